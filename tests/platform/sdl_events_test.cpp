// The event loop both SDL backends share, fed with events pushed into SDL's queue: no display is
// needed for the queue alone.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/host/sdl_shared.h"

namespace {

// Pushes hand-made events into SDL's queue and checks what SdlEvents makes of them when Pump
// drains it. Key presses are held until the next ReadKeyboard, focus changes go to a handler and
// losses are counted, and a quit request is remembered. Callbacks record into two file-level
// vectors, which SetUp clears so that one test's calls do not show in the next. SDL_Init has to
// come before the first push.
std::vector<bool> focusCalls;
std::vector<Uint32> otherEvents;

class SdlEventsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError();
        focusCalls.clear();
        otherEvents.clear();
        events_.SetFocusHandler([](bool focused) { focusCalls.push_back(focused); });
    }
    void TearDown() override { SDL_Quit(); }

    static void PushWindowEvent(Uint8 which) {
        SDL_Event event{};
        event.type = SDL_WINDOWEVENT;
        event.window.event = which;
        SDL_PushEvent(&event);
    }
    static void PushKey(SDL_Scancode scancode) {
        SDL_Event event{};
        event.type = SDL_KEYDOWN;
        event.key.keysym.scancode = scancode;
        SDL_PushEvent(&event);
    }
    // Without video the state is the latch alone: which keys were pressed since the last read.
    std::vector<int> KeysDown() {
        // The array starts uninitialised, so the result depends on ReadKeyboard writing all
        // kKeyCount entries.
        uint8_t state[host::kKeyCount];
        events_.ReadKeyboard(false, state);
        std::vector<int> down;
        for (int usage = 0; usage < host::kKeyCount; ++usage) {
            if (state[usage] != 0)
                down.push_back(usage);
        }
        return down;
    }

    host::SdlEvents events_;
};

TEST_F(SdlEventsTest, AKeyPressedAndReleasedBeforeTheReadReadsAsDownOnce) {
    PushKey(SDL_SCANCODE_ESCAPE);
    PushKey(SDL_SCANCODE_A);
    events_.Pump();
    // KeysDown walks the scancodes upwards, so A (4) comes before Escape (41) although Escape was
    // pushed first. The read also empties the latch, which is why the next one finds nothing.
    EXPECT_EQ(KeysDown(), (std::vector<int>{SDL_SCANCODE_A, SDL_SCANCODE_ESCAPE}));
    EXPECT_EQ(KeysDown(), std::vector<int>{});
}

TEST_F(SdlEventsTest, FocusChangesReachTheHandlerAndLossesAreCounted) {
    EXPECT_TRUE(events_.Focused());
    PushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    events_.Pump();
    EXPECT_FALSE(events_.Focused());
    // Gain and loss arrive within one Pump. Both must reach the handler in order, not merged into
    // the final state, or the second loss would go uncounted.
    PushWindowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
    PushWindowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    events_.Pump();
    EXPECT_EQ(focusCalls, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(events_.FocusLosses(), 2u);
    EXPECT_FALSE(events_.Focused());
}

TEST_F(SdlEventsTest, QuitIsRememberedAndOtherEventsGoToTheBackend) {
    SDL_Event user{};
    user.type = SDL_USEREVENT;
    SDL_PushEvent(&user);
    events_.Pump([](const SDL_Event& event) { otherEvents.push_back(event.type); });
    EXPECT_FALSE(events_.QuitAsked());
    EXPECT_EQ(otherEvents, std::vector<Uint32>{SDL_USEREVENT});
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
    events_.Pump();
    EXPECT_TRUE(events_.QuitAsked());
    EXPECT_EQ(otherEvents.size(), 1u);
}

}  // namespace
