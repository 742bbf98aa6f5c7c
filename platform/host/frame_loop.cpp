// How frames are driven: a plain loop on the desktop; in a browser, which shows a page only
// between calls from its own event loop, one frame per animation frame.
#include <cstdlib>

#include "platform/host/host.h"

#if defined(__EMSCRIPTEN__)
#include <emscripten.h>

#include "platform/host/page_probes.h"

namespace page_probes {
void (*frameTimed)(double milliseconds) = nullptr;
void (*soundMixed)(const int16_t* samples, int frames) = nullptr;
}  // namespace page_probes

namespace {

bool (*loopFrame)() = nullptr;
void (*loopAfterwards)() = nullptr;

void LoopStep() {
    const double start = page_probes::frameTimed != nullptr ? emscripten_get_now() : 0.0;
    const bool finished = loopFrame();
    if (page_probes::frameTimed != nullptr)
        page_probes::frameTimed(emscripten_get_now() - start);
    if (finished) {
        emscripten_cancel_main_loop();
        loopAfterwards();
    }
}

}  // namespace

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
