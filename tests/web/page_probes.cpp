// What the page's test build adds for its checks: counts of frames and their cost, and what the
// sound just mixed holds (its loudness and its pitch). Built only into the test page.
#include <emscripten.h>

#include <cmath>
#include <cstdint>

#include "platform/host/page_probes.h"

namespace {

constexpr int kTimedFrames = 100;
double frameTimes[kTimedFrames] = {};
unsigned long long framesRun = 0;

double soundFrames = 0;
double soundLevel = 0;
double soundPitch = 0;

void FrameTimed(double milliseconds) {
    frameTimes[framesRun % kTimedFrames] = milliseconds;
    ++framesRun;
}

// A steady tone's period: the left channel's rises through zero, placed between samples.
void SoundMixed(const int16_t* samples, int frames) {
    double sum = 0;
    int rises = 0;
    double firstRise = 0;
    double lastRise = 0;
    for (int n = 0; n < frames; ++n) {
        const double left = samples[2 * n];
        const double right = samples[2 * n + 1];
        sum += left * left + right * right;
        const double before = n > 0 ? samples[2 * (n - 1)] : 0.0;
        if (n > 0 && before < 0 && left >= 0) {
            const double at = n - 1 + (-before) / (left - before);
            if (rises == 0)
                firstRise = at;
            lastRise = at;
            ++rises;
        }
    }
    soundLevel = frames > 0 ? std::sqrt(sum / (frames * 2)) : 0.0;
    soundPitch = rises > 1 ? (rises - 1) / (lastRise - firstRise) : 0.0;
    soundFrames += frames;
}

struct Install {
    Install() {
        page_probes::frameTimed = &FrameTimed;
        page_probes::soundMixed = &SoundMixed;
    }
} install;

}  // namespace

extern "C" {
EMSCRIPTEN_KEEPALIVE double sprite_web_frames() {
    return static_cast<double>(framesRun);
}
// The mean of the last frames' own time, without the wait for the next animation frame.
EMSCRIPTEN_KEEPALIVE double sprite_web_frame_ms() {
    const unsigned long long counted = framesRun < kTimedFrames ? framesRun : kTimedFrames;
    double sum = 0;
    for (unsigned long long n = 0; n < counted; ++n)
        sum += frameTimes[n];
    return counted != 0 ? sum / static_cast<double>(counted) : 0.0;
}
EMSCRIPTEN_KEEPALIVE double sprite_web_audio_frames() {
    return soundFrames;
}
EMSCRIPTEN_KEEPALIVE double sprite_web_audio_level() {
    return soundLevel;
}
// The last block's pitch in Hz at the given rate, if it held one steady tone.
EMSCRIPTEN_KEEPALIVE double sprite_web_audio_pitch(double rate) {
    return soundPitch * rate;
}
}
