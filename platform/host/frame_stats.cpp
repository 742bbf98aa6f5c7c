/*
 * Times presented frames and sums them up in one line on stderr. Each present reads the wall clock
 * and processor clock, then stores the gap since the previous frame; the first and last readings
 * bound the totals. The line is computed from a sorted copy, so recording order survives. Nothing
 * here locks, so recording and printing must not overlap.
 */
#include "platform/host/frame_stats.h"

#include <time.h>

#include <algorithm>
#include <cstdio>

namespace host {

namespace {

// Counts all threads of the process, so the figure per frame can exceed the frame time.
double ProcessCpuSeconds() {
    timespec time{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

}  // namespace

void FrameStats::Presented() {
    Presented(Clock::now(), ProcessCpuSeconds());
}

void FrameStats::Presented(Clock::time_point now, double cpu) {
    // The first frame has no predecessor and only sets the origin: n frames leave n - 1 intervals.
    if (frames_ == 0) {
        firstCpu_ = cpu;
        first_ = now;
    } else {
        intervals_.push_back(std::chrono::duration<double, std::milli>(now - last_).count());
    }
    last_ = now;
    lastCpu_ = cpu;
    ++frames_;
}

std::string FrameStats::Line(uint64_t audioUnderruns, const std::string& presentation) const {
    if (frames_ == 0)
        return {};
    std::vector<double> sorted = intervals_;
    std::sort(sorted.begin(), sorted.end());
    // Between the two nearest ranks, so that the median of an even count is the mean of the
    // middle two and a handful of times gives no jumps to the largest.
    auto at = [&sorted](double share) {
        if (sorted.empty())
            return 0.0;
        // With four intervals, a share of 0.5 gives rank 1.5, halfway between sorted[1] and
        // sorted[2].
        const double rank = share * static_cast<double>(sorted.size() - 1);
        const size_t below = static_cast<size_t>(rank);
        if (below + 1 >= sorted.size())
            return sorted.back();
        const double part = rank - static_cast<double>(below);
        return sorted[below] + (sorted[below + 1] - sorted[below]) * part;
    };
    const double seconds = std::chrono::duration<double>(last_ - first_).count();
    // Rates divide by intervals, not frames: 61 frames across one second are 60 frames/s.
    const double spans = static_cast<double>(intervals_.size());
    char line[512];
    std::snprintf(line, sizeof line,
                  "stats: frames %llu, %.1f frames/s, frame time median %.2f ms, "
                  "99th percentile %.2f ms, max %.2f ms, cpu %.2f ms/frame, "
                  "audio underruns %llu, presentation %s",
                  static_cast<unsigned long long>(frames_), seconds > 0 ? spans / seconds : 0.0,
                  at(0.5), at(0.99), sorted.empty() ? 0.0 : sorted.back(),
                  spans > 0 ? (lastCpu_ - firstCpu_) * 1000.0 / spans : 0.0,
                  static_cast<unsigned long long>(audioUnderruns), presentation.c_str());
    return line;
}

void FrameStats::Print(uint64_t audioUnderruns, const std::string& presentation) {
    if (frames_ == 0 || printed_)
        return;
    // Hiding the window and process exit both lead here; the first call wins.
    printed_ = true;
    std::fprintf(stderr, "%s\n", Line(audioUnderruns, presentation).c_str());
}

}  // namespace host
