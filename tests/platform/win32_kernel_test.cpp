/*
 * Runs the Win32-style heap, file, module, clock and process calls on a POSIX system and compares
 * their results, last errors and exit codes with fixed expectations. The file tests use real files
 * in a temporary folder that their fixture makes current, so relative names resolve there. Code
 * that raises signals, closes the standard streams or ends the process runs inside EXPECT_EXIT in
 * a child, where a distinct exit code tells which check failed. The module tests use names of
 * their own, because registrations and load counts outlive a single test.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/host.h"
#include "platform/win32/modules.h"
#include "platform/win32/win32.h"

namespace {

// Stops at the first byte that differs. A size of zero gives true without reading the block, and a
// null block is not checked for, so callers assert the pointer first.
bool AllBytesAre(const void* block, size_t size, uint8_t value) {
    const uint8_t* bytes = static_cast<const uint8_t*>(block);
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] != value)
            return false;
    }
    return true;
}

TEST(Heap, ZeroMemoryZeroesNewBlocksAndTheGrownPartOfReallocations) {
    HANDLE heap = HeapCreate(0, 0, 0);
    ASSERT_NE(heap, nullptr);
    void* zeroed = HeapAlloc(heap, HEAP_ZERO_MEMORY, 300);
    ASSERT_NE(zeroed, nullptr);
    EXPECT_TRUE(AllBytesAre(zeroed, 300, 0));

    // The non-zero pattern tells kept bytes from new ones: after growing from 300 to 5000, bytes 0
    // to 299 must still be 0xAB and the 4700 from offset 300 on must be zero.
    std::memset(zeroed, 0xAB, 300);
    uint8_t* grown = static_cast<uint8_t*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, zeroed, 5000));
    ASSERT_NE(grown, nullptr);
    EXPECT_TRUE(AllBytesAre(grown, 300, 0xAB)) << "content kept";
    EXPECT_TRUE(AllBytesAre(grown + 300, 4700, 0)) << "grown part zeroed";

    // A reallocation may move the block, so each result replaces the pointer before it. The 100
    // bytes left lie within the 300 that held 0xAB.
    uint8_t* shrunk = static_cast<uint8_t*>(HeapReAlloc(heap, 0, grown, 100));
    ASSERT_NE(shrunk, nullptr);
    EXPECT_TRUE(AllBytesAre(shrunk, 100, 0xAB));
    EXPECT_TRUE(HeapFree(heap, 0, shrunk));
    EXPECT_FALSE(HeapFree(heap, 0, shrunk)) << "a block is freed once";
    EXPECT_TRUE(HeapDestroy(heap));
}

TEST(Heap, DestroyReleasesEveryBlockStillAllocated) {
    // The leak checker of the sanitizer build fails this test if a block survives.
    HANDLE heap = HeapCreate(0, 4096, 0);
    // The pointers to these blocks of 64 to 163 bytes are dropped at once, so only the heap's own
    // records can release them.
    for (int i = 0; i < 100; ++i)
        ASSERT_NE(HeapAlloc(heap, 0, 64 + i), nullptr);
    // Growing from 8 to 100000 bytes will probably change the address; the heap must then track
    // the new block in place of the old one for HeapDestroy to release it.
    void* moved = HeapReAlloc(heap, 0, HeapAlloc(heap, 0, 8), 100000);
    ASSERT_NE(moved, nullptr);
    EXPECT_TRUE(HeapDestroy(heap));
}

// The third argument of HeapCreate caps the heap at 1000 bytes: with 600 in use, another 500 would
// make 1100 and is refused, while 400 makes exactly 1000 and fits. Freeing the 600 leaves 400 in
// use, so 500 then fits.
TEST(Heap, FixedMaximumRefusesWhatDoesNotFit) {
    HANDLE heap = HeapCreate(0, 0, 1000);
    void* first = HeapAlloc(heap, 0, 600);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(HeapAlloc(heap, 0, 500), nullptr);
    // The refused reallocation must leave the old block allocated and valid, since it is freed
    // further down.
    EXPECT_EQ(HeapReAlloc(heap, 0, first, 1001), nullptr);
    void* second = HeapAlloc(heap, 0, 400);
    EXPECT_NE(second, nullptr);
    EXPECT_TRUE(HeapFree(heap, 0, first));
    EXPECT_NE(HeapAlloc(heap, 0, 500), nullptr) << "freed space is usable again";
    EXPECT_TRUE(HeapDestroy(heap));
}

TEST(GlobalMemory, ZeroInitZeroes) {
    // With GMEM_FIXED the handle is the block's address, so it can be read without GlobalLock.
    HGLOBAL block = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, 777);
    ASSERT_NE(block, nullptr);
    EXPECT_TRUE(AllBytesAre(block, 777, 0));
    // GlobalFree reports success with null, the opposite of HeapFree's true.
    EXPECT_EQ(GlobalFree(block), nullptr);
}

// Gives each test a current folder holding data.bin, with the ten digits as its content, and an
// empty subfolder named "folder".
class FileTest : public testing::Test {
  protected:
    void SetUp() override {
        // Stored before anything can fail: TearDown runs even after a failed assertion in SetUp
        // and needs a folder to return to.
        previous_ = std::filesystem::current_path();
        // The process id keeps test processes running at the same time out of each other's
        // folders.
        folder_ = std::filesystem::temp_directory_path() /
                  ("win32_file_test_" + std::to_string(getpid()));
        std::filesystem::create_directories(folder_ / "folder");
        std::FILE* file = std::fopen((folder_ / "data.bin").c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite("0123456789", 1, 10, file);
        std::fclose(file);
        std::filesystem::current_path(folder_);
    }
    void TearDown() override {
        // Leaves the folder before deleting it; otherwise the process would stand in a removed
        // directory and the next SetUp could not read its current path.
        std::filesystem::current_path(previous_);
        std::filesystem::remove_all(folder_);
    }

    std::filesystem::path previous_;
    std::filesystem::path folder_;
};

// Failure gives INVALID_HANDLE_VALUE, not null, and the reason is left in GetLastError.
HANDLE OpenForReading(const char* name) {
    return CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST_F(FileTest, RelativeNameOpensInTheCurrentFolderAndReadsToTheEnd) {
    HANDLE file = OpenForReading("data.bin");
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // Starts non-zero to show that GetFileSize writes the high half even when it is zero.
    DWORD high = 99;
    EXPECT_EQ(GetFileSize(file, &high), 10u);
    EXPECT_EQ(high, 0u);
    // Zeroed so that the ten digits, read as 4 and then 6, end in a terminator for the string
    // comparison.
    char buffer[16] = {};
    DWORD read = 0;
    EXPECT_TRUE(ReadFile(file, buffer, 4, &read, nullptr));
    EXPECT_EQ(read, 4u);
    EXPECT_TRUE(ReadFile(file, buffer + 4, 16, &read, nullptr)) << "a short read succeeds";
    EXPECT_EQ(read, 6u);
    EXPECT_STREQ(buffer, "0123456789");
    EXPECT_TRUE(CloseHandle(file));
    EXPECT_FALSE(CloseHandle(file));
}

TEST_F(FileTest, MissingFilesAndFoldersDoNotOpen) {
    EXPECT_EQ(OpenForReading("absent.bin"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(OpenForReading("folder"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileSize(INVALID_HANDLE_VALUE, nullptr), INVALID_FILE_SIZE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    // Starts at 5 to show that a failed read still clears the count.
    DWORD read = 5;
    char buffer[4];
    EXPECT_FALSE(ReadFile(INVALID_HANDLE_VALUE, buffer, 4, &read, nullptr));
    EXPECT_EQ(read, 0u);
}

// When returned is false the open outlasted its limit, and the other two members are only
// placeholders.
struct OpenOutcome {
    bool returned;
    bool opened;
    DWORD error;
};

// Opens name on another thread, so that an open that blocks fails the test instead of hanging
// it; a writer then lets a FIFO's blocked reader through.
OpenOutcome OpenWithin(const std::string& name, std::chrono::seconds limit) {
    auto attempt = std::async(std::launch::async, [name] {
        HANDLE file = OpenForReading(name.c_str());
        // Read on the thread that made the call, as the last error belongs to a thread, and before
        // CloseHandle can change it.
        const DWORD error = GetLastError();
        const bool opened = file != INVALID_HANDLE_VALUE;
        if (opened)
            CloseHandle(file);
        return OpenOutcome{true, opened, error};
    });
    if (attempt.wait_for(limit) == std::future_status::ready)
        return attempt.get();
    // O_NONBLOCK keeps this open from blocking in turn if no reader waits. Without a writer the
    // wait below would never end, and neither would the future's destructor, which also waits for
    // the thread. The descriptor stays open until the reader is through.
    const int writer = open(name.c_str(), O_WRONLY | O_NONBLOCK);
    attempt.wait();
    if (writer >= 0)
        close(writer);
    return OpenOutcome{false, false, 0};
}

// A data folder may hold anything under a data file's name. Only regular files open, at once,
// and a refusal tells a file that is not there from one that is there but cannot be used.
TEST_F(FileTest, OnlyRegularFilesOpenAndRefusalsTellMissingFromUnusable) {
    ASSERT_EQ(mkfifo("pipe", 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", "endless"), 0);
    ASSERT_EQ(symlink("data.bin", "link.bin"), 0);
    ASSERT_EQ(symlink("absent.bin", "dangling"), 0);
    ASSERT_EQ(symlink("loop", "loop"), 0);
    // The links are judged by what they lead to: "endless" reaches a character device and is
    // refused like the FIFO, while "loop" points to itself and never resolves. "data.bin/inner"
    // uses a regular file as a folder, which makes the path wrong rather than the file missing.
    const struct {
        const char* name;
        bool opens;
        DWORD error;
    } cases[] = {
        {"data.bin", true, ERROR_SUCCESS},
        {"link.bin", true, ERROR_SUCCESS},
        {"absent.bin", false, ERROR_FILE_NOT_FOUND},
        {"dangling", false, ERROR_FILE_NOT_FOUND},
        {"data.bin/inner", false, ERROR_PATH_NOT_FOUND},
        {"folder", false, ERROR_ACCESS_DENIED},
        {"pipe", false, ERROR_ACCESS_DENIED},
        {"endless", false, ERROR_ACCESS_DENIED},
        {"loop", false, ERROR_CANT_RESOLVE_FILENAME},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        const OpenOutcome outcome = OpenWithin(entry.name, std::chrono::seconds(5));
        // Stops here because the remaining members mean nothing after a timeout.
        ASSERT_TRUE(outcome.returned) << "the open blocked";
        EXPECT_EQ(outcome.opened, entry.opens);
        EXPECT_EQ(outcome.error, entry.error);
    }
}

// The first SIGINT, SIGTERM, SIGHUP or SIGQUIT is a request to end: the data files still to be
// loaded are refused at once, reads of files already open give up, the program sees a quit
// request; a second signal ends the process at once with exit code 0.
TEST(TerminationDeathTest, RefusesFurtherFilesAndASecondSignalEndsTheProcess) {
    // This style starts the test program afresh for each child instead of only forking, so threads
    // of earlier tests cannot disturb it.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // Each death test runs this body again in a child process: the child writes the parent's
    // file, named in the environment it inherits, and leaves no file of its own behind.
    const char* inherited = std::getenv("TERMINATION_TEST_FILE");
    const std::string path = inherited != nullptr
                                 ? std::string(inherited)
                                 : testing::TempDir() + "termination_" + std::to_string(getpid());
    // Set only after the lookup above, so the parent picks its own path and each child finds that
    // path instead of deriving one from its different process id.
    setenv("TERMINATION_TEST_FILE", path.c_str(), 1);
    std::FILE* data = std::fopen(path.c_str(), "wb");
    ASSERT_NE(data, nullptr);
    std::fputs("abc", data);
    std::fclose(data);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        // Exit codes: 2, the file did not open or a quit was already requested; 3, the signal was
        // not noted; 4, a new open was not refused as aborted; 5, the read did not give up or left
        // its count at 7; 6, the second signal returned. The file must be opened before the first
        // raise, as later opens are refused.
        EXPECT_EXIT(
            {
                host::UseHeadless();
                host::CatchTerminationSignals();
                HANDLE open = OpenForReading(path.c_str());
                if (open == INVALID_HANDLE_VALUE || host::QuitRequested())
                    std::_Exit(2);
                raise(signal);
                if (!host::TerminationRequested() || !host::QuitRequested())
                    std::_Exit(3);
                if (OpenForReading(path.c_str()) != INVALID_HANDLE_VALUE ||
                    GetLastError() != ERROR_OPERATION_ABORTED) {
                    std::_Exit(4);
                }
                char bytes[4] = {};
                DWORD read = 7;
                if (ReadFile(open, bytes, 3, &read, nullptr) || read != 0 ||
                    GetLastError() != ERROR_OPERATION_ABORTED || !StopRequested()) {
                    std::_Exit(5);
                }
                raise(signal);
                std::_Exit(6);
            },
            testing::ExitedWithCode(0), "");
    }
    // Reached by the parent alone, since a child ends inside EXPECT_EXIT. Clearing the variable
    // lets a repeated run choose its path anew.
    std::remove(path.c_str());
    unsetenv("TERMINATION_TEST_FILE");
}

// Started with standard streams closed, the process gives their numbers to /dev/null before it
// opens anything, so that no file or display connection becomes "standard error"; a reader of
// standard error that went away costs a lost line, not the process.
TEST(ProcessStartUpDeathTest, ClosedStandardStreamsGoToDevNullAndABrokenPipeIsNoSignal) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The device number in st_rdev identifies /dev/null whichever descriptor leads to it.
    struct stat null {};
    ASSERT_EQ(stat("/dev/null", &null), 0);
    const struct {
        const char* what;
        std::vector<int> closed;
    } cases[] = {{"all three", {0, 1, 2}}, {"standard error", {2}}, {"standard input", {0}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Exit codes 10 to 12 name the descriptor that is not on /dev/null; 4 means input cannot
        // be read, 5 that standard error cannot be written, 6 that a new file took a standard
        // number, 7 that no pipe could be made. Code 8 means the write without a reader did not
        // fail with EPIPE; were SIGPIPE still at its default, the child would die of it and fail
        // the test as well.
        EXPECT_EXIT(
            {
                for (const int descriptor : c.closed)
                    close(descriptor);
                ProcessStartUp();
                for (const int descriptor : c.closed) {
                    struct stat status {};
                    if (fstat(descriptor, &status) != 0 || status.st_rdev != null.st_rdev)
                        std::_Exit(10 + descriptor);
                }
                if ((fcntl(0, F_GETFL) & O_ACCMODE) == O_WRONLY)
                    std::_Exit(4);
                if ((fcntl(2, F_GETFL) & O_ACCMODE) == O_RDONLY)
                    std::_Exit(5);
                // The next file opened gets a number above the standard three.
                const int next = open("/dev/null", O_RDONLY);
                if (next <= 2)
                    std::_Exit(6);
                int ends[2];
                if (pipe(ends) != 0)
                    std::_Exit(7);
                close(ends[0]);
                if (write(ends[1], "x", 1) != -1 || errno != EPIPE)
                    std::_Exit(8);
                std::_Exit(0);
            },
            testing::ExitedWithCode(0), "");
    }
}

// Only the addresses of these two are compared; neither is called.
void First() {}
void Second() {}

TEST(Modules, LoadResolvesCaseInsensitivelyAndCountsReferences) {
    const ModuleExport exports[] = {{"MakeThing", reinterpret_cast<FARPROC>(&First)}};
    PlatformRegisterModule("Thing.DLL", exports, 1);
    EXPECT_EQ(PlatformModuleReferences("thing.dll"), 0);
    EXPECT_EQ(GetModuleHandleA("THING.DLL"), nullptr) << "not loaded yet";

    HMODULE first = LoadLibraryA("THING.dll");
    HMODULE second = LoadLibraryA("thing.DLL");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    // Looking a module up adds no reference: the count checked next is still the 2 from the two
    // loads.
    EXPECT_EQ(GetModuleHandleA("Thing.dll"), first);
    EXPECT_EQ(PlatformModuleReferences("Thing.DLL"), 2);
    EXPECT_EQ(GetProcAddress(first, "MakeThing"), reinterpret_cast<FARPROC>(&First));
    EXPECT_EQ(GetProcAddress(first, "makething"), nullptr) << "export names are case-sensitive";
    EXPECT_EQ(GetProcAddress(first, "Other"), nullptr);

    // Registering the name again, in another case, swaps the exports under the handle already
    // held, so lookups through it give the new function at once.
    const ModuleExport replaced[] = {{"MakeThing", reinterpret_cast<FARPROC>(&Second)}};
    PlatformRegisterModule("THING.DLL", replaced, 1);
    EXPECT_EQ(GetProcAddress(first, "MakeThing"), reinterpret_cast<FARPROC>(&Second));
    EXPECT_EQ(PlatformModuleReferences("thing.dll"), 2) << "replacing keeps the loads";

    // Two loads need two frees: the count goes 2, 1, 0, and a third free is refused instead of
    // going below zero.
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_FALSE(FreeLibrary(first));
    EXPECT_EQ(PlatformModuleReferences("thing.dll"), 0);
    EXPECT_EQ(GetProcAddress(first, "MakeThing"), nullptr) << "unloaded";
}

TEST(Modules, MissingAndUnknownModulesFailToLoad) {
    // A null table with a count of zero registers a module without exports, which can still be
    // loaded.
    PlatformRegisterModule("Gone.dll", nullptr, 0);
    PlatformSetModuleMissing("GONE.DLL", true);
    EXPECT_EQ(LoadLibraryA("gone.dll"), nullptr);
    EXPECT_EQ(PlatformModuleReferences("gone.dll"), 0);
    // Clearing the mark is enough to make the module loadable; it need not be registered again.
    PlatformSetModuleMissing("gone.dll", false);
    HMODULE module = LoadLibraryA("gone.dll");
    EXPECT_NE(module, nullptr);
    EXPECT_TRUE(FreeLibrary(module));

    EXPECT_EQ(LoadLibraryA("never-registered.dll"), nullptr);
    EXPECT_NE(GetModuleHandleA(nullptr), nullptr) << "the program's own module";
}

TEST(Clocks, CountersAdvanceTogetherAtTheirRates) {
    LARGE_INTEGER frequency{};
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    EXPECT_EQ(frequency.QuadPart, 10000000);

    LARGE_INTEGER before{};
    LARGE_INTEGER after{};
    QueryPerformanceCounter(&before);
    const DWORD ticksBefore = GetTickCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    QueryPerformanceCounter(&after);
    const DWORD ticksAfter = GetTickCount();
    const int64_t counted = after.QuadPart - before.QuadPart;
    EXPECT_GE(counted, 300000) << "at least 30 ms in 100 ns units";
    // Unsigned subtraction stays right even if the tick count wraps between the readings. Ticks
    // are whole milliseconds, hence the slack of one: 301234 counts divide to 30, so up to 31
    // ticks pass.
    const DWORD elapsed = ticksAfter - ticksBefore;
    EXPECT_GE(elapsed, 29u);
    EXPECT_LE(elapsed, counted / 10000 + 1) << "both read the same clock";
}

TEST(Process, IdsAndCommandLine) {
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
    const DWORD mainThread = GetCurrentThreadId();
    DWORD otherThread = 0;
    // The join comes before otherThread is read, so the value is complete and there is no race.
    std::thread([&] { otherThread = GetCurrentThreadId(); }).join();
    EXPECT_NE(mainThread, 0u);
    EXPECT_NE(otherThread, 0u);
    EXPECT_NE(otherThread, mainThread);
    EXPECT_EQ(GetCurrentThreadId(), mainThread);
    // Depends on the test program's file name containing this text, so renaming the binary breaks
    // it.
    EXPECT_NE(std::string(GetCommandLineA()).find("win32_kernel_test"), std::string::npos);
}

// Both halves must hold in the child: exit code 7, and the text found in what it wrote to standard
// error.
TEST(Process, ExitProcessFlushesAndEndsWithTheCode) {
    EXPECT_EXIT(
        {
            std::fputs("flushed", stderr);
            ExitProcess(7);
        },
        testing::ExitedWithCode(7), "flushed");
}

}  // namespace
