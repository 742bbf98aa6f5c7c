// The demo's real frame loop on the headless host, run for many frames while the window loses
// and regains the focus, with what shows that every lost display was repaired and how much
// memory the process holds. Shared by soak_test and the soak program (tools/soak).
#pragma once

#include <cstdint>

// AddressSanitizer keeps freed blocks in its quarantine, so the resident size grows with every
// reload there; its leak checker at exit takes the place of the comparison.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSoakResidentSizeComparable = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSoakResidentSizeComparable = false;
#else
constexpr bool kSoakResidentSizeComparable = true;
#endif
#else
constexpr bool kSoakResidentSizeComparable = true;
#endif

struct SoakOptions {
    // The folder of the demo's data files.
    const char* folder = nullptr;
    int64_t frames = 3000;
    // A focus loss starts in the middle of every focusPeriod frames and lasts lostFrames frames,
    // fewer than half a period.
    int64_t focusPeriod = 300;
    int64_t lostFrames = 20;
    // Resident size is first taken after this many frames.
    int64_t warmUpFrames = 1000;
    // Lets the headless audio device drain the music at real-time pace, as in a whole
    // SPRITE_HEADLESS=1 process.
    bool drainAudio = true;
};

struct SoakResult {
    bool started = false;
    int64_t frames = 0;
    uint64_t presented = 0;
    int64_t focusCycles = 0;
    // Cycles after which sprites 1 and 2, overwritten before the loss, held their files'
    // pixels again.
    int64_t repairs = 0;
    // Cycles after which texture sprite 3, overwritten the same way, was left as it was.
    int64_t texturesKept = 0;
    // Resident and peak resident size in KiB, after the warm-up and at the end of the frames.
    int64_t residentWarmKiB = 0;
    int64_t residentEndKiB = 0;
    int64_t peakWarmKiB = 0;
    int64_t peakEndKiB = 0;
    double seconds = 0;
};

// Starts the demo as DemoMain does, runs the frames without a frame limit and tears the runtime
// down again without ending the process. Once per process: the start-up leaves its window.
SoakResult SoakRun(const SoakOptions& options);
