// The module-music stand-in: seconds of music mixed per second of processor time (44100 Hz,
// 16-bit stereo, through the same render path as the mixing thread but without its pacing),
// and how soon a volume change is heard: the frames queued ahead of it in the output stream
// plus the frames until the ramp has reached the new level.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/module_fixture.h"
#include "platform/dsound/dsound.h"
#include "platform/midas/midas.h"
#include "platform/host/host.h"

namespace {

constexpr int kRate = 44100;
constexpr int kBlockFrames = 512;

// The demo's module when the assets were made, else the tests' square-wave song.
std::string ModulePath() {
    const std::string asset = std::string(SPRITE_SOURCE_DIR) + "/assets/ms.xm";
    if (std::filesystem::exists(asset))
        return asset;
    const std::string made =
        (std::filesystem::temp_directory_path() / "bench_mix_square.mod").string();
    const std::vector<uint8_t> bytes = MakeSquareWaveModule();
    std::ofstream(made, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return made;
}

// A fresh headless device and the library started on it, closed again at the end.
class Library {
  public:
    Library() {
        host::UseHeadless();
        if (DirectSoundCreate(nullptr, &object_, nullptr) != DS_OK)
            return;
        MIDASstartup();
        MIDASsetOption(MIDAS_OPTION_OUTPUTMODE, MIDAS_MODE_16BIT_STEREO);
        MIDASsetOption(MIDAS_OPTION_MIXRATE, kRate);
        MIDASsetOption(MIDAS_OPTION_DSOUND_OBJECT, reinterpret_cast<uintptr_t>(object_));
        ready_ = MIDASinit() != FALSE;
    }
    ~Library() {
        MIDASclose();
        if (object_ != nullptr)
            object_->Release();
    }
    bool Ready() const { return ready_; }
    DirectSoundStream* Stream() const { return DirectSoundStreamOf(object_); }

  private:
    IDirectSound* object_ = nullptr;
    bool ready_ = false;
};

void BM_MixModule(benchmark::State& state) {
    Library library;
    MIDASmodule module = MIDASloadModule(ModulePath().c_str());
    if (!library.Ready() || module == nullptr) {
        state.SkipWithError("the library or the module could not be started");
        return;
    }
    MIDASplayModule(module, TRUE);
    std::vector<int16_t> samples(kBlockFrames * 2);
    int64_t frames = 0;
    for (auto _ : state) {
        MIDASrender(samples.data(), kBlockFrames);
        benchmark::DoNotOptimize(samples.data());
        frames += kBlockFrames;
    }
    // A rate counter divides by the processor time of the run.
    state.counters["audio_s_per_cpu_s"] =
        benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MixModule)->Unit(benchmark::kMicrosecond);

// Frames after the change until the output stays at a quarter of a start at full volume.
int RampFrames(MIDASmodule module) {
    constexpr int kBefore = 4096;
    constexpr int kAfter = 8192;
    std::vector<int16_t> reference((kBefore + kAfter) * 2);
    MIDASmodulePlayHandle play = MIDASplayModule(module, TRUE);
    MIDASrender(reference.data(), kBefore + kAfter);
    MIDASstopModule(play);

    std::vector<int16_t> changed((kBefore + kAfter) * 2);
    play = MIDASplayModule(module, TRUE);
    MIDASrender(changed.data(), kBefore);
    MIDASsetMusicVolume(play, 16);
    MIDASrender(changed.data() + kBefore * 2, kAfter);
    MIDASstopModule(play);

    // The last frame that is still off a quarter of the reference by more than the rounding
    // of the two samples; clipped samples do not scale and are passed over.
    int reached = 0;
    for (int sample = kBefore * 2; sample < (kBefore + kAfter) * 2; ++sample) {
        if (std::abs(reference[sample]) >= 32767)
            continue;
        if (std::abs(changed[sample] - reference[sample] / 4.0) > 1.0) {
            reached = sample / 2 - kBefore + 1;
        }
    }
    return reached;
}

// The most the mixing thread keeps queued while a device pulls pullFrames at a time.
int QueuedAhead(DirectSoundStream* stream, int pullFrames) {
    int most = 0;
    for (int pull = 0; pull < 200; ++pull) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        // Long enough for the thread's refill after the previous pull.
        std::this_thread::sleep_for(std::chrono::milliseconds(8));
        while (stream->FramesQueued() < pullFrames && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        most = std::max(most, stream->FramesQueued());
        host::HeadlessAudioPull(pullFrames);
    }
    return most;
}

// Argument: the frames the device pulls at once (the SDL host asks for 1024).
void BM_VolumeChangeLatency(benchmark::State& state) {
    const int pullFrames = static_cast<int>(state.range(0));
    Library library;
    MIDASmodule module = MIDASloadModule(ModulePath().c_str());
    if (!library.Ready() || module == nullptr) {
        state.SkipWithError("the library or the module could not be started");
        return;
    }
    int ramp = 0;
    int queued = 0;
    for (auto _ : state) {
        ramp = RampFrames(module);
        MIDASplayModule(module, TRUE);
        MIDASstartBackgroundPlay(0);
        queued = QueuedAhead(library.Stream(), pullFrames);
        MIDASstopBackgroundPlay();
    }
    if (ramp >= 8192 - 1024) {
        state.SkipWithError("the output never settled at the new level");
        return;
    }
    state.counters["ramp_ms"] = ramp * 1000.0 / kRate;
    state.counters["queued_ms"] = queued * 1000.0 / kRate;
    state.counters["heard_ms"] = (queued + ramp) * 1000.0 / kRate;
}
BENCHMARK(BM_VolumeChangeLatency)
    ->Arg(512)
    ->Arg(1024)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
