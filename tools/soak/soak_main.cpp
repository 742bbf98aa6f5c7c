// Runs the demo's frame loop headless for many frames while the window loses and regains the
// focus, and reports the repairs, the resident size and the time taken.
//
//   soak [frames, default 100000] [focus period, default 300] [frames without focus, default 20]
//
// Exits with 1 when a lost display was not repaired, a texture was reloaded, or the resident
// size grew by more than 8 MiB after the warm-up of 1000 frames.
#include <cstdio>
#include <cstdlib>

#include "demo/soak_fixture.h"

namespace {

bool ReadCount(const char* text, int64_t* value) {
    char* end = nullptr;
    const long long parsed = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || parsed <= 0)
        return false;
    *value = parsed;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    SoakOptions options;
    options.folder = SPRITE_SOURCE_DIR "/assets";
    options.frames = 100000;
    int64_t* counts[] = {&options.frames, &options.focusPeriod, &options.lostFrames};
    for (int i = 1; i < argc; ++i) {
        if (i > 3 || !ReadCount(argv[i], counts[i - 1])) {
            std::fprintf(stderr, "usage: %s [frames] [focus period] [frames without focus]\n",
                         argv[0]);
            return 2;
        }
    }
    options.warmUpFrames = options.frames < 1000 ? options.frames : 1000;

    const SoakResult result = SoakRun(options);
    if (!result.started) {
        std::fprintf(stderr,
                     "the demo did not start (data in %s, period above twice the "
                     "frames without focus)\n",
                     options.folder);
        return 1;
    }
    const int64_t growth = result.residentEndKiB - result.residentWarmKiB;
    std::printf("frames          %lld (%llu presented)\n", static_cast<long long>(result.frames),
                static_cast<unsigned long long>(result.presented));
    std::printf("focus cycles    %lld\n", static_cast<long long>(result.focusCycles));
    std::printf("repairs         %lld (plain sprites back from their files)\n",
                static_cast<long long>(result.repairs));
    std::printf("textures kept   %lld\n", static_cast<long long>(result.texturesKept));
    std::printf("resident KiB    %lld after %lld frames, %lld at the end (%+lld)\n",
                static_cast<long long>(result.residentWarmKiB),
                static_cast<long long>(options.warmUpFrames),
                static_cast<long long>(result.residentEndKiB), static_cast<long long>(growth));
    std::printf("peak KiB        %lld after %lld frames, %lld at the end\n",
                static_cast<long long>(result.peakWarmKiB),
                static_cast<long long>(options.warmUpFrames),
                static_cast<long long>(result.peakEndKiB));
    std::printf("wall time       %.1f s (%.0f frames/s)\n", result.seconds,
                static_cast<double>(result.frames) / result.seconds);
    const bool repaired =
        result.repairs == result.focusCycles && result.texturesKept == result.focusCycles;
    const bool flat = !kSoakResidentSizeComparable || growth <= 8 * 1024;
    if (!kSoakResidentSizeComparable)
        std::printf("(resident size not judged: AddressSanitizer keeps freed memory)\n");
    return repaired && flat ? 0 : 1;
}
