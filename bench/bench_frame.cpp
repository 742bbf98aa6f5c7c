// One whole frame of the demo on the headless screen with the shipped data, against the floor:
// the same bytes moved by memset and memcpy alone.
//
// bench_frame --frames=N skips the benchmarks and runs the start-up and N frames, for counting
// instructions: valgrind --tool=callgrind bench_frame --frames=N, minus a run with N = 0.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "demo/scene.h"
#include "frame_floor.h"
#include "demo_setup.h"
#include "display/quad_sprite.h"
#include "display/sprite.h"
#include "platform/vector/vector_target.h"
#include "ratio_reporter.h"

namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 600;
constexpr int kQuads = 23;

// Every picture and quad of the demo is there; a missing file would make the frame cheaper.
bool DemoComplete() {
    for (ObjectId number = 1; number <= 25; ++number) {
        if (SpriteTable.Find(number) == nullptr) {
            return false;
        }
    }
    for (ObjectId number = 0; number < kQuads; ++number) {
        if (QuadSpriteTable.Find(number) == nullptr) {
            return false;
        }
    }
    return true;
}

// By then the falling sprites have spread from their start above the screen over all of it,
// and every frame has about as many quads to draw as any later one.
constexpr int kSettlingFrames = 1000;

bool started = false;

bool StartOnce() {
    if (!started) {
        // Without the music no thread mixes alongside; the frame still makes its volume calls.
        started = DemoStartUpHeadless({.audio = false}) && DemoComplete();
    }
    return started;
}

// The frame loop's own calls: volume, gamma fade, clear, two sprites, 23 quads with their
// resize, turn and draw, the update, the flip with its presentation, the keyboard poll.
void BM_Frame(benchmark::State& state) {
    if (!StartOnce()) {
        state.SkipWithError("the demo did not start with all of its data");
        return;
    }
    static bool settled = false;
    if (!settled) {
        for (int frame = 0; frame < kSettlingFrames; ++frame) {
            SceneFrame();
        }
        settled = true;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(SceneFrame());
    }
    state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight * 4);
    state.SetLabel(simd::VectorTargetName(simd::VectorTargetInUse()));
}
BENCHMARK(BM_Frame)->Unit(benchmark::kMicrosecond);

// The bytes of one frame moved with memset and memcpy.
void BM_Floor(benchmark::State& state) {
    FrameFloor floor;
    for (auto _ : state) {
        benchmark::DoNotOptimize(floor.Run());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(FrameFloor::kScreenBytes));
}
BENCHMARK(BM_Floor)->Unit(benchmark::kMicrosecond);

// Start-up and a number of frames, without the benchmark library's own work.
int RunFrames(long frames) {
    if (!StartOnce()) {
        std::fputs("the demo did not start with all of its data\n", stderr);
        return 1;
    }
    for (long i = 0; i < frames; ++i) {
        SceneFrame();
    }
    DemoTearDown();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--frames=", 9) == 0) {
            char* end = nullptr;
            const long frames = std::strtol(argv[i] + 9, &end, 10);
            if (end == argv[i] + 9 || *end != '\0' || frames < 0) {
                std::fputs("usage: bench_frame --frames=N\n", stderr);
                return 2;
            }
            return RunFrames(frames);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double ratio = reporter.Ratio("BM_Frame", "BM_Floor");
    if (ratio > 0) {
        char line[64];
        std::snprintf(line, sizeof line, "\nFrame / Floor, CPU time: %.2f\n", ratio);
        reporter.Print(line);
    }
    benchmark::Shutdown();
    if (started) {
        DemoTearDown();
    }
    return 0;
}
