// The statistics line printed at exit with SPRITE_STATS=1: the frame times' median, 99th
// percentile and maximum, the rate and the processor time per frame.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "platform/host/frame_stats.h"

namespace {

using std::chrono::milliseconds;

TEST(FrameStatsTest, LineSummarisesTheFrameTimes) {
    host::FrameStats stats;
    // Out of order, so that the line's figures come from sorted times: one long frame, one slow
    // one, then 99 at 10 ms; 101 frame times in 1.12 s, 0.505 s of processor time.
    std::vector<int> times{100, 30};
    times.insert(times.end(), 99, 10);
    auto now = host::FrameStats::Clock::time_point{} + std::chrono::seconds(5);
    double cpu = 2.0;
    stats.Presented(now, cpu);
    for (const int time : times) {
        now += milliseconds(time);
        cpu += 0.005;
        stats.Presented(now, cpu);
    }
    EXPECT_EQ(stats.Line(3, "window surface"),
              "stats: frames 102, 90.2 frames/s, frame time median 10.00 ms, "
              "99th percentile 30.00 ms, max 100.00 ms, cpu 5.00 ms/frame, "
              "audio underruns 3, presentation window surface");
}

TEST(FrameStatsTest, OneFrameHasNoTimesAndNoFrameNoLine) {
    host::FrameStats stats;
    EXPECT_EQ(stats.Line(0, "renderer"), "");
    stats.Presented(host::FrameStats::Clock::time_point{} + milliseconds(7), 1.0);
    EXPECT_EQ(stats.Line(0, "renderer"),
              "stats: frames 1, 0.0 frames/s, frame time median 0.00 ms, 99th percentile 0.00 ms, "
              "max 0.00 ms, cpu 0.00 ms/frame, audio underruns 0, presentation renderer");
}

}  // namespace
