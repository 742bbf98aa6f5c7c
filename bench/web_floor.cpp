// The frame's floor inside the web page, where the page's frame cost is compared with it: the
// frame's bytes moved, the picture written once at the size it has in the page's canvas, and
// that picture handed to a canvas of the same size once, as every shown frame must be.
#include <emscripten.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "frame_floor.h"
#include "platform/host/host.h"

// clang-format off
EM_JS(void, FloorCanvasShow, (const uint8_t* pixels, int width, int height, int x, int y, int w,
                              int h), {
    var floor = Module.spriteFloor;
    if (!floor || floor.width !== width || floor.height !== height) {
        var canvas = document.createElement('canvas');
        canvas.width = width;
        canvas.height = height;
        floor = Module.spriteFloor = {
            width: width, height: height, context: canvas.getContext('2d', {alpha: false})
        };
    }
    var bytes = new Uint8ClampedArray(HEAPU8.buffer, pixels, width * height * 4);
    floor.context.putImageData(new ImageData(bytes, width, height), 0, 0, x, y, w, h);
});
// clang-format on

// width x height is the size of the canvas the page presents to (the picture's own 800x600 when
// not given). The page scales the picture into its fitted rectangle; the least a scaler can do is
// to write each output row once, here a copy of as many bytes from the start of its source row, so
// the source is read about once and the output written once.
extern "C" EMSCRIPTEN_KEEPALIVE double sprite_web_floor_ms(int frames, int width, int height) {
    static FrameFloor floor;
    static std::vector<uint8_t> canvas;
    if (width <= 0 || height <= 0) {
        width = FrameFloor::kWidth;
        height = FrameFloor::kHeight;
    }
    const host::PictureRectangle fitted =
        host::FitPicture(width, height, FrameFloor::kWidth, FrameFloor::kHeight);
    canvas.assign(size_t(width) * height * 4, 0);
    const size_t rowBytes = size_t(fitted.width) * 4;
    const size_t lastStart =
        FrameFloor::kScreenBytes - std::min(rowBytes, FrameFloor::kScreenBytes);
    const double start = emscripten_get_now();
    for (int n = 0; n < frames; ++n) {
        const uint8_t* picture = floor.Draw();
        for (int row = 0; row < fitted.height; ++row) {
            const size_t source = size_t(row) * FrameFloor::kHeight / fitted.height;
            std::memcpy(canvas.data() + (size_t(fitted.y + row) * width + fitted.x) * 4,
                        picture + std::min(source * FrameFloor::kWidth * 4, lastStart),
                        std::min(rowBytes, FrameFloor::kScreenBytes));
        }
        FloorCanvasShow(canvas.data(), width, height, fitted.x, fitted.y, fitted.width,
                        fitted.height);
    }
    return frames > 0 ? (emscripten_get_now() - start) / frames : 0.0;
}
