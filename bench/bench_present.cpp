// The software DirectDraw's per-frame work on an 800 by 600 screen: clearing, sprite copies and
// the flip with its conversion and gamma lookup, presented through the headless host.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "platform/ddraw/ddraw.h"
#include "platform/ddraw/presentation.h"
#include "platform/host/host.h"

namespace {

// Measures the cost of drawing to and presenting an emulated 800 by 600 screen. Screen owns the
// DirectDraw object, a primary surface and its one back buffer; the first four benchmarks each
// build a Screen before their loop, so set-up stays outside the measured time. Fills and copies go
// to the back buffer, flips are called on the primary. The last benchmark goes round DirectDraw
// and calls the presentation functions directly on plain pixel vectors.
class Screen {
  public:
    explicit Screen(DWORD depth) {
        host::UseHeadless();
        host::HeadlessReset();
        void* object = nullptr;
        DirectDrawCreateEx(nullptr, &object, IID_IDirectDraw7, nullptr);
        directDraw_ = static_cast<IDirectDraw7*>(object);
        directDraw_->SetCooperativeLevel(nullptr, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN);
        // The mode comes before the surfaces: the primary's description gives no size or format,
        // so it takes both from the display mode.
        directDraw_->SetDisplayMode(800, 600, depth, 0, 0);
        DDSURFACEDESC2 description{};
        description.dwSize = 124;
        description.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
        description.dwBackBufferCount = 1;
        description.ddsCaps.dwCaps =
            DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_3DDEVICE;
        directDraw_->CreateSurface(&description, &primary_, nullptr);
        DDSCAPS2 caps{};
        caps.dwCaps = DDSCAPS_BACKBUFFER | DDSCAPS_3DDEVICE;
        // The attached surface comes back with a reference of its own, which is why the destructor
        // releases it as well as the primary.
        primary_->GetAttachedSurface(&caps, &backBuffer_);
    }

    ~Screen() {
        backBuffer_->Release();
        primary_->Release();
        directDraw_->Release();
    }

    // The caller owns the returned surface and releases it. No pixel format is given, so it takes
    // the display mode's.
    IDirectDrawSurface7* Sprite(DWORD width, DWORD height) {
        DDSURFACEDESC2 description{};
        description.dwSize = 124;
        description.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
        description.dwWidth = width;
        description.dwHeight = height;
        description.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
        IDirectDrawSurface7* surface = nullptr;
        directDraw_->CreateSurface(&description, &surface, nullptr);
        return surface;
    }

    // A ramp part-way through the demo's fade, so every channel goes through its table.
    void SetFadingRamp() {
        void* gamma = nullptr;
        primary_->QueryInterface(IID_IDirectDrawGammaControl, &gamma);
        auto* control = static_cast<IDirectDrawGammaControl*>(gamma);
        DDGAMMARAMP ramp{};
        // 257 * i spreads 0 to 255 over the full 0 to 65535, and each channel then stops at its
        // own ceiling. Red follows the straight line up to i = 199 (51143) and stays at 51200 from
        // i = 200, where 257 * 200 would be 51400.
        for (int i = 0; i < 256; ++i) {
            ramp.red[i] = static_cast<WORD>(std::min(257 * i, 200 * 256));
            ramp.green[i] = static_cast<WORD>(std::min(257 * i, 120 * 256));
            ramp.blue[i] = static_cast<WORD>(std::min(257 * i, 60 * 256));
        }
        control->SetGammaRamp(0, &ramp);
        control->Release();
    }

    IDirectDrawSurface7* primary() const { return primary_; }
    IDirectDrawSurface7* backBuffer() const { return backBuffer_; }

  private:
    IDirectDraw7* directDraw_ = nullptr;
    IDirectDrawSurface7* primary_ = nullptr;
    IDirectDrawSurface7* backBuffer_ = nullptr;
};

void BM_ColorFill800x600x32(benchmark::State& state) {
    Screen screen(32);
    DDBLTFX effects{};
    effects.dwSize = sizeof(effects);
    effects.dwFillColor = 0xFFFFFF;
    for (auto _ : state) {
        screen.backBuffer()->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &effects);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * 800 * 600 * 4);
}
BENCHMARK(BM_ColorFill800x600x32);

