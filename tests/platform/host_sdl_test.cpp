// The SDL backend without a display: each case runs in a child process with its own
// environment, since SDL chooses its drivers once per process.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/host/host.h"
#include "platform/win32/win32.h"

namespace {

// Drives the host layer and reads the result from an exit code: the statement inside each
// EXPECT_EXIT runs in the child, which leaves with 0 on success and a nonzero code on failure.
// Environment changes made there end with the child, so no case affects the next. The display
// cases clear the inherited variables before setting their own, or the shell's settings would
// decide the outcome.
void ForgetDisplays() {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("SPRITE_HEADLESS");
}

TEST(SdlHostDeathTest, WithoutDisplayTheMessageGoesToStandardError) {
    // The threadsafe style starts the test binary afresh for the child instead of only forking, so
    // no SDL state or thread is inherited.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The pattern is anchored at both ends, so one extra line on standard error fails the test as
    // surely as a missing message.
    EXPECT_EXIT(
        {
            ForgetDisplays();
            const bool available = host::DisplayAvailable();
            MessageBoxA(nullptr, "Can't open DirectX 7 Or later", "Error", MB_OK);
            std::exit(!available && !host::IsHeadless() && !host::WindowCreate() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "^Error: Can't open DirectX 7 Or later\n$");
}

// Only SPRITE_HEADLESS=1 chooses the headless backend; any other value leaves the desktop's.
TEST(SdlHostDeathTest, OnlyTheValueOneAsksForHeadless) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // "01" and "1 " would both become 1 in a numeric conversion, so they tell an exact text
    // comparison from a parsed one.
    const struct {
        const char* value;
        bool headless;
    } cases[] = {{"1", true},     {"0", false},  {"", false},   {"yes", false},
                 {"true", false}, {"01", false}, {"1 ", false}, {"2", false}};
    for (const auto& entry : cases) {
        EXPECT_EXIT(
            {
                ForgetDisplays();
                setenv("SPRITE_HEADLESS", entry.value, 1);
                std::exit(host::IsHeadless() == entry.headless ? 0 : 1);
            },
            testing::ExitedWithCode(0), "")
            << "SPRITE_HEADLESS=\"" << entry.value << "\"";
    }
}

// A driver asked for by name counts as a display, so the offscreen driver can carry the whole
// window and presentation path.
TEST(SdlHostDeathTest, OffscreenDriverAskedForByNamePresents) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // Leaving through _Exit skips exit handlers and static destructors, so teardown cannot change
    // the code: 2 is display or window, 3 presenting, 4 the refresh rate.
    EXPECT_EXIT(
        {
            ForgetDisplays();
            setenv("SDL_VIDEODRIVER", "offscreen", 1);
            if (!host::DisplayAvailable() || !host::WindowCreate())
                std::_Exit(2);
            host::WindowSetTitle("Sprite");
            host::WindowShow(true);
            for (int frame = 0; frame < 3; ++frame) {
                host::PresentTarget target;
                if (!host::PresentBegin(800, 600, &target) ||
                    target.pitchBytes < target.width * 4) {
                    std::_Exit(3);
                }
                for (int y = 0; y < target.height; ++y) {
                    // The pitch is in bytes but the pointer steps in 4-byte pixels: a pitch of
                    // 3328 moves 832 pixels, even if only 800 are drawn.
                    uint32_t* row = target.pixels + y * (target.pitchBytes / 4);
                    for (int x = 0; x < target.width; ++x)
                        row[x] = 0x00FF8000u;
                }
                // Frames 0 and 2 pass true and frame 1 false, so both values are exercised.
                host::PresentEnd(frame % 2 == 0);
                host::PumpEvents();
            }
            uint8_t keys[host::kKeyCount];
            host::KeyboardRead(keys);
            if (host::RefreshRate() <= 0)
                std::_Exit(4);
            host::WindowShow(false);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
}

// With SDL's video running, SIGTERM is still the host's: noticed at once rather than queued as
// an event, and a second one ends the process with exit code 0.
TEST(SdlHostDeathTest, TerminationSignalsStayTheHostsOnceVideoRuns) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // raise returns only after the handler has run, so the flags are checked without pumping
    // events. Exit code 4 is reached only if the second signal returns.
    EXPECT_EXIT(
        {
            ForgetDisplays();
            setenv("SDL_VIDEODRIVER", "offscreen", 1);
            if (!host::DisplayAvailable() || !host::WindowCreate())
                std::_Exit(2);
            raise(SIGTERM);
            if (!host::TerminationRequested() || !host::QuitRequested())
                std::_Exit(3);
            raise(SIGTERM);
            std::_Exit(4);
        },
        testing::ExitedWithCode(0), "");
}

TEST(SdlHostDeathTest, DummyAudioDriverRunsTheCallbackUntilClosed) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The counter is static so that the lambda needs no capture and can serve as a plain callback.
    // The count read after closing must still hold 100 ms later.
    EXPECT_EXIT(
        {
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            static std::atomic<int> calls{0};
            auto fill = [](void*, int16_t* samples, int frames) {
                // Each frame holds two samples, so 512 frames fill 1024 values.
                for (int i = 0; i < frames * 2; ++i)
                    samples[i] = 0;
                ++calls;
            };
            if (!host::AudioOpen(44100, fill, nullptr))
                std::_Exit(2);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (calls.load() == 0 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (calls.load() == 0)
                std::_Exit(3);
            host::AudioClose();
            const int afterClose = calls.load();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::_Exit(calls.load() == afterClose && !host::AudioIsOpen() ? 0 : 4);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
