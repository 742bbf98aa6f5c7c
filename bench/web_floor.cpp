// The frame's floor inside the web page, where the page's frame cost is compared with it: the
// frame's bytes moved, and the picture handed to a canvas once, as every shown frame must be.
#include <emscripten.h>

#include "frame_floor.h"

// clang-format off
EM_JS(void, FloorCanvasShow, (const uint8_t* pixels, int width, int height), {
    if (!Module.spriteFloorContext) {
        var canvas = document.createElement('canvas');
        canvas.width = width;
        canvas.height = height;
        Module.spriteFloorContext = canvas.getContext('2d', {alpha: false});
    }
    var bytes = new Uint8ClampedArray(HEAPU8.buffer, pixels, width * height * 4);
    Module.spriteFloorContext.putImageData(new ImageData(bytes, width, height), 0, 0);
});
// clang-format on

extern "C" EMSCRIPTEN_KEEPALIVE double sprite_web_floor_ms(int frames) {
    static FrameFloor floor;
    const double start = emscripten_get_now();
    for (int n = 0; n < frames; ++n)
        FloorCanvasShow(floor.Run(), FrameFloor::kWidth, FrameFloor::kHeight);
    return frames > 0 ? (emscripten_get_now() - start) / frames : 0.0;
}
