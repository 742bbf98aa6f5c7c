// The mixer: every playing module through libopenmpt into one block, converted to the device's
// rate, kept queued in the device's stream by a thread raised above the rest that the device's
// pulls wake (or, in a web page, inside the device's pulls).
#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>

#include "platform/midas/library.h"
#include "platform/os/os.h"

namespace midas {

namespace {

// Adds frames frames of every playing module at the mix rate to mix, which is zeroed first.
void MixPlays(Library& library, float* mix, int frames) {
    std::fill(mix, mix + frames * kChannels, 0.0f);
    float* output = library.playOutput.data();
    for (const std::unique_ptr<Play>& play : library.plays) {
        if (play->ended)
            continue;
        const int rendered = static_cast<int>(openmpt_module_read_interleaved_float_stereo(
            play->player, library.mixingRate, static_cast<size_t>(frames), output));
        if (rendered < frames)
            play->ended = true;
        for (int frame = 0; frame < rendered; ++frame) {
            if (play->rampFramesLeft > 0) {
                play->gain += play->rampStep;
                if (--play->rampFramesLeft == 0)
                    play->gain = play->targetGain;
            }
            mix[frame * 2] += output[frame * 2] * play->gain;
            mix[frame * 2 + 1] += output[frame * 2 + 1] * play->gain;
        }
    }
}

int16_t ToSample(float value) {
    const float scaled = std::clamp(value * 32767.0f, -32768.0f, 32767.0f);
    return static_cast<int16_t>(std::lrint(scaled));
}

// Keeps kQueuedFrames, and at least one device pull more than the device takes at once. Every
// pull leaves less than that, so each one wakes the thread to mix what it took.
void MixerLoop(Library& library) {
    os::RaiseThreadPriority();
    DirectSoundStream& stream = *library.stream;
    std::vector<int16_t> block(kBlockFrames * kChannels);
    while (!library.stopRequested.load(std::memory_order_acquire)) {
        const int depth = std::min(stream.Capacity() - kBlockFrames,
                                   std::max(stream.FramesPerPull() + kBlockFrames, kQueuedFrames));
        // Before the fill: a pull meanwhile then wakes the wait at once.
        stream.SetRefillListener(&library.refill, depth);
        bool mixed = false;
        while (stream.FramesQueued() < depth) {
            {
                std::lock_guard<InheritingMutex> hold(library.lock);
                MixBlock(library, block.data(), kBlockFrames);
            }
            // Counted before the write, so that whoever sees the frames sees the counts.
            if (!mixed)
                library.refills.fetch_add(1, std::memory_order_relaxed);
            mixed = true;
            library.blocks.fetch_add(1, std::memory_order_relaxed);
            stream.Write(block.data(), kBlockFrames);
        }
        library.refill.Wait(library.fallbackWait);
        library.wakeups.fetch_add(1, std::memory_order_relaxed);
    }
    stream.SetRefillListener(nullptr, 0);
}

// Keeps what the pull takes queued, mixed in blocks as the thread would.
class PullMixer final : public DirectSoundPullProducer {
  public:
    explicit PullMixer(Library& library) : library_(library), block_(kBlockFrames * kChannels) {}

    void ProduceFor(int frames) override {
        DirectSoundStream& stream = *library_.stream;
        const int depth = std::min(stream.Capacity() - kBlockFrames, frames);
        while (stream.FramesQueued() < depth) {
            {
                std::lock_guard<InheritingMutex> hold(library_.lock);
                MixBlock(library_, block_.data(), kBlockFrames);
            }
            stream.Write(block_.data(), kBlockFrames);
        }
    }

  private:
    Library& library_;
    std::vector<int16_t> block_;
};

}  // namespace

void MixBlock(Library& library, int16_t* samples, int frames) {
    float* mix = library.mix.data();
    const int deviceRate = library.stream->Rate();
    if (library.mixingRate == deviceRate) {
        MixPlays(library, mix, frames);
        for (int sample = 0; sample < frames * kChannels; ++sample) {
            samples[sample] = ToSample(mix[sample]);
        }
        return;
    }
    RateConverter& converter = library.converter;
    const double step = static_cast<double>(library.mixingRate) / deviceRate;
    for (int frame = 0; frame < frames; ++frame) {
        auto index = static_cast<int>(converter.position);
        if (index + 1 >= converter.sourceFrames) {
            // Keep the frames still needed, then mix another block behind them.
            const int kept = std::max(0, converter.sourceFrames - index);
            converter.source.erase(converter.source.begin(),
                                   converter.source.begin() + (converter.sourceFrames - kept) * 2);
            converter.position -= converter.sourceFrames - kept;
            converter.sourceFrames = kept;
            index = static_cast<int>(converter.position);
            converter.source.resize(static_cast<size_t>(kept + kBlockFrames) * kChannels);
            MixPlays(library, converter.source.data() + kept * kChannels, kBlockFrames);
            converter.sourceFrames += kBlockFrames;
        }
        const auto fraction = static_cast<float>(converter.position - index);
        for (int channel = 0; channel < kChannels; ++channel) {
            const float from = converter.source[index * 2 + channel];
            const float to = converter.source[(index + 1) * 2 + channel];
            samples[frame * 2 + channel] = ToSample(from + (to - from) * fraction);
        }
        converter.position += step;
    }
}

bool StartMixer(Library& library, DWORD pollRate) {
    if (library.mixOnPulls) {
        // The library is one and never goes, and so is its mixer.
        static PullMixer pullMixer(library);
        library.stream->SetPullProducer(&pullMixer);
        library.pulling = true;
        return true;
    }
    // pollRate is in polls per second; 0 asks for the default.
    library.fallbackWait = kLongestFallbackWait;
    if (pollRate != 0) {
        library.fallbackWait = std::clamp(std::chrono::microseconds(1000000 / pollRate),
                                          kShortestFallbackWait, kLongestFallbackWait);
    }
    if (library.fallbackWaitForTests.count() > 0)
        library.fallbackWait = library.fallbackWaitForTests;
    // A pull that came as the last thread ended may have left a request behind.
    while (library.refill.Wait(std::chrono::microseconds(0))) {
    }
    library.wakeups = 0;
    library.refills = 0;
    library.blocks = 0;
    library.stopRequested = false;
    // A limit on threads (ulimit -u, a container's pids limit) fails the start, as a sound
    // library without its player thread would.
    try {
        library.mixer = std::thread(MixerLoop, std::ref(library));
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

bool MixerRunning(const Library& library) {
    return library.mixer.joinable() || library.pulling;
}

void StopMixer(Library& library) {
    if (library.pulling) {
        library.stream->SetPullProducer(nullptr);
        library.pulling = false;
        library.stream->Finish();
        return;
    }
    if (!library.mixer.joinable())
        return;
    library.stopRequested.store(true, std::memory_order_release);
    library.refill.RefillWanted();
    library.mixer.join();
    library.stream->Finish();
}

}  // namespace midas

void MidasSetMixerFallbackWait(std::chrono::microseconds wait) {
    midas::State().fallbackWaitForTests = wait;
}

MidasMixerCounts MidasMixerCountsNow() {
    const midas::Library& library = midas::State();
    return {library.wakeups.load(), library.refills.load(), library.blocks.load()};
}
