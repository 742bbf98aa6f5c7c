#include "platform/host/program_copy.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <string>

namespace host {

pid_t SpawnCopy(const char* name, const std::vector<std::string>& settings, int output,
                bool ownGroup) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        bool replaced = false;
        for (const std::string& setting : settings) {
            const size_t equals = setting.find('=');
            replaced = replaced || variable.compare(0, equals + 1, setting, 0, equals + 1) == 0;
        }
        if (!replaced)
            variables.push_back(variable);
    }
    variables.insert(variables.end(), settings.begin(), settings.end());
    std::vector<char*> environment;
    for (std::string& variable : variables)
        environment.push_back(variable.data());
    environment.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    // A driver that fails in the copy complains there; the program goes on without it.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (ownGroup) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    std::string program = name;
    char* arguments[] = {program.data(), nullptr};
    pid_t child = -1;
    const int spawned =
        posix_spawn(&child, "/proc/self/exe", &actions, &attributes, arguments, environment.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? child : -1;
}

}  // namespace host
