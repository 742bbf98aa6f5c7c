// Picture loading through SpriteLoadMemory on the headless screen: BMP, PNG and JPEG all reach
// it. Built twice, for a 32-bit and for a 16-bit screen. The input is the picture file itself;
// its length picks the load mode, so plain, system-memory, memory and texture sprites are all
// reached while a finding stays a plain picture file.
#include <cstddef>
#include <cstdint>

#include "display/screen.h"
#include "display/sprite.h"
#include "fuzz/guarded_input.h"
#include "imaging/image_decoder.h"
#include "platform/host/host.h"
#include "platform/win32/modules.h"
#include "runtime/memory.h"

constexpr uint64_t kFuzzPictureBudget = uint64_t{64} << 20;

#ifndef SCREEN_DEPTH
#define SCREEN_DEPTH 32
#endif

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    host::UseHeadless();
    PlatformRegisterStandardModules();
    ProgramHeapCreate();
    ObjectHeapCreate();
    ImageDecoderRegistryInit();
    JpegDecoderRegister();
    PngDecoderRegister();
    if (!ScreenInit() || !ScreenOpen(800, 600, SCREEN_DEPTH, "fuzz")) {
        __builtin_trap();
    }
    // A small budget: pictures that claim more are refused at their header, as the demo refuses
    // them beyond its own, so hostile claims are fuzzed instead of passed by.
    SpriteMemoryBudget.limit = kFuzzPictureBudget;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const int32_t modes[] = {kSpriteModePlain, kSpriteModeSystemMemory, kSpriteModeMemory,
                                    kSpriteModeTexture};
    const GuardedInput input(data, size);
    if (SpriteLoadMemory(1, input.data(), size, modes[size & 3], "fuzz")) {
        SpriteColorKey(1, 0, 0, 0);
        SpriteDraw(1, -5, -5);
        SpriteDraw(1, 790, 595);
    }
    SpriteFree(1);
    return 0;
}
