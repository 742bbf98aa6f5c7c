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

    void Presented();
    // Once, and only when a frame was presented.
    void Print(uint64_t audioUnderruns, const std::string& presentation);

  private:
    uint64_t frames_ = 0;
    std::chrono::steady_clock::time_point first_;
    std::chrono::steady_clock::time_point last_;
    double firstCpu_ = 0;
    double lastCpu_ = 0;
    std::vector<double> intervals_;
    bool printed_ = false;
};

}  // namespace host
