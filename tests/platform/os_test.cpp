// The operating system's side of the stand-in, on whichever system the tests run: Linux, or
// Windows under Wine.
#include "platform/os/os.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_os.h"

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
