// One decoder through the registry's memory form; built once for PNG and once for JPEG.
// Besides the sanitizers' checks, the output contract is checked: each row gets exactly
// 3 × width bytes, and neither the rest of a row nor the spare row after the last is touched
// (the libraries' vector code is not instrumented, so only this catches its overruns).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/claimed_area.h"
#include "fuzz/guarded_input.h"
#include "imaging/image_decoder.h"

namespace {

constexpr uint8_t kUntouched = 0xA5;

void CheckUntouched(const std::vector<uint8_t>& pixels, size_t from, size_t to) {
    for (size_t i = from; i < to; i++) {
        if (pixels[i] != kUntouched) {
            __builtin_trap();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ImageDecoderRegistryInit();
#ifdef FUZZ_PNG
    PngDecoderRegister();
#else
    JpegDecoderRegister();
#endif
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (ClaimedArea(data, size) > kFuzzLargestArea) {
        return -1;
    }
    const GuardedInput input(data, size);
    if (!ImageDecoderProbe(nullptr, input.data(), size)) {
        return 0;
    }
    const size_t width = ImageDecoderWidth(), height = ImageDecoderHeight();
    if (width == 0 || height == 0 || width > kImageMaximumSide || height > kImageMaximumSide) {
        __builtin_trap();
    }
    const size_t used = width * 3;
    const size_t rowStep = width * 3 + (width & 3);
    std::vector<uint8_t> pixels(rowStep * (height + 1), kUntouched);
    ImageDecoderDecode(pixels.data(), static_cast<int32_t>(rowStep), 0);
    for (size_t row = 0; row < height; row++) {
        CheckUntouched(pixels, row * rowStep + used, (row + 1) * rowStep);
    }
    CheckUntouched(pixels, height * rowStep, pixels.size());
    return 0;
}
