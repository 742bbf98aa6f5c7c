// DemoMain over recording fakes: the start-up, the loading, the frames and the teardown, call by
// call, on every way out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demo/demo.h"
#include "runtime/memory.h"
#include "runtime_recorder.h"

namespace {

// Runs the demo over a scripted runtime and compares the ordered record of its calls with lists
// built here. StartUpUntil gives the start-up up to a chosen call and kTeardown the common ending;
// a failure case joins them around its error message. RunDemoMain sets up Script, catches the
// ProcessExit that ends DemoMain and returns what was recorded. Script and the recorder are shared
// by the tests, so they are reset before and after each use.
constexpr uint32_t kTickCount = 0x12345678;

// Numbers left out become zero, so a list such as {1} also requires the other three recorded
// numbers to be zero.
RuntimeCall C(const char* name, std::array<int64_t, 4> numbers = {}, std::string text = {}) {
    return RuntimeCall{name, numbers, std::move(text)};
}

// The start-up up to the named call, that call included; everything when stop is null.
std::vector<RuntimeCall> StartUpUntil(const char* stop) {
    std::vector<RuntimeCall> all = {
        C("ProgramHeapCreate"),
        C("ImageDecoderRegistryInit"),
        C("ObjectHeapCreate"),
        C("GetTickCount"),
        C("RandomGeneratorSeed", {kTickCount}),
        C("TextAccumulatorCreate"),
        C("JpegDecoderRegister"),
        C("PngDecoderRegister"),
        C("ScreenInit"),
        C("KeyboardInit"),
        C("QuadSpriteInit"),
        C("SoundInit"),
        C("ScreenOpen", {800, 600, 32}, "Sprite"),
        C("ScreenRefreshRate", {100}),
        C("ScreenFrameRate", {100}),
        C("MusicInit"),
        C("MusicLoad", {0}, "ms.xm"),
        C("MusicVolume", {0, 1}),
        C("MusicPlay", {0}),
        C("SpriteLoad", {1, 0}, "ti.cng"),
        C("SpriteLoad", {2, 0}, "tx.cng"),
    };
    // Sprites 1 and 2 are the two pictures above, so texture n becomes sprite n + 3 and quad n.
    // For n = 22 that is "22.cng", sprite 25 and quad 22.
    for (int64_t n = 0; n <= 22; ++n) {
        all.push_back(C("SpriteLoad", {n + 3, 4}, std::to_string(n) + ".cng"));
        all.push_back(C("SpriteColorKey", {n + 3, 0, 0, 0}));
        all.push_back(C("QuadSpriteCreate", {n, n + 3}));
    }
    all.push_back(C("QuadSpriteFilter", {1}));
    if (stop == nullptr)
        return all;
    std::vector<RuntimeCall> until;
    // Stops at the first call of that name, so a repeated name such as SpriteLoad gives the
    // shortest start-up that contains it.
    for (const RuntimeCall& call : all) {
        until.push_back(call);
        if (call.name == stop)
            return until;
    }
    // A misspelt name fails the test instead of quietly comparing against the full list.
    ADD_FAILURE() << stop << " is no start-up call";
    return until;
}

// The same on every way out; the quad sprites' device goes after their records.
const std::vector<RuntimeCall> kTeardown = {
    C("SoundShutdown"),     C("MusicShutdown"),      C("KeyboardShutdown"),
    C("QuadSpriteFreeAll"), C("QuadSpriteShutdown"), C("ScreenShutdown"),
    C("ObjectHeapDestroy"), C("ProgramHeapDestroy"), C("ExitProcess", {0}),
};

std::vector<RuntimeCall> Joined(std::vector<std::vector<RuntimeCall>> parts) {
    std::vector<RuntimeCall> all;
    for (auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

struct DemoRun {
    std::vector<RuntimeCall> calls;
    // Starts at 1 so that a DemoMain that returns without a ProcessExit doesn't pass for the
    // expected exit code 0.
    unsigned exitCode = 1;
    std::string standardError;
    // Counts the Escape queries, one at the end of a frame.
    int frames = 0;
};

DemoRun RunDemoMain(const std::set<std::string>& failing, int framesBeforeEscape) {
    RecorderReset();
    DemoRun run;
    Script.tickCount = kTickCount;
    Script.failing = failing;
    // Escape reads as down from query number framesBeforeEscape on: with 3, the answers are false,
    // false, true. The lambda refers to the local run, so it must not be called after this
    // function returns.
    Script.keyDown = [&run, framesBeforeEscape] { return ++run.frames >= framesBeforeEscape; };
    testing::internal::CaptureStderr();
    try {
        DemoMain(reinterpret_cast<HINSTANCE>(0x4000), nullptr, "ignored arguments", 1);
    } catch (const ProcessExit& exit) {
        // The exception unwinds DemoMain at the point where a real process would end, so nothing
        // after it runs.
        run.exitCode = exit.code;
    }
    run.standardError = testing::internal::GetCapturedStderr();
    run.calls = RecordedCalls();
    // The instance handle is checked before the reset, while the recorder still holds this run's
    // state.
    EXPECT_EQ(RecordedBaseInstance(), reinterpret_cast<void*>(0x4000));
    RecorderReset();
    return run;
}

TEST(DemoMain, StartsLoadsRunsFramesAndTearsDown) {
    const DemoRun run = RunDemoMain({}, 3);
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.standardError, "");
    EXPECT_EQ(run.frames, 3);
    // The start-up and the loading, then the scene's set-up.
    std::vector<RuntimeCall> startUp = StartUpUntil(nullptr);
    startUp.push_back(C("GammaFade", {0, 0, 0, 1}));
    // The list must be at least this long, or the iterator ranges below would reach outside it.
    ASSERT_GE(run.calls.size(), startUp.size() + kTeardown.size());
    EXPECT_EQ(std::vector<RuntimeCall>(run.calls.begin(), run.calls.begin() + startUp.size()),
              startUp);
    // Three frames, each ending with the flip, the poll and the Escape test, then the teardown.
    std::vector<std::string> frameEnds;
    // Looks only at the calls between the set-up and the teardown. Adding the teardown's size to i
    // avoids an unsigned subtraction that could wrap.
    for (size_t i = startUp.size(); i + kTeardown.size() < run.calls.size(); ++i) {
        const std::string name(run.calls[i].name);
        if (name == "ScreenFlip" || name == "KeyboardPoll" || name == "KeyboardIsDown")
            frameEnds.push_back(name);
    }
    EXPECT_EQ(frameEnds,
              (std::vector<std::string>{"ScreenFlip", "KeyboardPoll", "KeyboardIsDown",
                                        "ScreenFlip", "KeyboardPoll", "KeyboardIsDown",
                                        "ScreenFlip", "KeyboardPoll", "KeyboardIsDown"}));
    // The teardown must follow the last Escape test directly, with no further drawing in between.
    EXPECT_EQ(run.calls[run.calls.size() - kTeardown.size() - 1], C("KeyboardIsDown", {1}));
    EXPECT_EQ(std::vector<RuntimeCall>(run.calls.end() - kTeardown.size(), run.calls.end()),
              kTeardown);
}

TEST(DemoMain, EveryWayOutOfTheStartUp) {
    struct Case {
        // Names both the call that is made to fail and the last start-up call expected.
        const char* failing;
        std::vector<RuntimeCall> expected;
        const char* standardError;
    };
    auto message = [](const char* text) {
        return C("MessageBoxLocked", {0}, std::string("Error|") + text);
    };
    // Running out of memory takes a shorter way out than kTeardown: only the two heaps are
    // destroyed before the exit. Its message goes to standard error, while the other failures show
    // a message box.
    const std::vector<RuntimeCall> outOfMemory = {C("ObjectHeapDestroy"), C("ProgramHeapDestroy"),
                                                  C("ExitProcess", {0})};
    const Case cases[] = {
        {"ScreenInit",
         Joined(
             {StartUpUntil("ScreenInit"), {message("Can't open DirectX 7 Or later")}, kTeardown}),
         ""},
        {"KeyboardInit",
         Joined(
             {StartUpUntil("KeyboardInit"), {message("Can't open DirectX 7 Or later")}, kTeardown}),
         ""},
        {"QuadSpriteInit",
         Joined({StartUpUntil("QuadSpriteInit"),
                 {message("Direct3D system can't be initialized correctly")},
                 kTeardown}),
         ""},
        {"SoundInit",
         Joined({StartUpUntil("SoundInit"),
                 {message("Can't open DirectX or Sound Card is not present")},
                 kTeardown}),
         ""},
        {"ScreenOpen",
         Joined({StartUpUntil("ScreenOpen"),
                 {message("Can't open a 640*480 - 16 bit screen !")},
                 kTeardown}),
         ""},
        {"ProgramHeapCreate", Joined({StartUpUntil("ProgramHeapCreate"), outOfMemory}),
         "Not enough memory to start\n"},
        {"ObjectHeapCreate", Joined({StartUpUntil("ObjectHeapCreate"), outOfMemory}),
         "Not enough memory to start\n"},
        {"TextAccumulatorCreate", Joined({StartUpUntil("TextAccumulatorCreate"), outOfMemory}),
         "Not enough memory to start\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        const DemoRun run = RunDemoMain({c.failing}, 1);
        // A failed start-up also exits with code 0, so the message is what tells it from a normal
        // end.
        EXPECT_EQ(run.exitCode, 0u);
        EXPECT_EQ(run.calls, c.expected);
        EXPECT_EQ(run.standardError, c.standardError);
        // No Escape query means the frame loop was never entered.
        EXPECT_EQ(run.frames, 0);
    }
}

TEST(DemoMain, WithoutMusicTheModuleIsNeverLoaded) {
    const DemoRun run = RunDemoMain({"MusicInit"}, 1);
    EXPECT_EQ(run.exitCode, 0u);
    std::vector<RuntimeCall> startUp = StartUpUntil(nullptr);
    // MusicInit itself stays in the list, since it is still tried. Its failure isn't fatal: the
    // pictures load as usual and only the music calls drop out.
    std::erase_if(startUp, [](const RuntimeCall& call) {
        return call.name == "MusicLoad" || call.name == "MusicPlay" || (call.name == "MusicVolume");
    });
    ASSERT_GE(run.calls.size(), startUp.size());
    EXPECT_EQ(std::vector<RuntimeCall>(run.calls.begin(), run.calls.begin() + startUp.size()),
              startUp);
}

// Each texture's name is built at the start of the text buffer and discarded after its load.
TEST(DemoMain, TextureNamesAreDiscardedAfterTheirLoad) {
    RecorderReset();
    Script.tickCount = kTickCount;
    std::vector<ptrdiff_t> offsets;
    // Looks at the text buffer during the load itself, since the name is gone once the load
    // returns.
    Script.sink = [&offsets](RuntimeCall&& call) {
        // The second number is 4 for the numbered textures and 0 for the first two pictures, so
        // this picks exactly the 23 built names.
        if (call.name == "SpriteLoad" && call.numbers[1] == 4)
            offsets.push_back(TextAccumulator.end - TextAccumulator.buffer);
    };
    // Calls the start-up directly, so the heaps it creates stay alive for the checks below and
    // have to be destroyed by hand.
    ASSERT_EQ(DemoStartUp(nullptr), kDemoStarted);
    // The end pointer stands one past each name's terminating zero while the sprite loads.
    std::vector<ptrdiff_t> expected;
    // The 5 is ".cng" plus the terminating zero: "7.cng" ends at offset 6 and "22.cng" at 7. Names
    // that piled up would give growing offsets.
    for (int n = 0; n <= 22; ++n)
        expected.push_back(static_cast<ptrdiff_t>(std::to_string(n).size() + 5));
    EXPECT_EQ(offsets, expected);
    EXPECT_EQ(TextAccumulator.end, TextAccumulator.buffer);
    RecorderReset();
    // The object heap goes before the program heap, the reverse of their creation and the same
    // order as in kTeardown.
    ObjectHeapDestroy();
    ProgramHeapDestroy();
}

}  // namespace
