// How frames are driven: a plain loop on the desktop; in a browser, which shows a page only
// between calls from its own event loop, one frame per animation frame.
#include <cstdlib>

#include "platform/host/host.h"

#if defined(__EMSCRIPTEN__)
#include <emscripten.h>

namespace {

bool (*loopFrame)() = nullptr;
void (*loopAfterwards)() = nullptr;

// What the page reads for its frame-cost figure: the last frames' own time, without the wait
// for the next animation frame.
constexpr int kTimedFrames = 100;
double frameTimes[kTimedFrames] = {};
unsigned long long framesRun = 0;

void LoopStep() {
    const double start = emscripten_get_now();
    const bool finished = loopFrame();
    frameTimes[framesRun % kTimedFrames] = emscripten_get_now() - start;
    ++framesRun;
    if (finished) {
        emscripten_cancel_main_loop();
        loopAfterwards();
    }
}

}  // namespace

extern "C" {
EMSCRIPTEN_KEEPALIVE double sprite_web_frames() {
    return static_cast<double>(framesRun);
}
EMSCRIPTEN_KEEPALIVE double sprite_web_frame_ms() {
    const unsigned long long counted = framesRun < kTimedFrames ? framesRun : kTimedFrames;
    double sum = 0;
    for (unsigned long long n = 0; n < counted; ++n)
        sum += frameTimes[n];
    return counted != 0 ? sum / static_cast<double>(counted) : 0.0;
}
}

void host::RunFrameLoop(bool (*frame)(), void (*afterwards)()) {
    loopFrame = frame;
    loopAfterwards = afterwards;
    // At the browser's own rate; this unwinds the caller's stack and never comes back.
    emscripten_set_main_loop(&LoopStep, 0, 1);
    std::abort();
}

#else

void host::RunFrameLoop(bool (*frame)(), void (*afterwards)()) {
    while (!frame()) {
    }
    afterwards();
    std::abort();
}

#endif
