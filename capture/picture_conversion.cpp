#include "capture/picture_conversion.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "capture/picture_conversion.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <cstddef>
#include <cstdint>

// Once, before the per-target code that uses them.
#ifndef CAPTURE_PICTURE_CONVERSION_CONSTANTS
#define CAPTURE_PICTURE_CONVERSION_CONSTANTS

namespace capture {
namespace conversion {

constexpr int kShift = 14;
constexpr int kOne = 1 << kShift;

// BT.709: luma 0.2126 R + 0.7152 G + 0.0722 B, scaled from 0..255 to the video range.
constexpr double kLumaScale = 219.0 / 255.0;
constexpr double kChromaScale = 224.0 / 255.0;

// The cast cuts towards zero, so half is added away from zero to round negative weights properly
// too.
constexpr int Fixed(double value) {
    return static_cast<int>(value * kOne + (value < 0 ? -0.5 : 0.5));
}

constexpr int kYR = Fixed(0.2126 * kLumaScale);
constexpr int kYG = Fixed(0.7152 * kLumaScale);
constexpr int kYB = Fixed(0.0722 * kLumaScale);
// Cb = (B - Y) / 1.8556, Cr = (R - Y) / 1.5748.
constexpr int kUR = Fixed(-0.2126 / 1.8556 * kChromaScale);
constexpr int kUG = Fixed(-0.7152 / 1.8556 * kChromaScale);
// Blue's own weight in Cb is (1 - 0.0722) / 1.8556 = 0.5. The three rounded weights, -1649, -5547
// and 7196, add up to 0, so grey gives exactly 128.
constexpr int kUB = Fixed(0.5 * kChromaScale);
constexpr int kVR = Fixed(0.5 * kChromaScale);
constexpr int kVG = Fixed(-0.7152 / 1.5748 * kChromaScale);
constexpr int kVB = Fixed(-0.0722 / 1.5748 * kChromaScale);
// Adds the black level of 16 and half a unit for rounding. White gives (14071 * 255 + 270336) >>
// 14 = 235.
constexpr int kLumaOffset = (16 << kShift) + kOne / 2;
// The chroma sums cover four pixels.
constexpr int kChromaOffset = (128 << (kShift + 2)) + (kOne << 1);

// Two coefficients as the 16-bit lanes of one 32-bit lane, the first in the low half.
constexpr uint32_t Pair(int low, int high) {
    return static_cast<uint32_t>(static_cast<uint16_t>(low)) |
           static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16;
}

}  // namespace conversion
}  // namespace capture

#endif

// ---- A pair of rows, several pixels at a time, for every Highway target ---------------------

