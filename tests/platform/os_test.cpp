// The operating system's side of the stand-in, on whichever system the tests run: Linux, or
// Windows under Wine.
#include "platform/os/os.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_os.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <atomic>
#include <thread>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

class OsFileTest : public ::testing::Test {
  protected:
    void SetUp() override { folder_ = test_os::MakeTemporaryFolder("os_test_"); }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    std::string File(const std::string& name, const std::string& bytes) {
        const std::string path = (std::filesystem::path(folder_) / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::string folder_;
};

// Every byte as it is in the file: line ends, end-of-file marks and zeros included.
TEST_F(OsFileTest, ReadsTheFileBytesAsTheyAre) {
    const std::string bytes("a\r\nb\x1a\0c\n", 8);
    const int descriptor = os::OpenRegularFile(File("data.bin", bytes).c_str());
    ASSERT_GE(descriptor, 0) << std::strerror(errno);
    uint64_t size = 0;
    ASSERT_TRUE(os::FileSize(descriptor, &size));
    EXPECT_EQ(size, bytes.size());
    std::vector<char> read(64);
    const long got = os::ReadFile(descriptor, read.data(), read.size());
    os::CloseFile(descriptor);
    ASSERT_EQ(got, static_cast<long>(bytes.size()));
    EXPECT_EQ(std::string(read.data(), bytes.size()), bytes);
}

// A size past 4 GiB keeps its high bits (the file is sparse: nothing is written).
TEST_F(OsFileTest, SizesPastFourGibibytesKeepTheirHighBits) {
    const std::string path = File("large.bin", "x");
    const uint64_t large = (uint64_t{5} << 30) + 3;
    std::filesystem::resize_file(path, large);
    const int descriptor = os::OpenRegularFile(path.c_str());
    ASSERT_GE(descriptor, 0) << std::strerror(errno);
    uint64_t size = 0;
    EXPECT_TRUE(os::FileSize(descriptor, &size));
    os::CloseFile(descriptor);
    EXPECT_EQ(size, large);
}

TEST_F(OsFileTest, RefusesWhatIsNoRegularFileAndReportsAMissingOne) {
    errno = 0;
    EXPECT_EQ(os::OpenRegularFile(folder_.c_str()), -1);
    EXPECT_EQ(errno, EACCES);
    errno = 0;
    EXPECT_EQ(os::OpenRegularFile((folder_ + "/absent.bin").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(OsMemoryTest, PagesAreZeroedWritableAndLongEnough) {
    const size_t bytes = (size_t{3} << 20) + 5;
    size_t length = 0;
    auto* block = static_cast<unsigned char*>(os::PagesAllocate(bytes, &length));
    ASSERT_NE(block, nullptr);
    EXPECT_GE(length, bytes);
    size_t nonzero = 0;
    for (size_t i = 0; i < bytes; i += 4096)
        nonzero += block[i] != 0;
    EXPECT_EQ(nonzero, 0u);
    block[0] = 1;
    block[bytes - 1] = 2;
    os::PagesFree(block, length);
}

TEST(OsProcessTest, TheCommandLineNamesTheProgram) {
    EXPECT_NE(os::CommandLine().find("os_test"), std::string::npos) << os::CommandLine();
    EXPECT_NE(os::ThreadId(), 0u);
    EXPECT_NE(os::ProcessId(), 0u);
}

// Each release is taken once; a wait with nothing released ends at its limit; a release from
// another thread ends a long wait.
TEST(OsSemaphoreTest, CountsReleasesAndWaitsForOneAtMostItsLimit) {
    os::Semaphore semaphore;
    EXPECT_FALSE(semaphore.Acquire(std::chrono::microseconds(0)));
    EXPECT_FALSE(semaphore.Acquire(std::chrono::milliseconds(2)));
    semaphore.Release();
    semaphore.Release();
    EXPECT_TRUE(semaphore.Acquire(std::chrono::microseconds(0)));
    EXPECT_TRUE(semaphore.Acquire(std::chrono::hours(1)));
    EXPECT_FALSE(semaphore.Acquire(std::chrono::microseconds(0)));

    std::atomic<bool> waiting{false};
    std::atomic<bool> taken{false};
    std::thread waiter([&] {
        waiting = true;
        taken = semaphore.Acquire(std::chrono::hours(1));
    });
    while (!waiting)
        std::this_thread::yield();
    semaphore.Release();
    waiter.join();
    EXPECT_TRUE(taken);
}

#if !defined(_WIN32)
// In a copy of this test program started with OS_TEST_COMMAND_LINE set: its command line on
// standard output.
[[maybe_unused]] const bool commandLineTold = [] {
    if (std::getenv("OS_TEST_COMMAND_LINE") == nullptr)
        return false;
    std::printf("%s\n", os::CommandLine().c_str());
    std::fflush(stdout);
    _exit(0);
}();

// The arguments a copy of this program is started with, each kept: the empty ones and those
// holding a blank quoted, wherever they stand.
TEST(OsProcessTest, TheCommandLineKeepsEveryArgument) {
    struct Case {
        std::vector<std::string> arguments;
        const char* line;
    };
    const Case cases[] = {
        {{"os_test"}, "os_test"},
        {{"os_test", ""}, "os_test \"\""},
        {{"os_test", "", "a"}, "os_test \"\" a"},
        {{"os_test", "a", ""}, "os_test a \"\""},
        {{"os_test", "", ""}, "os_test \"\" \"\""},
        {{"os_test", "a b", "c\td", "-x"}, "os_test \"a b\" \"c\td\" -x"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::string variable = "OS_TEST_COMMAND_LINE=1";
        char* environment[] = {variable.data(), nullptr};
        int channel[2];
        ASSERT_EQ(pipe(channel), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, channel[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, channel[0]);
        pid_t child = -1;
        ASSERT_EQ(
            posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv.data(), environment), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(channel[1]);
        std::string said;
        char buffer[256];
        ssize_t got = 0;
        while ((got = read(channel[0], buffer, sizeof buffer)) > 0)
            said.append(buffer, static_cast<size_t>(got));
        close(channel[0]);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_EQ(said, std::string(c.line) + "\n");
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.line;
    }
}
#endif

// The system's own message box, where the program shows one (Windows): the title and the text
// as given (UTF-8), and the call returns once the box is answered. A thread answers it as a user
// would, by its OK; if no box comes, the call never returns and the test runs out of time.
TEST(OsMessageBoxTest, TheSystemsBoxShowsTheTextAndReturnsWhenAnswered) {
    const char* title = "Error \xC3\xA9";
    const char* text = "Can't open DirectX or Sound Card is not present";
#if defined(_WIN32)
    std::atomic<bool> found{false};
    std::wstring shown;
    std::thread user([&] {
        while (!found) {
            HWND box = FindWindowW(L"#32770", L"Error \u00e9");
            if (box == nullptr) {
                Sleep(50);
                continue;
            }
            wchar_t buffer[256] = {};
            // The box's text is its static control 0xFFFF.
            GetDlgItemTextW(box, 0xFFFF, buffer, 256);
            shown = buffer;
            found = true;
            PostMessageW(box, WM_COMMAND, IDOK, 0);
        }
    });
    const bool answered = os::SystemMessageBox(title, text);
    user.join();
    EXPECT_TRUE(answered);
    EXPECT_EQ(shown, L"Can't open DirectX or Sound Card is not present");
#else
    // Elsewhere the system has none for the program: the caller shows its own.
    EXPECT_FALSE(os::SystemMessageBox(title, text));
#endif
}

std::sig_atomic_t requests = 0;

void CountRequest() {
    requests = requests + 1;
}

// Each request reaches the handler, the second as the first: Windows's C runtime puts the default
// back (which ends the process) before it calls a handler.
TEST(OsSignalDeathTest, EveryStopSignalReachesTheHandler) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    for (const int signal : {SIGINT, SIGTERM}) {
        EXPECT_EXIT(
            {
                os::CatchStopSignals(&CountRequest);
                for (int i = 0; i < 3; ++i)
                    std::raise(signal);
                std::_Exit(requests == 3 ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
}

}  // namespace
