// The frame wait over a scripted performance counter: a whole period from the last wait, and a
// fresh start whenever the counter's low word changes sign.
#include <gtest/gtest.h>

#include <cstdint>

#include "display/screen.h"
#include "platform/win32/testing.h"

namespace {

// Thrown by the counter when a wait goes on far longer than any case needs.
struct EndlessWait {};

TEST(FrameWait, MeasuresFromTheLastWaitAndRestartsWhenTheLowWordChangesSign) {
    struct Case {
        const char* name;
        int32_t lastCounter;
        int64_t firstReading;
        bool failEveryOtherRead;
        int32_t polls;
        int32_t lastCounterAfter;
    };
    // 10 MHz at a limit of 100 gives periods of 10000000 / 101 = 99009 ticks; the counter
    // advances 10000 ticks per successful read.
    const Case cases[] = {
        {"first wait after the frame rate is set", 0, 50000, false, 10, 150000},
        {"failed reads are read again, not counted", 0, 50000, true, 10, 150000},
        {"steady", 500000, 520000, false, 8, 600000},
        {"low word turns negative", 0x7FFF0000, 0x17FFFC000, false, 12, -2147380032},
        {"low word turns positive, zero between", -50000, -30000, false, 14, 110000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(ScreenFrameRate(100));
        ASSERT_EQ(ScreenState.frameTicks, 99009);
        ScreenState.lastCounter = c.lastCounter;
        int64_t reads = 0;
        int64_t calls = 0;
        PlatformSetPerformanceCounterHook([&](LARGE_INTEGER* counter) -> BOOL {
            if (c.failEveryOtherRead && ++calls % 2 == 1)
                return FALSE;
            if (reads > 1000)
                throw EndlessWait{};
            counter->QuadPart = c.firstReading + 10000 * reads++;
            return TRUE;
        });
        int32_t polls = -1;
        try {
            polls = ScreenFrameWait();
        } catch (const EndlessWait&) {
            ADD_FAILURE() << "the wait did not end";
        }
        PlatformSetPerformanceCounterHook(nullptr);
        EXPECT_EQ(polls, c.polls);
        EXPECT_EQ(ScreenState.lastCounter, c.lastCounterAfter);
    }
    ScreenFrameRate(0);
}

}  // namespace
