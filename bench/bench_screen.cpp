// One frame of the display on the headless stand-in: clear, a full-screen and a smaller sprite,
// and the flip with its gamma lookup. No frame limit, and the headless flip does not wait.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "display/gamma_fade.h"
#include "display/screen.h"
#include "display/sprite.h"
#include "platform/host/host.h"
#include "platform/win32/modules.h"
#include "runtime/memory.h"

namespace {

// A 24-bit BMP with a gradient, so the copies move varied bytes.
std::vector<uint8_t> GradientBmp(int32_t width, int32_t height) {
    // BMP rows are padded to a multiple of 4 bytes. 3 * width falls short of 4 * width by width,
    // so width & 3 is the padding needed: width 5 gives 15 + 1 = 16, width 300 gives 900 + 0.
    const uint32_t rowLength = static_cast<uint32_t>(3 * width + (width & 3));
    const uint32_t size = 54 + rowLength * static_cast<uint32_t>(height);
    std::vector<uint8_t> file(size, 0);
    auto put32 = [&file](size_t offset, uint32_t value) {
        // Lowest byte first, as the format demands on every host: 54 is stored as the bytes 54, 0,
        // 0, 0.
        for (int i = 0; i < 4; ++i) {
            file[offset + i] = static_cast<uint8_t>(value >> (8 * i));
        }
    };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, size);
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    put32(22, static_cast<uint32_t>(height));
    // Planes and bits per pixel are 16-bit fields; the zero fill supplies their high bytes and the
    // header fields not set here, such as no compression.
    file[26] = 1;
    file[28] = 24;
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = file.data() + 54 + static_cast<size_t>(y) * rowLength;
        for (int32_t x = 0; x < width; ++x) {
            // The order is blue, green, red, and the casts wrap at 256, so x = 300 stores 44.
            row[3 * x] = static_cast<uint8_t>(x);
            row[3 * x + 1] = static_cast<uint8_t>(y);
            row[3 * x + 2] = static_cast<uint8_t>(x + y);
        }
    }
    return file;
}

void BM_ScreenFrame(benchmark::State& state) {
    host::UseHeadless();
    PlatformRegisterStandardModules();
    ProgramHeapCreate();
    ObjectHeapCreate();
    if (!ScreenInit() || !ScreenOpen(800, 600, 32, "Sprite")) {
        state.SkipWithError("the screen did not open");
        return;
    }
    const std::vector<uint8_t> background = GradientBmp(800, 600);
    const std::vector<uint8_t> swinging = GradientBmp(300, 150);
    SpriteLoadMemory(1, background.data(), background.size(), kSpriteModePlain, "ti.cng");
    SpriteLoadMemory(2, swinging.data(), swinging.size(), kSpriteModePlain, "tx.cng");
    GammaFade(0, 0, 0, 1);
    GammaFade(200, 120, 60, 0);

    for (auto _ : state) {
        ScreenClear(255, 255, 255);
        SpriteDraw(1, 0, 0);
        // Centred: (800 - 300) / 2 = 250 and (600 - 150) / 2 = 225. It must follow sprite 1, which
        // fills the screen.
        SpriteDraw(2, 250, 225);
        ScreenFlip();
    }
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);

    ScreenShutdown();
    // The library may call this function again in the same process, so the global state returns to
    // its initial values.
    ScreenState = {};
}
BENCHMARK(BM_ScreenFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
