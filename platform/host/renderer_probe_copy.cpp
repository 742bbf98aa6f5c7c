// The renderer probe where the system runs copies of the program (Linux): a short-lived copy
// creates the renderer and reports on it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "platform/host/host.h"
#include "platform/host/program_copy.h"
#include "platform/host/renderer_probe.h"

namespace host {

namespace {

constexpr char kProbeTask[] = "renderer-probe";

// In the copy, before main: one line "<0 or 1 for software>\t<name>" on standard output. A driver
// stuck in the trial goes with the program, however that ends.
[[maybe_unused]] const bool probeAnswered = [] {
    if (!StartedAsCopy(kProbeTask))
        return false;
    EndWithProgram(SIGKILL);
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        _exit(1);
    SDL_Window* window = SDL_CreateWindow("probe", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
    bool vsyncAsked = false;
    SDL_Renderer* renderer = window != nullptr ? CreateBestRenderer(window, &vsyncAsked) : nullptr;
    if (renderer == nullptr)
        _exit(1);
    std::string name;
    const bool software = DescribeRenderer(renderer, &name);
    std::printf("%d\t%s\n", software ? 1 : 0, name.c_str());
    std::fflush(stdout);
    _exit(0);
}();

}  // namespace

bool ProbeRenderer(bool* software, std::string* name) {
    int channel[2];
    if (pipe2(channel, O_CLOEXEC) != 0)
        return false;
    const pid_t child = SpawnCopy(kProbeTask, {}, channel[1], false);
    close(channel[1]);
    std::string answer;
    if (child > 0) {
        // It takes a fraction of a second, many on a machine under heavy load; one that hangs
        // (a stuck display connection) is given up, at once when the program is asked to end. A
        // signal handled on another thread does not wake the wait; it is seen within 50 ms.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        char buffer[256];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || TerminationRequested())
                break;
            pollfd wait{channel[0], POLLIN, 0};
            const int ready =
                poll(&wait, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
            if (ready == 0 || (ready < 0 && errno == EINTR))
                continue;
            if (ready < 0)
                break;
            const ssize_t got = read(channel[0], buffer, sizeof buffer);
            if (got <= 0)
                break;
            answer.append(buffer, static_cast<size_t>(got));
        }
        kill(child, SIGKILL);
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    close(channel[0]);
    const size_t tab = answer.find('\t');
    if (tab != 1 || (answer[0] != '0' && answer[0] != '1'))
        return false;
    *software = answer[0] == '1';
    *name = answer.substr(
        2, answer.find('\n') == std::string::npos ? std::string::npos : answer.find('\n') - 2);
    return true;
}

}  // namespace host
