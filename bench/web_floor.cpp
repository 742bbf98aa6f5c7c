// The frame's floor, measured inside the web page, where the page's frame cost is compared
// with it.
#include <emscripten.h>

#include "frame_floor.h"

extern "C" EMSCRIPTEN_KEEPALIVE double sprite_web_floor_ms(int frames) {
    static FrameFloor floor;
    volatile uint8_t kept = 0;
    const double start = emscripten_get_now();
    for (int n = 0; n < frames; ++n)
        kept = kept + floor.Run()[n % FrameFloor::kScreenBytes];
    return frames > 0 ? (emscripten_get_now() - start) / frames : 0.0;
}
