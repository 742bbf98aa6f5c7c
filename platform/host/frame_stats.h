// What the desktop backend prints at exit with SPRITE_STATS=1: frames presented, their rate and
// times, the processor time per frame, the audio underruns and the presentation path.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace host {

class FrameStats {
  public:
    FrameStats() { intervals_.reserve(1 << 16); }

    using Clock = std::chrono::steady_clock;

    void Presented();
    // A frame presented at `now`, when the process had spent cpuSeconds of processor time.
    void Presented(Clock::time_point now, double cpuSeconds);
    // The line, without its newline; empty when no frame was presented. A percentile lies
    // between the two frame times of the nearest ranks, in proportion.
    std::string Line(uint64_t audioUnderruns, const std::string& presentation) const;
    // Once, and only when a frame was presented.
    void Print(uint64_t audioUnderruns, const std::string& presentation);

  private:
    uint64_t frames_ = 0;
    Clock::time_point first_;
    Clock::time_point last_;
    double firstCpu_ = 0;
    double lastCpu_ = 0;
    std::vector<double> intervals_;
    bool printed_ = false;
};

}  // namespace host
