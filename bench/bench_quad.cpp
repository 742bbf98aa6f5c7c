// The software Direct3D device on one frame's quads: 23 turned, translucent squares of 41 to
// 60 pixels from a 64 by 64 texture with a black key, onto an 800 by 600 X8R8G8B8 surface.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "platform/d3d_memory_surface.h"
#include "platform/ddraw/ddraw.h"

namespace {

constexpr int kQuads = 23;

// A disc of colours on black, black being the key.
void PaintTexture(d3dtest::MemorySurface* texture) {
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 64; ++x) {
            const int dx = x - 32, dy = y - 32;
            const bool inside = dx * dx + dy * dy < 29 * 29;
            texture->SetPixel(x, y,
                              inside ? static_cast<uint32_t>(x * 4 << 16 | y * 4 << 8 | 0x80) : 0);
        }
    }
    DDCOLORKEY key = {0, 0};
    texture->SetColorKey(DDCKEY_SRCBLT, &key);
}

// Quad i of the frame: size 41 + i * 19 / 22, spread over the screen, turned by angle.
void MakeQuad(int i, double angle, RasterVertex vertices[4]) {
    const double size = 41 + i * 19 / 22;
    const double half = size / 2;
    const double x = 40 + (i * 149) % 720, y = 40 + (i * 97) % 520;
    const double radians = (angle + i * 17) * 0.0175;
    const double c = std::cos(radians), s = std::sin(radians);
    const double corners[4][2] = {{-half, -half}, {half, -half}, {-half, half}, {half, half}};
    for (int k = 0; k < 4; ++k) {
        vertices[k] =
            d3dtest::Vertex(static_cast<float>(x + corners[k][0] * c - corners[k][1] * s),
                            static_cast<float>(y + corners[k][0] * s + corners[k][1] * c),
                            static_cast<float>(k & 1), static_cast<float>(k >> 1), 0x50FFFFFF);
    }
}

void DrawFrames(benchmark::State& state, DWORD filter) {
    d3dtest::MemorySurface target(800, 600);
    target.Fill(0xFFFFFF);
    d3dtest::MemorySurface texture(64, 64);
    PaintTexture(&texture);
    IDirect3D7* direct3d = nullptr;
    Direct3DCreateSoftware(nullptr, &direct3d);
    IDirect3DDevice7* device = nullptr;
    if (direct3d->CreateDevice(IID_IDirect3DHALDevice, &target, &device) != D3D_OK) {
        state.SkipWithError("no device");
        direct3d->Release();
        return;
    }
    device->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_INVSRCALPHA);
    device->SetRenderState(D3DRENDERSTATE_COLORKEYENABLE, TRUE);
    // The quads are smaller than their texture: the minification filter is the one sampled.
    device->SetTextureStageState(0, D3DTSS_MINFILTER,
                                 filter == D3DTFG_LINEAR ? D3DTFN_LINEAR : D3DTFN_POINT);

    RasterVertex vertices[4];
    int frame = 0;
    for (auto _ : state) {
        device->BeginScene();
        for (int i = 0; i < kQuads; ++i) {
            MakeQuad(i, frame % 360, vertices);
            device->SetTextureStageState(0, D3DTSS_MAGFILTER, filter);
            device->SetTexture(0, &texture);
            device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
            device->DrawPrimitive(D3DPT_TRIANGLESTRIP, kRasterVertexFormat, vertices, 4, 0);
        }
        device->EndScene();
        ++frame;
        benchmark::DoNotOptimize(target.pixels.data());
    }
    // Time per iteration is the time for the frame's 23 quads.
    state.counters["quads"] = kQuads;
    device->SetTexture(0, nullptr);
    device->Release();
    direct3d->Release();
}

void BM_QuadsLinear(benchmark::State& state) {
    DrawFrames(state, D3DTFG_LINEAR);
}
void BM_QuadsPoint(benchmark::State& state) {
    DrawFrames(state, D3DTFG_POINT);
}

BENCHMARK(BM_QuadsLinear)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QuadsPoint)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