void BM_BltFast(benchmark::State& state) {
    const auto width = static_cast<DWORD>(state.range(0));
    const auto height = static_cast<DWORD>(state.range(1));
    Screen screen(32);
    IDirectDrawSurface7* sprite = screen.Sprite(width, height);
    RECT area{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
    for (auto _ : state) {
        // The area is the whole sprite and no colour key flag is passed, so every pixel is copied.
        // BltFast does not clip, so the sizes registered below must fit the 800 by 600 target.
        screen.backBuffer()->BltFast(0, 0, sprite, &area, DDBLTFAST_WAIT);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * width * height * 4);
    sprite->Release();
}
BENCHMARK(BM_BltFast)->Args({800, 600})->Args({300, 150});

void BM_FlipWithGamma(benchmark::State& state) {
    Screen screen(static_cast<DWORD>(state.range(0)));
    screen.SetFadingRamp();
    for (auto _ : state) {
        screen.primary()->Flip(nullptr, DDFLIP_WAIT);
    }
    // Counts pixels rather than bytes, so that the rates at different depths can be compared.
    state.SetItemsProcessed(state.iterations() * 800 * 600);
}
BENCHMARK(BM_FlipWithGamma)->Arg(32)->Arg(16)->Arg(24)->Arg(8);

void BM_FlipIdentityRamp(benchmark::State& state) {
    // No ramp is set here; the 32-bit run of BM_FlipWithGamma is the counterpart with one.
    Screen screen(32);
    for (auto _ : state) {
        screen.primary()->Flip(nullptr, DDFLIP_WAIT);
    }
    state.SetItemsProcessed(state.iterations() * 800 * 600);
}
BENCHMARK(BM_FlipIdentityRamp);

// The 800x600 picture shown at 1440x1080 (a 1920x1080 desktop): 0 the full present; 1 the
// present that compares, with every tile changed (the fade); 2 with none changed; 3 with a
// quarter of the tile rows' tiles changed each frame.
void BM_PresentAt1080(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    std::mt19937 random(1);
    std::vector<uint32_t> source(800 * 600);
    for (uint32_t& pixel : source)
        pixel = random();
    std::vector<uint32_t> shown(1440 * 1080);
    DDGAMMARAMP ramp{};
    for (int i = 0; i < 256; ++i)
        ramp.red[i] = ramp.green[i] = ramp.blue[i] = static_cast<WORD>(std::min(i, 200) << 8);
    ddraw::GammaTables tables;
    ddraw::GammaTablesBuild(ramp, &tables);
    ddraw::ScaleScratch scratch;
    std::vector<uint32_t> previous = source;
    const auto* bytes = reinterpret_cast<const uint8_t*>(source.data());
    uint32_t frame = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // previous must hold the picture as it was before this frame's changes, or older changes
        // would count again. The copy is kept out of the timing.
        std::copy(source.begin(), source.end(), previous.begin());
        state.ResumeTiming();
        if (mode == 3) {
            // Five tiles of every tile row, in a different place each frame.
            for (int y = 0; y < 600; ++y) {
                for (int tile = 0; tile < 5; ++tile) {
                    // Frame 0 touches x = 0, 160, 320, 480 and 640, frame 1 the same places 40
                    // further right, and the pattern repeats after four frames. Flipping a bit
                    // makes the pixel differ from previous even then.
                    const int x = ((frame + static_cast<uint32_t>(tile * 4)) % 20) * 40;
                    source[static_cast<size_t>(y) * 800 + x] ^= 1;
                }
            }
        }
        if (mode == 0) {
            ddraw::PresentationScale(bytes, 3200, 800, 600, 32, tables, shown.data(), 1440 * 4,
                                     1440, 1080, &scratch);
        } else {
            // Modes 1 and 2 pass identical pictures, so only the flag before scratch tells them
            // apart: false for mode 1, true for 2 and 3.
            ddraw::PresentationUpdate(bytes, reinterpret_cast<const uint8_t*>(previous.data()),
                                      3200, 800, 600, 32, tables, shown.data(), 1440 * 4, 1440,
                                      1080, mode != 1, &scratch);
        }
        benchmark::ClobberMemory();
        ++frame;
    }
    // Counts all output pixels in every mode, however few tiles changed, so the rates compare
    // whole frames.
    state.SetItemsProcessed(state.iterations() * 1440 * 1080);
}
BENCHMARK(BM_PresentAt1080)->Arg(0)->Arg(1)->Arg(2)->Arg(3);

}  // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