HWY_BEFORE_NAMESPACE();
namespace capture {
namespace HWY_NAMESPACE {

#if HWY_TARGET == HWY_SCALAR

int ConvertRowPairWide(const uint32_t*, const uint32_t*, int, uint8_t*, uint8_t*, uint8_t*,
                       uint8_t*) {
    return 0;
}

#else

namespace hn = hwy::HWY_NAMESPACE;
using namespace conversion;

using Pixels = hn::ScalableTag<uint32_t>;
using Words = hn::Repartition<int16_t, Pixels>;
using UnsignedWords = hn::RebindToUnsigned<Words>;
using Sums = hn::Repartition<int32_t, Words>;
using Bytes = hn::Rebind<uint8_t, Sums>;

// Each pixel's blue and red, and its green and unused byte, as 16-bit lanes in that order.
HWY_INLINE void SplitBytes(hn::Vec<Pixels> pixels, hn::Vec<UnsignedWords>* blueRed,
                           hn::Vec<UnsignedWords>* greenUnused) {
    const UnsignedWords dw;
    const auto words = hn::BitCast(dw, pixels);
    *blueRed = hn::And(words, hn::Set(dw, 0x00FF));
    *greenUnused = hn::ShiftRight<8>(words);
}

// Pairs of 16-bit lanes multiplied by pairs of coefficients and summed, one 32-bit lane each;
// the integer sums of the scalar formulas.
HWY_INLINE hn::Vec<Sums> Weigh(hn::Vec<UnsignedWords> first, uint32_t firstWeights,
                               hn::Vec<UnsignedWords> second, uint32_t secondWeights,
                               uint32_t oddFirstWeights, uint32_t oddSecondWeights) {
    const Words dw;
    const Sums ds;
    const hn::Repartition<uint64_t, Pixels> dl;
    const auto weights = [&](uint32_t even, uint32_t odd) {
        return hn::BitCast(dw, hn::Set(dl, uint64_t{odd} << 32 | even));
    };
    auto upper = hn::Zero(ds);
    auto sum = hn::ReorderWidenMulAccumulate(
        ds, hn::BitCast(dw, first), weights(firstWeights, oddFirstWeights), hn::Zero(ds), upper);
    sum = hn::ReorderWidenMulAccumulate(ds, hn::BitCast(dw, second),
                                        weights(secondWeights, oddSecondWeights), sum, upper);
    return hn::RearrangeToOddPlusEven(sum, upper);
}

HWY_INLINE hn::Vec<Bytes> Luma(hn::Vec<Pixels> pixels) {
    const Sums ds;
    hn::Vec<UnsignedWords> blueRed, greenUnused;
    SplitBytes(pixels, &blueRed, &greenUnused);
    const uint32_t blueRedWeights = Pair(kYB, kYR);
    const uint32_t greenWeights = Pair(kYG, 0);
    const auto sum =
        Weigh(blueRed, blueRedWeights, greenUnused, greenWeights, blueRedWeights, greenWeights);
    return hn::DemoteTo(Bytes(), hn::ShiftRight<kShift>(hn::Add(sum, hn::Set(ds, kLumaOffset))));
}

// The chroma of the 2x2 blocks of two rows' pixels: blue's in the even 32-bit lanes, red's in
// the odd ones.
HWY_INLINE hn::Vec<Sums> Chroma(hn::Vec<Pixels> top, hn::Vec<Pixels> bottom) {
    const Pixels dp;
    const Sums ds;
    hn::Vec<UnsignedWords> topBlueRed, topGreen, bottomBlueRed, bottomGreen;
    SplitBytes(top, &topBlueRed, &topGreen);
    SplitBytes(bottom, &bottomBlueRed, &bottomGreen);
    // The column sums, then each added to its neighbour's, so that both pixels of a block hold
    // the block's sums (at most 1020: no carry between the 16-bit halves).
    const auto both = [&](hn::Vec<UnsignedWords> upper, hn::Vec<UnsignedWords> lower) {
        const auto columns = hn::BitCast(dp, hn::Add(upper, lower));
        return hn::BitCast(UnsignedWords(), hn::Add(columns, hn::Shuffle2301(columns)));
    };
    const auto sum = Weigh(both(topBlueRed, bottomBlueRed), Pair(kUB, kUR),
                           both(topGreen, bottomGreen), Pair(kUG, 0), Pair(kVB, kVR), Pair(kVG, 0));
    return hn::ShiftRight<kShift + 2>(hn::Add(sum, hn::Set(ds, kChromaOffset)));
}

// Converts the pixels of a row pair while two whole vectors of them remain; returns the pixels
// done, an even number.
int ConvertRowPairWide(const uint32_t* top, const uint32_t* bottom, int width, uint8_t* lumaTop,
                       uint8_t* lumaBottom, uint8_t* blue, uint8_t* red) {
    const Pixels dp;
    const Sums ds;
    const Bytes db;
    const int lanes = static_cast<int>(hn::Lanes(dp));
    int x = 0;
    for (; x + 2 * lanes <= width; x += 2 * lanes) {
        const auto top0 = hn::LoadU(dp, top + x);
        const auto top1 = hn::LoadU(dp, top + x + lanes);
        const auto bottom0 = hn::LoadU(dp, bottom + x);
        const auto bottom1 = hn::LoadU(dp, bottom + x + lanes);
        hn::StoreU(Luma(top0), db, lumaTop + x);
        hn::StoreU(Luma(top1), db, lumaTop + x + lanes);
        hn::StoreU(Luma(bottom0), db, lumaBottom + x);
        hn::StoreU(Luma(bottom1), db, lumaBottom + x + lanes);
        const auto chroma0 = Chroma(top0, bottom0);
        const auto chroma1 = Chroma(top1, bottom1);
        hn::StoreU(hn::DemoteTo(db, hn::ConcatEven(ds, chroma1, chroma0)), db, blue + x / 2);
        hn::StoreU(hn::DemoteTo(db, hn::ConcatOdd(ds, chroma1, chroma0)), db, red + x / 2);
    }
    return x;
}

#endif

}  // namespace HWY_NAMESPACE
}  // namespace capture
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace capture {

HWY_EXPORT(ConvertRowPairWide);

namespace {

using namespace conversion;

inline uint8_t Luma(uint32_t pixel) {
    const int r = static_cast<int>((pixel >> 16) & 0xFF);
    const int g = static_cast<int>((pixel >> 8) & 0xFF);
    const int b = static_cast<int>(pixel & 0xFF);
    return static_cast<uint8_t>((kYR * r + kYG * g + kYB * b + kLumaOffset) >> kShift);
}

}  // namespace

void ConvertToYuv420(const uint32_t* pixels, int pitchBytes, int width, int height,
                     const PlanarPicture& out) {
    const int pitch = pitchBytes / 4;
    for (int y = 0; y < height; y += 2) {
        const uint32_t* top = pixels + static_cast<ptrdiff_t>(y) * pitch;
        const uint32_t* bottom = top + pitch;
        uint8_t* lumaTop = out.luma + static_cast<ptrdiff_t>(y) * out.lumaPitch;
        uint8_t* lumaBottom = lumaTop + out.lumaPitch;
        uint8_t* blue = out.blue + static_cast<ptrdiff_t>(y / 2) * out.bluePitch;
        uint8_t* red = out.red + static_cast<ptrdiff_t>(y / 2) * out.redPitch;
        // The vectors leave the row's end, and all of a row on the scalar reference.
        const int done = HWY_DYNAMIC_DISPATCH(ConvertRowPairWide)(top, bottom, width, lumaTop,
                                                                  lumaBottom, blue, red);
        for (int x = done; x < width; ++x) {
            lumaTop[x] = Luma(top[x]);
            lumaBottom[x] = Luma(bottom[x]);
        }
        for (int x = done / 2; x < width / 2; ++x) {
            const uint32_t a = top[2 * x];
            const uint32_t b = top[2 * x + 1];
            const uint32_t c = bottom[2 * x];
            const uint32_t d = bottom[2 * x + 1];
            const int r = static_cast<int>(((a >> 16) & 0xFF) + ((b >> 16) & 0xFF) +
                                           ((c >> 16) & 0xFF) + ((d >> 16) & 0xFF));
            const int g = static_cast<int>(((a >> 8) & 0xFF) + ((b >> 8) & 0xFF) +
                                           ((c >> 8) & 0xFF) + ((d >> 8) & 0xFF));
            const int bl = static_cast<int>((a & 0xFF) + (b & 0xFF) + (c & 0xFF) + (d & 0xFF));
            blue[x] = static_cast<uint8_t>((kUR * r + kUG * g + kUB * bl + kChromaOffset) >>
                                           (kShift + 2));
            red[x] = static_cast<uint8_t>((kVR * r + kVG * g + kVB * bl + kChromaOffset) >>
                                          (kShift + 2));
        }
    }
}

}  // namespace capture

#endif
