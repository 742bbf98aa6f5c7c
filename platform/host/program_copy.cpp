/*
 * Starts the running program again for one task and lets the new process recognise itself as such
 * a copy. SpawnCopy writes the task, its own process id and the pipe's identity into one
 * environment variable, and each setting into another. In the new process Start reads them once
 * into a static record and removes them, and StartedAsCopy, CopySetting and EndWithProgram all
 * answer from that record.
 */
#include "platform/host/program_copy.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

namespace host {

namespace {

// "<task> <program's id> <device> <inode>", the last two of the copy's standard output.
constexpr char kCopyVariable[] = "SPRITE_COPY";
// A setting called title travels as SPRITE_COPY_title. Start cuts off sizeof less one, the 12
// characters without the terminating zero, to get title back.
constexpr char kSettingPrefix[] = "SPRITE_COPY_";

bool IsCopyVariable(const std::string& name) {
    return name == kCopyVariable || name.rfind(kSettingPrefix, 0) == 0;
}

struct CopyStart {
    std::string task;
    pid_t program = 0;
    std::map<std::string, std::string> settings;
};

// The scan runs on the first call only; later calls get the same record, although the variables
// are gone from the environment by then.
const CopyStart& Start() {
    static const CopyStart start = [] {
        std::string marker;
        std::map<std::string, std::string> settings;
        std::vector<std::string> names;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string variable = *entry;
            const size_t equals = variable.find('=');
            const std::string name = variable.substr(0, equals);
            if (equals == std::string::npos || !IsCopyVariable(name))
                continue;
            names.push_back(name);
            if (name == kCopyVariable)
                marker = variable.substr(equals + 1);
            else
                settings[name.substr(sizeof kSettingPrefix - 1)] = variable.substr(equals + 1);
        }
        // Removed only after the walk, since unsetenv changes the very array that the loop above
        // steps through.
        for (const std::string& name : names)
            unsetenv(name.c_str());
        CopyStart found;
        std::istringstream fields(marker);
        std::string task;
        long long program = 0;
        unsigned long long device = 0;
        unsigned long long inode = 0;
        struct stat output {};
        // With the marker "renderer-probe 4120 13 88231" the standard output must be a pipe with
        // device 13 and inode 88231. A missing or short marker, or another output, leaves the task
        // empty and the settings dropped.
        if (fields >> task >> program >> device >> inode && fstat(STDOUT_FILENO, &output) == 0 &&
            S_ISFIFO(output.st_mode) && output.st_dev == device && output.st_ino == inode) {
            found.task = task;
            found.program = static_cast<pid_t>(program);
            found.settings = std::move(settings);
        }
        return found;
    }();
    return start;
}

}  // namespace

// The task must hold no white space, because Start reads the marker field by field.
pid_t SpawnCopy(const char* task, const std::vector<std::pair<std::string, std::string>>& settings,
                int output, bool ownGroup) {
    Start();
    struct stat pipe {};
    // Anything but a pipe is refused here, as Start in the copy would not accept it.
    if (fstat(output, &pipe) != 0 || !S_ISFIFO(pipe.st_mode))
        return -1;
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        if (!IsCopyVariable(variable.substr(0, variable.find('='))))
            variables.push_back(variable);
    }
    variables.push_back(std::string(kCopyVariable) + "=" + task + " " + std::to_string(getpid()) +
                        " " + std::to_string(pipe.st_dev) + " " + std::to_string(pipe.st_ino));
    for (const auto& [name, value] : settings)
        variables.push_back(kSettingPrefix + name + "=" + value);
    // These pointers lead into the strings of variables, which must neither grow nor go away
    // before posix_spawn returns.
    std::vector<char*> environment;
    for (std::string& variable : variables)
        environment.push_back(variable.data());
    environment.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate does not inherit close-on-exec, so a pipe opened with that flag still reaches
    // the copy as its standard output.
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    // A driver that fails in the copy complains there; the program goes on without it.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (ownGroup) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    std::string program = std::string("sprite-") + task;
    char* arguments[] = {program.data(), nullptr};
    pid_t child = -1;
    const int spawned =
        posix_spawn(&child, "/proc/self/exe", &actions, &attributes, arguments, environment.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? child : -1;
}

bool StartedAsCopy(const char* task) {
    // The test for an empty task keeps an ordinary process from matching an empty name.
    return !Start().task.empty() && Start().task == task;
}

// The pointer leads into Start's static record, so the caller must not free it.
const char* CopySetting(const char* name) {
    const auto found = Start().settings.find(name);
    return found != Start().settings.end() ? found->second.c_str() : nullptr;
}

void EndWithProgram(int signal) {
    // Tied to the thread that started the copy: the program starts its copies on its main thread.
    prctl(PR_SET_PDEATHSIG, signal);
    // Checked after the signal is set: a program that ended before the prctl call would cause no
    // signal, but the copy then has another parent and leaves here.
    if (getppid() != Start().program)
        _exit(1);
}

}  // namespace host
