// Copies of the running program: what a copy is started with, and what makes a process one.
#include "platform/host/program_copy.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr char kEchoTask[] = "settings-echo";

// In a copy of this test program started for the echo task: its settings on standard output.
[[maybe_unused]] const bool echoed = [] {
    if (!host::StartedAsCopy(kEchoTask))
        return false;
    for (const char* name : {"TEXT", "OWNER", "EMPTY"}) {
        const char* value = host::CopySetting(name);
        std::printf("%s=%s;", name, value != nullptr ? value : "(none)");
    }
    std::printf("variables=%s\n", std::getenv("SPRITE_COPY") != nullptr ? "left" : "taken");
    std::fflush(stdout);
    _exit(0);
}();

// Everything a child writes on the pipe given, until it ends; its exit status in *status.
std::string ReadAll(int descriptor, pid_t child, int* status) {
    std::string all;
    char buffer[256];
    ssize_t got = 0;
    while ((got = read(descriptor, buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
        if (got > 0)
            all.append(buffer, static_cast<size_t>(got));
    }
    close(descriptor);
    while (waitpid(child, status, 0) < 0 && errno == EINTR) {
    }
    return all;
}

// An inherited variable of the copies' own, of a name the copy is given or not, never reaches
// the copy: its settings are exactly the program's.
TEST(ProgramCopyTest, ACopyHasItsSettingsAndNoneInherited) {
    setenv("SPRITE_COPY_OWNER", "inherited", 1);
    setenv("SPRITE_COPY_TEXT", "inherited", 1);
    int channel[2];
    ASSERT_EQ(pipe2(channel, O_CLOEXEC), 0);
    const pid_t child =
        host::SpawnCopy(kEchoTask, {{"TEXT", "a b=c"}, {"EMPTY", ""}}, channel[1], false);
    close(channel[1]);
    unsetenv("SPRITE_COPY_OWNER");
    unsetenv("SPRITE_COPY_TEXT");
    ASSERT_GT(child, 0);
    int status = 0;
    EXPECT_EQ(ReadAll(channel[0], child, &status),
              "TEXT=a b=c;OWNER=(none);EMPTY=;variables=taken\n");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// This test program started by hand with a marker: only the one that names its own task and the
// pipe on its standard output makes it a copy.
TEST(ProgramCopyTest, OnlyTheMarkerOfItsOwnOutputMakesACopy) {
    const std::string self = std::to_string(getpid());
    struct Case {
        const char* what;
        // The marker, from the device and the inode of the copy's standard output.
        std::string (*marker)(const std::string& self, const struct stat& output);
        bool copy;
    };
    const Case cases[] = {
        {"its own",
         [](const std::string& program, const struct stat& output) {
             return std::string(kEchoTask) + " " + program + " " + std::to_string(output.st_dev) +
                    " " + std::to_string(output.st_ino);
         },
         true},
        {"another inode",
         [](const std::string& program, const struct stat& output) {
             return std::string(kEchoTask) + " " + program + " " + std::to_string(output.st_dev) +
                    " " + std::to_string(output.st_ino + 1);
         },
         false},
        {"another device",
         [](const std::string& program, const struct stat& output) {
             return std::string(kEchoTask) + " " + program + " " +
                    std::to_string(output.st_dev + 1) + " " + std::to_string(output.st_ino);
         },
         false},
        {"another task",
         [](const std::string& program, const struct stat& output) {
             return "no-such-task " + program + " " + std::to_string(output.st_dev) + " " +
                    std::to_string(output.st_ino);
         },
         false},
        {"no output named",
         [](const std::string& program, const struct stat&) {
             return std::string(kEchoTask) + " " + program;
         },
         false},
    };
    for (const Case& c : cases) {
        int output[2];
        ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
        struct stat made {};
        ASSERT_EQ(fstat(output[1], &made), 0);
        std::string variable = "SPRITE_COPY=" + c.marker(self, made);
        std::string filter = "--gtest_filter=NoSuchTest";
        std::string name = "program_copy_test";
        char* arguments[] = {name.data(), filter.data(), nullptr};
        char* environment[] = {variable.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        pid_t child = -1;
        ASSERT_EQ(posix_spawn(&child, "/proc/self/exe", &actions, nullptr, arguments, environment),
                  0);
        posix_spawn_file_actions_destroy(&actions);
        close(output[1]);
        int status = 0;
        const std::string said = ReadAll(output[0], child, &status);
        EXPECT_EQ(said.rfind("TEXT=", 0) == 0, c.copy) << c.what << ": " << said;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what;
    }
}

}  // namespace
