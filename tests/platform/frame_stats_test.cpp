// The statistics line printed at exit with SPRITE_STATS=1: the frame times' median, 99th
// percentile and maximum, the rate and the processor time per frame.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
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

// The median and the 99th percentile of few times and of even counts, each case in order of
// arrival: the figures lie between the times of the two nearest ranks.
TEST(FrameStatsTest, PercentilesLieBetweenTheNearestRanks) {
    struct Case {
        std::vector<int> times;
        const char* median;
        const char* percentile99;
        const char* max;
    };
    const Case cases[] = {
        {{40}, "40.00", "40.00", "40.00"},
        {{30, 10}, "20.00", "29.80", "30.00"},
        {{10, 20, 30}, "20.00", "29.80", "30.00"},
        {{40, 10, 30, 20}, "25.00", "39.70", "40.00"},
        {{10, 10, 10, 10, 50}, "10.00", "48.40", "50.00"},
        {{16, 17, 16, 17, 16, 17}, "16.50", "17.00", "17.00"},
    };
    for (const Case& c : cases) {
        host::FrameStats stats;
        auto now = host::FrameStats::Clock::time_point{};
        stats.Presented(now, 0.0);
        for (const int time : c.times) {
            now += milliseconds(time);
            stats.Presented(now, 0.0);
        }
        const std::string line = stats.Line(0, "renderer");
        const std::string wanted = std::string("frame time median ") + c.median +
                                   " ms, 99th percentile " + c.percentile99 + " ms, max " + c.max +
                                   " ms,";
        EXPECT_NE(line.find(wanted), std::string::npos) << line << "\nwanted: " << wanted;
    }
}

}  // namespace
