// The process start as main runs it: what reaches the demo's entry, and a start-up whose memory
// runs out.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "demo/demo.h"
#include "platform/host/host.h"
#include "platform/win32/modules.h"
#include "platform/win32/testing.h"
#include "platform/win32/win32.h"

namespace {

struct Entry {
    int calls = 0;
    HINSTANCE instance = nullptr;
    HINSTANCE previous = nullptr;
    std::string commandLine;
    int show = 0;
};
// DemoProcessStart is given a plain function address with no context argument, so RecordEntry
// leaves what it received here. The tests that read it assign a fresh Entry first, which lets
// calls count from zero.
Entry entry;

void RecordEntry(HINSTANCE instance, HINSTANCE previous, const char* commandLine, int show) {
    ++entry.calls;
    entry.instance = instance;
    entry.previous = previous;
    entry.commandLine = commandLine;
    entry.show = show;
}

TEST(ProcessStart, HandsTheArgumentsWithoutTheProgramsName) {
    struct Case {
        const char* line;
        const char* arguments;
    };
    // The name ends at the first blank or, when quoted, at the closing quote, and the blanks after
    // it are dropped. What follows is kept as written: "/usr/games/sprite   a  b " gives "a  b ",
    // with the inner and trailing spaces.
    const Case cases[] = {
        {"sprite", ""},
        {"sprite -window", "-window"},
        {"/usr/games/sprite   a  b ", "a  b "},
        {"sprite\t-x", "-x"},
        {"\"/opt/my games/sprite\" -x \"y z\"", "-x \"y z\""},
        {"\"/opt/my games/sprite\"", ""},
        {"\"/opt/sprite\"-x", "-x"},
        {"\"unterminated name", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
        entry = Entry{};
        PlatformSetCommandLine(c.line);
        DemoProcessStart(&RecordEntry);
        EXPECT_EQ(entry.calls, 1);
        EXPECT_EQ(entry.commandLine, c.arguments) << c.line;
        EXPECT_EQ(entry.instance, GetModuleHandleA(nullptr));
        EXPECT_EQ(entry.previous, nullptr);
        EXPECT_EQ(entry.show, 1);
    }
    // The set line outlives this test. Null ends it, since the next test expects the process's own
    // arguments.
    PlatformSetCommandLine(nullptr);
}

// The process's own arguments, read here independently of the stand-in.
TEST(ProcessStart, TheProcessArgumentsReachTheEntry) {
    std::ifstream input("/proc/self/cmdline", std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(input)),
                          std::istreambuf_iterator<char>());
    std::string arguments;
    // Each argument ends with a NUL, so the first find skips the program's name: "t\0-a\0b\0"
    // starts at 2 and gives "-a b". With an empty file npos + 1 wraps to 0 and the loop does not
    // run.
    for (size_t at = raw.find('\0') + 1; at < raw.size();) {
        const size_t end = raw.find('\0', at);
        if (!arguments.empty())
            arguments += ' ';
        arguments += raw.substr(at, end - at);
        at = end + 1;
    }
    entry = Entry{};
    DemoProcessStart(&RecordEntry);
    EXPECT_EQ(entry.commandLine, arguments);
}

// A heap or the text buffer that cannot be had: the message on the standard error stream and
// exit code 0, on the whole path from the process start.
TEST(ProcessStart, OutOfMemoryAtStartUpEndsWithItsMessage) {
    struct Case {
        const char* name;
        SIZE_T refusedCreate;
        SIZE_T refusedAlloc;
    };
    // A request is recognised by its size alone. The 0 in the other column matches just a request
    // for 0 bytes, so one thing fails per case.
    const Case cases[] = {
        {"program heap", 4000, 0},
        {"object heap", 1024, 0},
        {"text accumulator", 0, 64000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The block runs in a child process, so its hooks and modules do not reach later tests. If
        // the start-up returns, exit code 3 and the extra text both fail the expectation.
        EXPECT_EXIT(
            {
                host::UseHeadless();
                PlatformRegisterStandardModules();
                PlatformSetHeapHooks(
                    [&c](SIZE_T initial, SIZE_T) { return initial != c.refusedCreate; },
                    [&c](HANDLE, SIZE_T bytes) { return bytes != c.refusedAlloc; });
                DemoProcessStart(&DemoMain);
                std::fputs("the start-up went on\n", stderr);
                std::_Exit(3);
            },
            ::testing::ExitedWithCode(0), "^Not enough memory to start\n$");
    }
}

}  // namespace
