// The demo's sources built against recording fakes of every runtime operation they call: the
// calls, in order with their arguments, and a script for what the fakes answer.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

struct RuntimeCall {
    std::string_view name;
    std::array<int64_t, 4> numbers{};
    // The string arguments, joined by '|'.
    std::string text;

    bool operator==(const RuntimeCall&) const = default;
};
std::ostream& operator<<(std::ostream& out, const RuntimeCall& call);

struct RecorderScript {
    // What GetTickCount answers.
    uint32_t tickCount = 0;
    // Inits and heap creations, by name, that fail.
    std::set<std::string> failing;
    // Asked by every KeyboardIsDown after it is recorded: true when the key is down.
    std::function<bool()> keyDown;
    // Receives every call; empty: the call is kept in RecordedCalls().
    std::function<void(RuntimeCall&&)> sink;
};
extern RecorderScript Script;

std::vector<RuntimeCall>& RecordedCalls();
// The instance that the start-up recorded for the multimedia base.
void* RecordedBaseInstance();

// Thrown by the recorded ExitProcess, so that a test gets control back from DemoMain.
struct ProcessExit {
    unsigned code;
};

// Forgets the calls and the script, and empties the falling sprites as at process start.
void RecorderReset();
