// The clocks and the process: tick count, performance counter, ids, exit and command line.
#if defined(__EMSCRIPTEN__)
#include <emscripten.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include "platform/host/host.h"
#include "platform/os/os.h"
#include "platform/win32/testing.h"
#include "platform/win32/win32.h"

namespace {

uint64_t MonotonicNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000ull + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace

namespace {

std::atomic<bool> tickCountHooked{false};
std::mutex tickCountHookLock;
TickCountHook tickCountHook;

}  // namespace

void PlatformSetTickCountHook(TickCountHook hook) {
    std::lock_guard<std::mutex> hold(tickCountHookLock);
    tickCountHook = std::move(hook);
    tickCountHooked.store(static_cast<bool>(tickCountHook), std::memory_order_release);
}

DWORD GetTickCount() {
    if (tickCountHooked.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> hold(tickCountHookLock);
        if (tickCountHook)
            return tickCountHook();
    }
    return static_cast<DWORD>(MonotonicNanoseconds() / 1000000ull);
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    if (frequency == nullptr)
        return FALSE;
    frequency->QuadPart = 10000000;
    return TRUE;
}

namespace {

std::atomic<bool> counterHooked{false};
std::mutex counterHookLock;
PerformanceCounterHook counterHook;

}  // namespace

void PlatformSetPerformanceCounterHook(PerformanceCounterHook hook) {
    std::lock_guard<std::mutex> hold(counterHookLock);
    counterHook = std::move(hook);
    counterHooked.store(static_cast<bool>(counterHook), std::memory_order_release);
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* counter) {
    if (counter == nullptr)
        return FALSE;
    if (counterHooked.load(std::memory_order_acquire)) {
        std::lock_guard<std::mutex> hold(counterHookLock);
        if (counterHook)
            return counterHook(counter);
    }
    counter->QuadPart = static_cast<int64_t>(MonotonicNanoseconds() / 100ull);
    return TRUE;
}

DWORD GetCurrentThreadId() {
    thread_local const DWORD id = static_cast<DWORD>(os::ThreadId());
    return id;
}

DWORD GetCurrentProcessId() {
    return static_cast<DWORD>(os::ProcessId());
}

void ExitProcess(UINT exitCode) {
    // Like Windows, the other threads end with the process; nothing waits for them.
    std::fflush(nullptr);
#if defined(__EMSCRIPTEN__)
    // The page outlives the program: what an operating system closes with a process, the
    // sound device above all, closes here. The page learns the end through the runtime's
    // exit, which a running frame loop would otherwise outlive.
    host::AudioClose();
    emscripten_force_exit(static_cast<int>(exitCode));
#endif
    os::ExitNow(static_cast<int>(exitCode));
}

namespace {

std::mutex commandLineLock;
std::string replacedCommandLine;
bool commandLineReplaced = false;

}  // namespace

void PlatformSetCommandLine(const char* commandLine) {
    std::lock_guard<std::mutex> hold(commandLineLock);
    commandLineReplaced = commandLine != nullptr;
    replacedCommandLine = commandLine != nullptr ? commandLine : "";
}

const char* GetCommandLineA() {
    static const std::string line = os::CommandLine();
    std::lock_guard<std::mutex> hold(commandLineLock);
    return commandLineReplaced ? replacedCommandLine.c_str() : line.c_str();
}
