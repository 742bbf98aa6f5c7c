// The quad sprites' rows, a vector of pixels at a time: written once with Highway's portable
// operations, compiled for every target by foreach_target.h and chosen at run time. The pixels
// are exactly those of the scalar span (DrawTranslucentTextureSpan).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "platform/ddraw/direct3d_rasteriser_rows.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <cstring>

#include "platform/ddraw/direct3d_rasteriser_span.h"

HWY_BEFORE_NAMESPACE();
namespace raster {
namespace HWY_NAMESPACE {

#if HWY_TARGET == HWY_SCALAR

// One lane is what the scalar span does already.
RowFunction TranslucentRow(bool) {
    return nullptr;
}

#else

namespace hn = hwy::HWY_NAMESPACE;

// Positions and texel indices.
using D = hn::ScalableTag<int32_t>;
using V = hn::Vec<D>;
// Texels and pixels, 0x00RRGGBB.
using DU = hn::RebindToUnsigned<D>;
using VU = hn::Vec<DU>;
using MU = hn::Mask<DU>;

constexpr int64_t kRemainderMask = (int64_t{1} << 24) - 1;

// Whether masked loads and stores leave the lanes outside the mask untouched, here where
// Highway maps them to the processor's own; elsewhere the row's ends go through a copy.
#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
constexpr bool kMaskedMemory = true;
#else
constexpr bool kMaskedMemory = false;
#endif
// AVX2's masked store is slow enough that whole groups are cheaper stored whole, the lanes not
// drawn written back as they were.
#if HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
constexpr bool kFastMaskedStore = true;
#else
constexpr bool kFastMaskedStore = false;
#endif

// Texel positions along a span in 32-bit lanes: P is the position in 1/256 texel (u >> 24, the
// texel and the sampler's 8-bit fraction), R the 24 bits below it. Stepping R and carrying into
// P gives every pixel exactly the value of the 64-bit sum. Lane j starts at start + j x step:
// (P, R) of start plus j times (P, R) of step, the carries out of R added to P.
HWY_INLINE void LanePositionsFrom(int64_t start, int64_t step, V& position, V& remainder,
                                  V& positionStep, V& remainderStep) {
    const D d;
    const V lanes = hn::Iota(d, 0);
    const V low = hn::Add(hn::Set(d, static_cast<int32_t>(start & kRemainderMask)),
                          hn::Mul(lanes, hn::Set(d, static_cast<int32_t>(step & kRemainderMask))));
    position = hn::Add(hn::Add(hn::Set(d, static_cast<int32_t>(start >> 24)),
                               hn::Mul(lanes, hn::Set(d, static_cast<int32_t>(step >> 24)))),
                       hn::ShiftRight<24>(low));
    remainder = hn::And(low, hn::Set(d, static_cast<int32_t>(kRemainderMask)));
    const int64_t groupStep = step * static_cast<int64_t>(hn::Lanes(d));
    positionStep = hn::Set(d, static_cast<int32_t>(groupStep >> 24));
    remainderStep = hn::Set(d, static_cast<int32_t>(groupStep & kRemainderMask));
}

HWY_INLINE void LanePositionsAdvance(V& position, V& remainder, V positionStep, V remainderStep) {
    const D d;
    const V sum = hn::Add(remainder, remainderStep);
    remainder = hn::And(sum, hn::Set(d, static_cast<int32_t>(kRemainderMask)));
    position = hn::Add(position, hn::Add(positionStep, hn::ShiftRight<24>(sum)));
}

HWY_INLINE V ClampLanes(V value, V last) {
    return hn::Min(hn::Max(value, hn::Zero(D())), last);
}

// A pixel's channels in 16-bit lanes, two to a pixel: blue and red, or green alone.
HWY_INLINE VU BlueRed(VU pixels) {
    return hn::And(pixels, hn::Set(DU(), 0x00FF00FFu));
}
HWY_INLINE VU Green(VU pixels) {
    return hn::And(hn::ShiftRight<8>(pixels), hn::Set(DU(), 0x000000FFu));
}
HWY_INLINE VU FromChannels(VU blueRed, VU green) {
    return hn::Or(blueRed, hn::ShiftLeft<8>(green));
}

// Lerp per 16-bit channel, weight holding 128 x fraction: a + ((b - a) x fraction + 128) / 256
// rounded down is exactly (a x (256 - fraction) + b x fraction + 128) / 256, and the rounding
// fixed-point multiply computes ((b - a) x 128 x fraction + 2^14) / 2^15 with nothing lost.
HWY_INLINE VU LerpChannels(VU a, VU b, VU weight) {
    const hn::Repartition<int16_t, DU> d16;
    const auto a16 = hn::BitCast(d16, a);
    const auto step =
        hn::MulFixedPoint15(hn::Sub(hn::BitCast(d16, b), a16), hn::BitCast(d16, weight));
    return hn::BitCast(DU(), hn::Add(a16, step));
}

// (source x alpha + destination x (255 - alpha) + 128) = t, then (t + t / 256) / 256 per 16-bit
// channel, as BlendSourceAlpha does.
HWY_INLINE VU BlendChannels(VU source, VU destination, uint16_t alpha) {
    const hn::Repartition<uint16_t, DU> d16;
    const auto sum = hn::Add(hn::Add(hn::Mul(hn::BitCast(d16, source), hn::Set(d16, alpha)),
                                     hn::Mul(hn::BitCast(d16, destination),
                                             hn::Set(d16, static_cast<uint16_t>(255 - alpha)))),
                             hn::Set(d16, uint16_t{128}));
    return hn::BitCast(DU(), hn::ShiftRight<8>(hn::Add(sum, hn::ShiftRight<8>(sum))));
}

HWY_INLINE VU Blend(VU source, VU destination, uint16_t alpha) {
    return FromChannels(BlendChannels(BlueRed(source), BlueRed(destination), alpha),
                        BlendChannels(Green(source), Green(destination), alpha));
}

// The texels at columns c and c + 1 of each lane's row, offsets = row + c: both in one 8-byte
// element, so that half as many elements are gathered.
HWY_INLINE void LoadTexelPairs(const uint32_t* texels, V offsets, VU& left, VU& right) {
    const DU du;
    const hn::Half<D> half;
    const hn::Rebind<int64_t, decltype(half)> wide;
    const hn::Rebind<uint64_t, decltype(half)> wideUnsigned;
    const auto* pairs = reinterpret_cast<const uint64_t*>(texels);
    const V bytes = hn::ShiftLeft<2>(offsets);
    const auto lower =
        hn::GatherOffset(wideUnsigned, pairs, hn::PromoteTo(wide, hn::LowerHalf(half, bytes)));
    const auto upper =
        hn::GatherOffset(wideUnsigned, pairs, hn::PromoteTo(wide, hn::UpperHalf(half, bytes)));
    left = hn::ConcatEven(du, hn::BitCast(du, upper), hn::BitCast(du, lower));
    right = hn::ConcatOdd(du, hn::BitCast(du, upper), hn::BitCast(du, lower));
}

// SampleAroundKeys for a vector of pixels: the mean of the footprint's colour texels by their
// bilinear weights, rounded to the nearest level. Sums stay below 2^24, so one single-precision
// division per channel gives exactly the integer quotient. covered holds the lanes with any
// weight on a colour texel.
HWY_INLINE VU MeanAroundKeys(VU t0, VU t1, VU t2, VU t3, MU k0, MU k1, MU k2, MU k3, VU fractionX,
                             VU fractionY, MU& covered) {
    const D d;
    const DU du;
    const hn::Rebind<float, D> df;
    const VU full = hn::Set(du, 256u);
    const VU level = hn::Set(du, 255u);
    const VU inverseX = hn::Sub(full, fractionX);
    const VU inverseY = hn::Sub(full, fractionY);
    VU total = hn::Zero(du), blue = total, green = total, red = total;
    const auto add = [&](VU texel, MU isKey, VU weight) {
        weight = hn::IfThenZeroElse(isKey, weight);
        total = hn::Add(total, weight);
        blue = hn::Add(blue, hn::Mul(weight, hn::And(texel, level)));
        green = hn::Add(green, hn::Mul(weight, hn::And(hn::ShiftRight<8>(texel), level)));
        red = hn::Add(red, hn::Mul(weight, hn::And(hn::ShiftRight<16>(texel), level)));
    };
    add(t0, k0, hn::Mul(inverseX, inverseY));
    add(t1, k1, hn::Mul(fractionX, inverseY));
    add(t2, k2, hn::Mul(inverseX, fractionY));
    add(t3, k3, hn::Mul(fractionX, fractionY));
    covered = hn::Gt(total, hn::Zero(du));
    const auto divisor = hn::ConvertTo(df, hn::BitCast(d, hn::Max(total, hn::Set(du, 1u))));
    const VU half = hn::ShiftRight<1>(total);
    const auto mean = [&](VU sum) {
        const auto dividend = hn::ConvertTo(df, hn::BitCast(d, hn::Add(sum, half)));
        return hn::BitCast(du, hn::ConvertTo(d, hn::Div(dividend, divisor)));
    };
    return hn::Or(hn::Or(mean(blue), hn::ShiftLeft<8>(mean(green))), hn::ShiftLeft<16>(mean(red)));
}

// The same pixels as DrawTranslucentTextureSpan: positions stepped exactly, clamped footprints
// gathered, the bilinear weights and the blend in 16-bit channels, and for footprints that mix
// key and colour texels the mean of the colour ones.
template <bool kLinear, int kSegments>
void DrawTranslucentRowOf(const SpanInvariants& span, uint8_t* row, const RowSegment* segments) {
    const uint32_t alpha = span.diffuse >> 24;
    if (alpha == 0) {
        return;
    }
    const D d;
    const DU du;
    const auto lanes = static_cast<int32_t>(hn::Lanes(d));
    const int32_t first = segments[0].first;
    const int32_t last = segments[kSegments - 1].last;
    if (!RowFitsLanes(span, segments, kSegments, first, int64_t{last} + lanes)) {
        DrawTranslucentSegments(span, row, segments, kSegments, kLinear);
        return;
    }
    V u0, uR0, uStep0, uRStep0, v0, vR0, vStep0, vRStep0;
    V u1 = hn::Zero(d), uR1 = u1, uStep1 = u1, uRStep1 = u1;
    V v1 = u1, vR1 = u1, vStep1 = u1, vRStep1 = u1;
    const auto startAt = [first](const RowSegment& segment, int attribute) {
        return segment.values.value[attribute] +
               int64_t{first - segment.first} * segment.values.step[attribute];
    };
    LanePositionsFrom(startAt(segments[0], kU), segments[0].values.step[kU], u0, uR0, uStep0,
                      uRStep0);
    LanePositionsFrom(startAt(segments[0], kV), segments[0].values.step[kV], v0, vR0, vStep0,
                      vRStep0);
    if constexpr (kSegments == 2) {
        LanePositionsFrom(startAt(segments[1], kU), segments[1].values.step[kU], u1, uR1, uStep1,
                          uRStep1);
        LanePositionsFrom(startAt(segments[1], kV), segments[1].values.step[kV], v1, vR1, vStep1,
                          vRStep1);
    }
    // Iota goes through memory on x86: made once, not per group.
    const V laneNumbers = hn::Iota(d, 0);
    const V afterLast = hn::Set(d, last + 1);
    const V lastOfFirstSegment = hn::Set(d, segments[0].last);
    const V lastX = hn::Set(d, static_cast<int32_t>(span.lastX));
    const V lastPairX = hn::Set(d, static_cast<int32_t>(span.lastX - 1));
    const V lastY = hn::Set(d, static_cast<int32_t>(span.lastY));
    const V pitch = hn::Set(d, static_cast<int32_t>(span.pitch));
    const V one = hn::Set(d, 1);
    const VU colour = hn::Set(du, 0x00FFFFFFu);
    const VU key = hn::Set(du, span.key);
    const V fraction = hn::Set(d, 255);
    // 128 x fraction in both 16-bit halves of a lane.
    const VU spreadWeight = hn::Set(du, 0x00800080u);
    const auto sourceAlpha = static_cast<uint16_t>(alpha);
    // Copies the row's stores cannot change, so they stay in registers.
    const uint32_t* const texels = span.texels;
    const bool keyed = span.keyed;

    for (int32_t group = first; group <= last; group += lanes) {
        const V pixel = hn::Add(hn::Set(d, group), laneNumbers);
        const MU inside = hn::RebindMask(du, hn::Lt(pixel, afterLast));
        V positionU = u0;
        V positionV = v0;
        if constexpr (kSegments == 2) {
            const auto second = hn::Gt(pixel, lastOfFirstSegment);
            positionU = hn::IfThenElse(second, u1, u0);
            positionV = hn::IfThenElse(second, v1, v0);
        }
        const V x = hn::ShiftRight<8>(positionU);
        const V y = hn::ShiftRight<8>(positionV);
        const V upper = hn::Mul(ClampLanes(y, lastY), pitch);
        VU colourOut;
        MU drawn = inside;
        if constexpr (!kLinear) {
            colourOut = hn::GatherIndex(du, texels, hn::Add(upper, ClampLanes(x, lastX)));
            if (keyed) {
                drawn = hn::AndNot(hn::Eq(hn::And(colourOut, colour), key), inside);
            }
        } else {
            const V lower = hn::Mul(ClampLanes(hn::Add(y, one), lastY), pitch);
            // Columns x and x + 1 fetched together from the pair's clamped start; off the
            // left edge both texels are the first one, off the right edge both the last one.
            const V pairColumn = ClampLanes(x, lastPairX);
            const MU offLeft = hn::RebindMask(du, hn::Lt(x, hn::Zero(d)));
            const MU offRight = hn::RebindMask(du, hn::Gt(x, lastPairX));
            VU t0, t1, t2, t3;
            LoadTexelPairs(texels, hn::Add(upper, pairColumn), t0, t1);
            LoadTexelPairs(texels, hn::Add(lower, pairColumn), t2, t3);
            const VU t0Kept = t0, t2Kept = t2;
            t0 = hn::IfThenElse(offRight, t1, t0);
            t2 = hn::IfThenElse(offRight, t3, t2);
            t1 = hn::IfThenElse(offLeft, t0Kept, t1);
            t3 = hn::IfThenElse(offLeft, t2Kept, t3);
            MU k0 = hn::FirstN(du, 0), k1 = k0, k2 = k0, k3 = k0;
            MU mixed = k0;
            if (keyed) {
                k0 = hn::Eq(hn::And(t0, colour), key);
                k1 = hn::Eq(hn::And(t1, colour), key);
                k2 = hn::Eq(hn::And(t2, colour), key);
                k3 = hn::Eq(hn::And(t3, colour), key);
                const MU any = hn::Or(hn::Or(k0, k1), hn::Or(k2, k3));
                const MU all = hn::And(hn::And(k0, k1), hn::And(k2, k3));
                mixed = hn::And(hn::AndNot(all, any), inside);
                drawn = hn::AndNot(any, inside);
            }
            const VU fractionX = hn::BitCast(du, hn::And(positionU, fraction));
            const VU fractionY = hn::BitCast(du, hn::And(positionV, fraction));
            const VU weightX = hn::Mul(fractionX, spreadWeight);
            const VU weightY = hn::Mul(fractionY, spreadWeight);
            const VU blueRed =
                LerpChannels(LerpChannels(BlueRed(t0), BlueRed(t1), weightX),
                             LerpChannels(BlueRed(t2), BlueRed(t3), weightX), weightY);
            const VU green = LerpChannels(LerpChannels(Green(t0), Green(t1), weightX),
                                          LerpChannels(Green(t2), Green(t3), weightX), weightY);
            colourOut = FromChannels(blueRed, green);
            if (!hn::AllFalse(du, mixed)) {
                MU covered;
                const VU mean =
                    MeanAroundKeys(t0, t1, t2, t3, k0, k1, k2, k3, fractionX, fractionY, covered);
                colourOut = hn::IfThenElse(mixed, mean, colourOut);
                drawn = hn::Or(drawn, hn::And(mixed, covered));
            }
        }
        LanePositionsAdvance(u0, uR0, uStep0, uRStep0);
        LanePositionsAdvance(v0, vR0, vStep0, vRStep0);
        if constexpr (kSegments == 2) {
            LanePositionsAdvance(u1, uR1, uStep1, uRStep1);
            LanePositionsAdvance(v1, vR1, vStep1, vRStep1);
        }
        if (hn::AllFalse(du, drawn)) {
            continue;
        }
        const bool whole = group + lanes - 1 <= last;
        if (kMaskedMemory || whole) {
            // Lanes outside the mask are not touched, so at may reach beyond the row.
            auto* at = reinterpret_cast<uint32_t*>(reinterpret_cast<uintptr_t>(row) +
                                                   static_cast<uintptr_t>(group) * 4);
            const VU destination = whole ? hn::LoadU(du, at) : hn::MaskedLoad(inside, du, at);
            const VU blended = Blend(colourOut, destination, sourceAlpha);
            if (kMaskedMemory && (kFastMaskedStore || !whole)) {
                hn::BlendedStore(blended, drawn, du, at);
            } else {
                hn::StoreU(hn::IfThenElse(drawn, blended, destination), du, at);
            }
            continue;
        }
        const auto bytes = static_cast<size_t>(last - group + 1) * 4;
        uint32_t copy[HWY_MAX_BYTES / sizeof(uint32_t)] = {};
        std::memcpy(copy, row + static_cast<ptrdiff_t>(group) * 4, bytes);
        const VU destination = hn::LoadU(du, copy);
        const VU blended = Blend(colourOut, destination, sourceAlpha);
        hn::StoreU(hn::IfThenElse(drawn, blended, destination), du, copy);
        std::memcpy(row + static_cast<ptrdiff_t>(group) * 4, copy, bytes);
    }
}

// The loop made for one and for two segments, so that all positions stay in registers.
template <bool kLinear>
void DrawTranslucentRow(const SpanInvariants& span, uint8_t* row, const RowSegment* segments,
                        int segmentCount) {
    if (segmentCount == 2) {
        DrawTranslucentRowOf<kLinear, 2>(span, row, segments);
    } else {
        DrawTranslucentRowOf<kLinear, 1>(span, row, segments);
    }
}

RowFunction TranslucentRow(bool linear) {
    return linear ? DrawTranslucentRow<true> : DrawTranslucentRow<false>;
}

#endif

}  // namespace HWY_NAMESPACE
}  // namespace raster
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace raster {

HWY_EXPORT(TranslucentRow);

RowFunction TranslucentRowFor(bool linear) {
    return HWY_DYNAMIC_DISPATCH(TranslucentRow)(linear);
}

}  // namespace raster
#endif
