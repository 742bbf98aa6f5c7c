// Controls of the module-music stand-in for tests.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

// While set, called on a module load's own thread just before the music library makes the
// player, so that a test can hold the load under way for as long as it needs; empty removes it.
void MidasSetPlayerMakingHook(std::function<void()> hook);

// How long the mixing thread started next waits for the device's request before it looks by
// itself; zero gives back the library's own choice.
void MidasSetMixerFallbackWait(std::chrono::microseconds wait);

// The frames that the mixer mixes at a time.
constexpr int kMidasBlockFrames = 256;

// What the mixing thread has done since it started: its returns from waiting, its passes that
// mixed (the first fill, then one per answered request), and the blocks of kMidasBlockFrames
// it mixed.
struct MidasMixerCounts {
    uint64_t wakeups;
    uint64_t refills;
    uint64_t blocks;
};
MidasMixerCounts MidasMixerCountsNow();
