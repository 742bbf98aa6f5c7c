#include "platform/host/message_dialog.h"

#include <SDL.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/host/host.h"
#include "platform/host/program_copy.h"

namespace host {

namespace {

constexpr char kDialogTask[] = "dialog";

// The copy and SDL's own dialog process share a group; ending it ends both.
void EndGroup(int) {
    kill(0, SIGKILL);
}

// In the copy, before main: shows the box; exit code 0 once it is answered. The box goes with the
// program however it ends, and with the copy whichever request ends that.
[[maybe_unused]] const bool dialogShown = [] {
    if (!StartedAsCopy(kDialogTask))
        return false;
    for (const int request : {SIGTERM, SIGINT, SIGHUP})
        signal(request, &EndGroup);
    EndWithProgram(SIGTERM);
    const char* title = CopySetting("TITLE");
    const char* text = CopySetting("TEXT");
    const char* owner = CopySetting("OWNER");
    // Interrupts are the program's to answer: it ends the copy with them.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        _exit(1);
    SDL_Window* window = nullptr;
    if (owner != nullptr) {
        const uintptr_t id = std::strtoull(owner, nullptr, 10);
        window = SDL_CreateWindowFrom(reinterpret_cast<void*>(id));
    }
    const int shown = SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title != nullptr ? title : "",
                                               text != nullptr ? text : "", window);
    _exit(shown == 0 ? 0 : 1);
}();

}  // namespace

int ShowMessageDialog(const char* title, const char* text, uint64_t owner) {
    if (TerminationRequested())
        return 0;
    int channel[2];
    if (pipe2(channel, O_CLOEXEC) != 0)
        return 0;
    std::vector<std::pair<std::string, std::string>> settings = {{"TITLE", title}, {"TEXT", text}};
    if (owner != 0)
        settings.emplace_back("OWNER", std::to_string(owner));
    // Nothing is written: the channel closes when the copy and SDL's dialog process are gone.
    const pid_t child = SpawnCopy(kDialogTask, settings, channel[1], true);
    close(channel[1]);
    if (child <= 0) {
        close(channel[0]);
        return 0;
    }
    bool ended = false;
    for (;;) {
        // A signal handled on another thread does not wake the wait; it is seen within 50 ms.
        pollfd wait{channel[0], POLLIN, 0};
        const int ready = poll(&wait, 1, 50);
        if (TerminationRequested()) {
            ended = true;
            break;
        }
        if (ready > 0 || (ready < 0 && errno != EINTR))
            break;
    }
    close(channel[0]);
    bool shown = ended;
    if (!ended) {
        // Its exit code read without taking it: until it is waited for, its id names the group.
        siginfo_t exit{};
        while (waitid(P_PID, child, &exit, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
        shown = exit.si_code == CLD_EXITED && exit.si_status == 0;
    }
    // Whatever of the group is left goes too.
    kill(-child, SIGKILL);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return shown ? 1 : 0;
}

}  // namespace host
