// Module loading through the music-library stand-in, then a few seconds of playing: the input
// becomes a file (the library takes a file name) in memory, loaded, started in a loop, mixed
// through the same render path as the mixing thread, with a volume ramp on the way.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/dsound/dsound.h"
#include "platform/midas/midas.h"
#include "platform/host/host.h"

namespace {

constexpr int kRate = 44100;
constexpr int kBlockFrames = 4096;
// About three seconds.
constexpr int kBlocks = 3 * kRate / kBlockFrames;

int file = -1;
std::string fileName;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    host::UseHeadless();
    IDirectSound* object = nullptr;
    if (DirectSoundCreate(nullptr, &object, nullptr) != DS_OK || !MIDASstartup()) {
        __builtin_trap();
    }
    MIDASsetOption(MIDAS_OPTION_OUTPUTMODE, MIDAS_MODE_16BIT_STEREO);
    MIDASsetOption(MIDAS_OPTION_MIXRATE, kRate);
    MIDASsetOption(MIDAS_OPTION_FILTER_MODE, MIDAS_FILTER_NONE);
    MIDASsetOption(MIDAS_OPTION_DSOUND_OBJECT, reinterpret_cast<uintptr_t>(object));
    // A file that lives in memory only and goes with the process, whatever way it ends.
    file = memfd_create("fuzz_module", 0);
    if (!MIDASinit() || file < 0) {
        __builtin_trap();
    }
    fileName = "/proc/self/fd/" + std::to_string(file);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (ftruncate(file, 0) != 0 ||
        (size > 0 && pwrite(file, data, size, 0) != static_cast<ssize_t>(size))) {
        __builtin_trap();
    }
    MIDASmodule module = MIDASloadModule(fileName.c_str());
    if (module == nullptr) {
        return 0;
    }
    const MIDASmodulePlayHandle play = MIDASplayModule(module, TRUE);
    std::vector<int16_t> samples(kBlockFrames * 2);
    for (int block = 0; block < kBlocks; block++) {
        if (block == kBlocks / 2) {
            MIDASsetMusicVolume(play, 32);
        }
        MIDASrender(samples.data(), kBlockFrames);
    }
    MIDASstopModule(play);
    MIDASfreeModule(module);
    return 0;
}
