#include "platform/ddraw/direct3d_rasteriser.h"

// GCC 12 reports its own AVX-512 intrinsics' undefined start values as maybe uninitialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <immintrin.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "platform/ddraw/vector_level.h"

// ---- Pixel layouts --------------------------------------------------------------------------

namespace {

bool ChannelFromMask(DWORD mask, DWORD bitCount, RasterChannel* channel) {
    if (mask == 0 || (bitCount < 32 && (mask >> bitCount) != 0)) {
        return false;
    }
    const uint32_t shift = static_cast<uint32_t>(std::countr_zero(mask));
    const uint32_t bits = static_cast<uint32_t>(std::popcount(mask));
    if (bits > 8 || (mask >> shift) != (1u << bits) - 1) {
        return false;
    }
    channel->shift = shift;
    channel->maximum = (1u << bits) - 1;
    channel->widen = (255u * 65536u + channel->maximum / 2) / channel->maximum;
    return true;
}

uint32_t Widen(const RasterChannel& channel, uint32_t pixel) {
    return (((pixel >> channel.shift) & channel.maximum) * channel.widen + 0x8000) >> 16;
}

uint32_t Narrow(const RasterChannel& channel, uint32_t value) {
    return ((value * channel.maximum + 127) / 255) << channel.shift;
}

}  // namespace

bool RasterPixelLayoutFrom(const DDPIXELFORMAT& format, RasterPixelLayout* layout) {
    const DWORD bitCount = format.dwRGBBitCount;
    if ((format.dwFlags & DDPF_RGB) == 0 || (bitCount != 16 && bitCount != 24 && bitCount != 32)) {
        return false;
    }
    RasterPixelLayout result{};
    result.bytesPerPixel = static_cast<int32_t>(bitCount / 8);
    if (!ChannelFromMask(format.dwRBitMask, bitCount, &result.red) ||
        !ChannelFromMask(format.dwGBitMask, bitCount, &result.green) ||
        !ChannelFromMask(format.dwBBitMask, bitCount, &result.blue)) {
        return false;
    }
    if ((format.dwRBitMask & format.dwGBitMask) != 0 ||
        (format.dwRBitMask & format.dwBBitMask) != 0 ||
        (format.dwGBitMask & format.dwBBitMask) != 0) {
        return false;
    }
    result.xrgb8888 = bitCount == 32 && format.dwRBitMask == 0x00FF0000 &&
                      format.dwGBitMask == 0x0000FF00 && format.dwBBitMask == 0x000000FF;
    *layout = result;
    return true;
}

uint32_t RasterReadPixel(const RasterPixelLayout& layout, const uint8_t* at) {
    uint32_t pixel = at[0] | static_cast<uint32_t>(at[1]) << 8;
    if (layout.bytesPerPixel >= 3) {
        pixel |= static_cast<uint32_t>(at[2]) << 16;
    }
    if (layout.bytesPerPixel == 4) {
        pixel |= static_cast<uint32_t>(at[3]) << 24;
    }
    return pixel;
}

void RasterWritePixel(const RasterPixelLayout& layout, uint8_t* at, uint32_t pixel) {
    at[0] = static_cast<uint8_t>(pixel);
    at[1] = static_cast<uint8_t>(pixel >> 8);
    if (layout.bytesPerPixel >= 3) {
        at[2] = static_cast<uint8_t>(pixel >> 16);
    }
    if (layout.bytesPerPixel == 4) {
        at[3] = static_cast<uint8_t>(pixel >> 24);
    }
}

uint32_t RasterPixelToColor(const RasterPixelLayout& layout, uint32_t pixel) {
    return Widen(layout.red, pixel) << 16 | Widen(layout.green, pixel) << 8 |
           Widen(layout.blue, pixel);
}

uint32_t RasterPixelFromColor(const RasterPixelLayout& layout, uint32_t color) {
    return Narrow(layout.red, (color >> 16) & 0xFF) | Narrow(layout.green, (color >> 8) & 0xFF) |
           Narrow(layout.blue, color & 0xFF);
}

namespace {

// ---- Colour arithmetic ----------------------------------------------------------------------

// Three 8-bit channels in 16-bit lanes of one 64-bit word, so that products stay in their lane.
constexpr uint64_t kLanes = 0x000000FF00FF00FFull;
constexpr uint64_t kLaneHalf = 0x0000008000800080ull;

inline uint64_t Spread(uint32_t color) {
    return (color & 0xFFu) | static_cast<uint64_t>(color & 0xFF00u) << 8 |
           static_cast<uint64_t>(color & 0xFF0000u) << 16;
}

inline uint32_t Gather(uint64_t lanes) {
    return static_cast<uint32_t>((lanes & 0xFF) | ((lanes >> 8) & 0xFF00) |
                                 ((lanes >> 16) & 0xFF0000));
}

// a + (b - a) * fraction / 256, rounded; fraction 0..255.
inline uint64_t Lerp(uint64_t a, uint64_t b, uint32_t fraction) {
    return ((a * (256 - fraction) + b * fraction + kLaneHalf) >> 8) & kLanes;
}

// round(a * b / 255) for a, b in 0..255, without a division.
inline uint32_t Multiply255(uint32_t a, uint32_t b) {
    const uint32_t t = a * b + 128;
    return (t + (t >> 8)) >> 8;
}

// (source * alpha + destination * (255 - alpha) + 127) / 255 in every channel.
inline uint32_t BlendSourceAlpha(uint32_t source, uint32_t destination, uint32_t alpha) {
    uint64_t t = Spread(source) * alpha + Spread(destination) * (255 - alpha) + kLaneHalf;
    t = ((t + ((t >> 8) & kLanes)) >> 8) & kLanes;
    return Gather(t);
}

inline uint32_t BlendFactor(DWORD factor, uint32_t alpha, uint32_t otherwise) {
    switch (factor) {
        case D3DBLEND_ZERO:
            return 0;
        case D3DBLEND_ONE:
            return 255;
        case D3DBLEND_SRCALPHA:
            return alpha;
        case D3DBLEND_INVSRCALPHA:
            return 255 - alpha;
        default:
            return otherwise;
    }
}

// ---- Span drawing ---------------------------------------------------------------------------

enum Attribute { kU, kV, kRed, kGreen, kBlue, kAlpha, kAttributeCount };

enum class ColorSource { kModulate, kTexture, kDiffuse };
enum class BlendMode { kReplace, kSourceAlpha, kFactors };

// Everything a span needs that does not change along it.
struct SpanInvariants {
    const uint32_t* texels;
    int64_t pitch;
    int64_t lastX;
    int64_t lastY;
    bool keyed;
    uint32_t key;
    // Colours vary over the region; else it has the one diffuse colour 0xAARRGGBB.
    bool shaded;
    uint32_t diffuse;
    ColorSource color;
    bool alphaFromDiffuse;
    BlendMode blend;
    DWORD sourceBlend;
    DWORD destinationBlend;
    const RasterPixelLayout* layout;
};

// Attributes along a span are fixed-point numbers with 32 fraction bits: even a long span
// steps to within far less than a texel's 1/256 of the exact value.
constexpr int kFixedShift = 32;

// Values at the span's first pixel and their step per pixel.
struct SpanValues {
    int64_t value[kAttributeCount];
    int64_t step[kAttributeCount];
};

inline bool IsKey(const SpanInvariants& span, uint32_t texel) {
    return (texel & 0xFFFFFF) == span.key;
}

// Bilinear sample over the texels of the footprint that are not the key, their weights
// renormalised, so that the key's colour never bleeds into a visible edge.
bool SampleAroundKeys(const uint32_t texel[4], uint32_t fractionX, uint32_t fractionY,
                      unsigned keys, uint32_t* result) {
    const uint32_t weight[4] = {(256 - fractionX) * (256 - fractionY),
                                fractionX * (256 - fractionY), (256 - fractionX) * fractionY,
                                fractionX * fractionY};
    uint32_t total = 0, red = 0, green = 0, blue = 0;
    for (int i = 0; i < 4; ++i) {
        if ((keys >> i & 1) == 0) {
            total += weight[i];
            red += weight[i] * ((texel[i] >> 16) & 0xFF);
            green += weight[i] * ((texel[i] >> 8) & 0xFF);
            blue += weight[i] * (texel[i] & 0xFF);
        }
    }
    if (total == 0) {
        return false;
    }
    // The weighted mean rounded to the nearest level, exactly; the vector spans get the same
    // from one single-precision division, which is exact for sums below 2^24.
    const auto mean = [total](uint32_t sum) { return (sum + total / 2) / total; };
    *result = mean(red) << 16 | mean(green) << 8 | mean(blue);
    return true;
}

// u and v are fixed-point texel positions; false where nothing is to be drawn.
template <bool kLinear>
inline bool Sample(const SpanInvariants& span, int64_t u, int64_t v, uint32_t* result) {
    if constexpr (!kLinear) {
        const int64_t x = std::clamp<int64_t>(u >> kFixedShift, 0, span.lastX);
        const int64_t y = std::clamp<int64_t>(v >> kFixedShift, 0, span.lastY);
        const uint32_t texel = span.texels[y * span.pitch + x];
        if (span.keyed && IsKey(span, texel)) {
            return false;
        }
        *result = texel;
        return true;
    } else {
        const int64_t x = u >> kFixedShift;
        const int64_t y = v >> kFixedShift;
        const uint32_t fractionX = static_cast<uint32_t>(u >> (kFixedShift - 8)) & 0xFF;
        const uint32_t fractionY = static_cast<uint32_t>(v >> (kFixedShift - 8)) & 0xFF;
        uint32_t texel[4];
        if (static_cast<uint64_t>(x) < static_cast<uint64_t>(span.lastX) &&
            static_cast<uint64_t>(y) < static_cast<uint64_t>(span.lastY)) {
            // The whole footprint lies inside the texture.
            const uint32_t* at = span.texels + y * span.pitch + x;
            texel[0] = at[0];
            texel[1] = at[1];
            texel[2] = at[span.pitch];
            texel[3] = at[span.pitch + 1];
        } else {
            const int64_t left = std::clamp<int64_t>(x, 0, span.lastX);
            const int64_t right = std::clamp<int64_t>(x + 1, 0, span.lastX);
            const uint32_t* upper =
                span.texels + std::clamp<int64_t>(y, 0, span.lastY) * span.pitch;
            const uint32_t* lower =
                span.texels + std::clamp<int64_t>(y + 1, 0, span.lastY) * span.pitch;
            texel[0] = upper[left];
            texel[1] = upper[right];
            texel[2] = lower[left];
            texel[3] = lower[right];
        }
        if (span.keyed) {
            const unsigned keys = IsKey(span, texel[0]) | IsKey(span, texel[1]) << 1 |
                                  IsKey(span, texel[2]) << 2 | IsKey(span, texel[3]) << 3;
            if (keys == 15) {
                return false;
            }
            if (keys != 0) {
                return SampleAroundKeys(texel, fractionX, fractionY, keys, result);
            }
        }
        const uint64_t top = Lerp(Spread(texel[0]), Spread(texel[1]), fractionX);
        const uint64_t bottom = Lerp(Spread(texel[2]), Spread(texel[3]), fractionX);
        *result = Gather(Lerp(top, bottom, fractionY));
        return true;
    }
}

inline uint32_t ShadedDiffuse(const SpanValues& values) {
    uint32_t diffuse = 0;
    for (int i = kRed; i <= kAlpha; ++i) {
        const int64_t channel = std::clamp<int64_t>(values.value[i] >> kFixedShift, 0, 255);
        diffuse |= static_cast<uint32_t>(channel) << (i == kAlpha ? 24 : 8 * (kBlue - i));
    }
    return diffuse;
}

inline uint32_t Combine(const SpanInvariants& span, uint32_t texel, uint32_t diffuse) {
    switch (span.color) {
        case ColorSource::kTexture:
            return texel & 0xFFFFFF;
        case ColorSource::kDiffuse:
            return diffuse & 0xFFFFFF;
        case ColorSource::kModulate:
            break;
    }
    return Multiply255((texel >> 16) & 0xFF, (diffuse >> 16) & 0xFF) << 16 |
           Multiply255((texel >> 8) & 0xFF, (diffuse >> 8) & 0xFF) << 8 |
           Multiply255(texel & 0xFF, diffuse & 0xFF);
}

inline uint32_t LoadColor(const SpanInvariants& span, const uint8_t* at, bool xrgb8888) {
    if (xrgb8888) {
        uint32_t pixel;
        std::memcpy(&pixel, at, sizeof pixel);
        return pixel & 0xFFFFFF;
    }
    return RasterPixelToColor(*span.layout, RasterReadPixel(*span.layout, at));
}

inline void StoreColor(const SpanInvariants& span, uint8_t* at, uint32_t color, bool xrgb8888) {
    if (xrgb8888) {
        std::memcpy(at, &color, sizeof color);
    } else {
        RasterWritePixel(*span.layout, at, RasterPixelFromColor(*span.layout, color));
    }
}

template <bool kLinear, bool kShaded, bool kXrgb8888>
void DrawSpan(const SpanInvariants& span, uint8_t* row, int32_t first, int32_t last,
              const SpanValues& start) {
    SpanValues values = start;
    const int32_t bytesPerPixel = kXrgb8888 ? 4 : span.layout->bytesPerPixel;
    uint8_t* at = row + static_cast<ptrdiff_t>(first) * bytesPerPixel;
    for (int32_t x = first; x <= last; ++x, at += bytesPerPixel) {
        uint32_t texel;
        if (Sample<kLinear>(span, values.value[kU], values.value[kV], &texel)) {
            const uint32_t diffuse = kShaded ? ShadedDiffuse(values) : span.diffuse;
            const uint32_t color = Combine(span, texel, diffuse);
            const uint32_t alpha = span.alphaFromDiffuse ? diffuse >> 24 : 255;
            switch (span.blend) {
                case BlendMode::kReplace:
                    StoreColor(span, at, color, kXrgb8888);
                    break;
                case BlendMode::kSourceAlpha:
                    StoreColor(span, at,
                               BlendSourceAlpha(color, LoadColor(span, at, kXrgb8888), alpha),
                               kXrgb8888);
                    break;
                case BlendMode::kFactors: {
                    const uint32_t destination = LoadColor(span, at, kXrgb8888);
                    const uint32_t sourceFactor = BlendFactor(span.sourceBlend, alpha, 255);
                    const uint32_t destinationFactor = BlendFactor(span.destinationBlend, alpha, 0);
                    uint32_t blended = 0;
                    for (int shift = 0; shift <= 16; shift += 8) {
                        const uint32_t sum = ((color >> shift) & 0xFF) * sourceFactor +
                                             ((destination >> shift) & 0xFF) * destinationFactor;
                        blended |= std::min<uint32_t>(255, (sum + 127) / 255) << shift;
                    }
                    StoreColor(span, at, blended, kXrgb8888);
                    break;
                }
            }
        }
        values.value[kU] += values.step[kU];
        values.value[kV] += values.step[kV];
        if constexpr (kShaded) {
            for (int i = kRed; i <= kAlpha; ++i) {
                values.value[i] += values.step[i];
            }
        }
    }
}

// The quad sprites' case in one tight loop: an X8R8G8B8 target, one diffuse colour whose
// white leaves the texture as it is, and source-alpha blending with the diffuse alpha.
template <bool kLinear>
void DrawTranslucentTextureSpan(const SpanInvariants& span, uint8_t* row, int32_t first,
                                int32_t last, const SpanValues& values) {
    const uint32_t alpha = span.diffuse >> 24;
    if (alpha == 0) {
        return;
    }
    int64_t u = values.value[kU];
    int64_t v = values.value[kV];
    const int64_t uStep = values.step[kU];
    const int64_t vStep = values.step[kV];
    uint8_t* at = row + static_cast<ptrdiff_t>(first) * 4;
    for (int32_t x = first; x <= last; ++x, at += 4, u += uStep, v += vStep) {
        uint32_t texel;
        if (Sample<kLinear>(span, u, v, &texel)) {
            uint32_t destination;
            std::memcpy(&destination, at, sizeof destination);
            const uint32_t blended = BlendSourceAlpha(texel, destination, alpha);
            std::memcpy(at, &blended, sizeof blended);
        }
    }
}

// ---- The quad sprites' rows ------------------------------------------------------------------

// Positions whose texels stay within 2^22 of the origin keep P, and every index made from it,
// inside 32 bits.
constexpr int64_t kLanePositionLimit = int64_t{1} << (22 + kFixedShift);

// Where a row of a quad has two triangles, it is drawn in one pass of two segments, so the
// vector loops never stop and start again at the shared edge. Segment values are those of the
// segment's first pixel.
struct RowSegment {
    int32_t first;
    int32_t last;
    SpanValues values;
};

using RowFunction = void (*)(const SpanInvariants&, uint8_t*, const RowSegment*, int);

// False when the texel positions of the segments, extended linearly over pixels from..to, do
// not all fit the vector loops' 32-bit lanes; the segments are then drawn by the scalar span.
inline bool RowFitsLanes(const SpanInvariants& span, const RowSegment* segments, int count,
                         int64_t from, int64_t to) {
    if (span.lastX == 0 || (span.lastY + 1) * std::abs(span.pitch) >= (int64_t{1} << 29)) {
        return false;
    }
    for (int k = 0; k < count; ++k) {
        const SpanValues& values = segments[k].values;
        for (int i = kU; i <= kV; ++i) {
            const int64_t start = values.value[i] + (from - segments[k].first) * values.step[i];
            const int64_t end = values.value[i] + (to - segments[k].first) * values.step[i];
            if (std::max(std::abs(start), std::abs(end)) >= kLanePositionLimit) {
                return false;
            }
        }
    }
    return true;
}

template <bool kLinear>
void DrawTranslucentSegments(const SpanInvariants& span, uint8_t* row, const RowSegment* segments,
                             int count) {
    for (int k = 0; k < count; ++k) {
        DrawTranslucentTextureSpan<kLinear>(span, row, segments[k].first, segments[k].last,
                                            segments[k].values);
    }
}

// ---- The quad sprites' rows, eight pixels at a time -----------------------------------------

#define SPRITE_AVX2 __attribute__((target("avx2")))

// Texel positions along a span in 32-bit lanes: P is the position in 1/256 texel (u >> 24, the
// texel and the sampler's 8-bit fraction), R the 24 bits below it. Stepping R and carrying into
// P gives every pixel exactly the value of the 64-bit sum.
struct LanePositions {
    __m256i position;
    __m256i remainder;
    __m256i positionStep;
    __m256i remainderStep;
};

constexpr int kSpanLanes = 8;
constexpr int64_t kRemainderMask = (int64_t{1} << 24) - 1;

// Lane j starts at start + j x step, built in the lanes themselves: (P, R) of start plus j times
// (P, R) of step, the carries out of R added to P.
SPRITE_AVX2 inline LanePositions LanePositionsFrom(int64_t start, int64_t step) {
    const __m256i lanes = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i remainder = _mm256_add_epi32(
        _mm256_set1_epi32(static_cast<int32_t>(start & kRemainderMask)),
        _mm256_mullo_epi32(lanes, _mm256_set1_epi32(static_cast<int32_t>(step & kRemainderMask))));
    const __m256i position = _mm256_add_epi32(
        _mm256_add_epi32(
            _mm256_set1_epi32(static_cast<int32_t>(start >> 24)),
            _mm256_mullo_epi32(lanes, _mm256_set1_epi32(static_cast<int32_t>(step >> 24)))),
        _mm256_srli_epi32(remainder, 24));
    const int64_t groupStep = step * kSpanLanes;
    return {position, _mm256_and_si256(remainder, _mm256_set1_epi32(kRemainderMask)),
            _mm256_set1_epi32(static_cast<int32_t>(groupStep >> 24)),
            _mm256_set1_epi32(static_cast<int32_t>(groupStep & kRemainderMask))};
}

SPRITE_AVX2 inline void LanePositionsAdvance(LanePositions* lanes) {
    const __m256i remainder = _mm256_add_epi32(lanes->remainder, lanes->remainderStep);
    const __m256i carry = _mm256_srli_epi32(remainder, 24);
    lanes->remainder = _mm256_and_si256(remainder, _mm256_set1_epi32(kRemainderMask));
    lanes->position =
        _mm256_add_epi32(lanes->position, _mm256_add_epi32(lanes->positionStep, carry));
}

SPRITE_AVX2 inline __m256i ClampLanes(__m256i value, __m256i last) {
    return _mm256_min_epi32(_mm256_max_epi32(value, _mm256_setzero_si256()), last);
}

// Lerp per 16-bit channel, weight holding 128 x fraction: a + ((b - a) x fraction + 128) / 256
// rounded down is exactly (a x (256 - fraction) + b x fraction + 128) / 256, and the rounding
// multiply-high computes ((b - a) x 128 x fraction + 2^14) / 2^15 with nothing lost.
SPRITE_AVX2 inline __m256i LerpWords(__m256i a, __m256i b, __m256i weight) {
    return _mm256_add_epi16(a, _mm256_mulhrs_epi16(_mm256_sub_epi16(b, a), weight));
}

// A per-pixel value of 32-bit lanes spread over the pixel's four 16-bit channels, in the order
// that unpacking bytes to words leaves the pixels: the low half holds pixels 0, 1, 4, 5.
SPRITE_AVX2 inline void SpreadWeights(__m256i weight, __m256i* low, __m256i* high) {
    const __m256i both = _mm256_or_si256(weight, _mm256_slli_epi32(weight, 16));
    *low = _mm256_unpacklo_epi32(both, both);
    *high = _mm256_unpackhi_epi32(both, both);
}

// (source * alpha + destination * (255 - alpha) + 128) = t, then (t + t / 256) / 256 per 16-bit
// channel, as BlendSourceAlpha does.
SPRITE_AVX2 inline __m256i BlendWords(__m256i source, __m256i destination, __m256i alpha,
                                      __m256i inverse) {
    const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(source, alpha),
                                                          _mm256_mullo_epi16(destination, inverse)),
                                         _mm256_set1_epi16(128));
    return _mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_srli_epi16(sum, 8)), 8);
}

// The texels at columns c and c + 1 of eight pixels' rows, offsets[i] = row + c: both in one
// 8-byte element, so two gathers of four fetch what four gathers of eight would.
SPRITE_AVX2 inline void LoadTexelPairs(const uint32_t* texels, __m256i offsets, __m256i* left,
                                       __m256i* right) {
    const auto* base = reinterpret_cast<const long long*>(texels);
    // Pixels 0, 1 | 2, 3 and 4, 5 | 6, 7.
    const __m256 low =
        _mm256_castsi256_ps(_mm256_i32gather_epi64(base, _mm256_castsi256_si128(offsets), 4));
    const __m256 high =
        _mm256_castsi256_ps(_mm256_i32gather_epi64(base, _mm256_extracti128_si256(offsets, 1), 4));
    // Even elements are the left texels: 0 2 | 4 6 then 8 10 | 12 14, put back in order.
    const __m256 lefts = _mm256_shuffle_ps(low, high, 0x88);
    const __m256 rights = _mm256_shuffle_ps(low, high, 0xDD);
    *left = _mm256_permute4x64_epi64(_mm256_castps_si256(lefts), 0xD8);
    *right = _mm256_permute4x64_epi64(_mm256_castps_si256(rights), 0xD8);
}

// SampleAroundKeys for eight pixels: the mean of the footprint's colour texels by their
// bilinear weights, rounded to the nearest level. Sums stay below 2^24, so one single-precision
// division per channel gives exactly the integer quotient. covered holds the lanes with any
// weight on a colour texel.
SPRITE_AVX2 inline __m256i MeanAroundKeys(const __m256i texel[4], const __m256i isKey[4],
                                          __m256i fractionX, __m256i fractionY, __m256i* covered) {
    const __m256i full = _mm256_set1_epi32(256);
    const __m256i level = _mm256_set1_epi32(255);
    const __m256i inverseX = _mm256_sub_epi32(full, fractionX);
    const __m256i inverseY = _mm256_sub_epi32(full, fractionY);
    const __m256i weights[4] = {
        _mm256_mullo_epi32(inverseX, inverseY), _mm256_mullo_epi32(fractionX, inverseY),
        _mm256_mullo_epi32(inverseX, fractionY), _mm256_mullo_epi32(fractionX, fractionY)};
    __m256i total = _mm256_setzero_si256();
    __m256i sums[3] = {total, total, total};
    for (int i = 0; i < 4; ++i) {
        const __m256i weight = _mm256_andnot_si256(isKey[i], weights[i]);
        total = _mm256_add_epi32(total, weight);
        for (int c = 0; c < 3; ++c) {
            const __m256i channel = _mm256_and_si256(_mm256_srli_epi32(texel[i], 8 * c), level);
            sums[c] = _mm256_add_epi32(sums[c], _mm256_mullo_epi32(weight, channel));
        }
    }
    *covered = _mm256_cmpgt_epi32(total, _mm256_setzero_si256());
    const __m256 divisor = _mm256_cvtepi32_ps(_mm256_max_epi32(total, _mm256_set1_epi32(1)));
    const __m256i half = _mm256_srli_epi32(total, 1);
    __m256i mean = _mm256_setzero_si256();
    for (int c = 0; c < 3; ++c) {
        const __m256 dividend = _mm256_cvtepi32_ps(_mm256_add_epi32(sums[c], half));
        const __m256i quotient = _mm256_cvttps_epi32(_mm256_div_ps(dividend, divisor));
        mean = _mm256_or_si256(mean, _mm256_slli_epi32(quotient, 8 * c));
    }
    return mean;
}

// The same pixels as DrawTranslucentTextureSpan, eight at a time: positions stepped exactly,
// clamped footprints gathered, the bilinear weights and the blend in 16-bit channels, and for
// footprints that mix key and colour texels the mean of the colour ones.
template <bool kLinear, int kSegments>
SPRITE_AVX2 void DrawTranslucentRowAvx2Of(const SpanInvariants& span, uint8_t* row,
                                          const RowSegment* segments) {
    const uint32_t alpha = span.diffuse >> 24;
    if (alpha == 0) {
        return;
    }
    const int32_t first = segments[0].first;
    const int32_t last = segments[kSegments - 1].last;
    if (!RowFitsLanes(span, segments, kSegments, first, int64_t{last} + kSpanLanes)) {
        DrawTranslucentSegments<kLinear>(span, row, segments, kSegments);
        return;
    }
    LanePositions us[2], vs[2];
    for (int k = 0; k < kSegments; ++k) {
        const SpanValues& values = segments[k].values;
        const int64_t offset = first - segments[k].first;
        us[k] = LanePositionsFrom(values.value[kU] + offset * values.step[kU], values.step[kU]);
        vs[k] = LanePositionsFrom(values.value[kV] + offset * values.step[kV], values.step[kV]);
    }
    const __m256i lastOfFirstSegment = _mm256_set1_epi32(segments[0].last);
    const int64_t count = int64_t{last} - first + 1;
    const __m256i lastX = _mm256_set1_epi32(static_cast<int32_t>(span.lastX));
    const __m256i lastPairX = _mm256_set1_epi32(static_cast<int32_t>(span.lastX - 1));
    const __m256i lastY = _mm256_set1_epi32(static_cast<int32_t>(span.lastY));
    const __m256i pitch = _mm256_set1_epi32(static_cast<int32_t>(span.pitch));
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i colour = _mm256_set1_epi32(0x00FFFFFF);
    const __m256i key = _mm256_set1_epi32(static_cast<int32_t>(span.key));
    const __m256i fraction = _mm256_set1_epi32(255);
    const __m256i sourceAlpha = _mm256_set1_epi16(static_cast<int16_t>(alpha));
    const __m256i destinationAlpha = _mm256_set1_epi16(static_cast<int16_t>(255 - alpha));
    const __m256i zero = _mm256_setzero_si256();
    const __m256i laneNumbers = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const auto* texels = reinterpret_cast<const int*>(span.texels);
    uint8_t* at = row + static_cast<ptrdiff_t>(first) * 4;

    for (int64_t done = 0; done < count; done += kSpanLanes, at += 4 * kSpanLanes) {
        const int64_t left = count - done;
        const __m256i inside = _mm256_cmpgt_epi32(
            _mm256_set1_epi32(static_cast<int32_t>(left < kSpanLanes ? left : kSpanLanes)),
            laneNumbers);
        __m256i positionU = us[0].position;
        __m256i positionV = vs[0].position;
        if constexpr (kSegments == 2) {
            const __m256i pixel = _mm256_add_epi32(
                _mm256_set1_epi32(static_cast<int32_t>(first + done)), laneNumbers);
            const __m256i second = _mm256_cmpgt_epi32(pixel, lastOfFirstSegment);
            positionU = _mm256_blendv_epi8(positionU, us[1].position, second);
            positionV = _mm256_blendv_epi8(positionV, vs[1].position, second);
        }
        const __m256i x = _mm256_srai_epi32(positionU, 8);
        const __m256i y = _mm256_srai_epi32(positionV, 8);
        const __m256i upper = _mm256_mullo_epi32(ClampLanes(y, lastY), pitch);
        __m256i colourOut;
        __m256i drawn;
        __m256i mixed = zero;
        __m256i isKey[4];
        if constexpr (!kLinear) {
            const __m256i texel =
                _mm256_i32gather_epi32(texels, _mm256_add_epi32(upper, ClampLanes(x, lastX)), 4);
            colourOut = texel;
            drawn = inside;
            if (span.keyed) {
                drawn = _mm256_andnot_si256(
                    _mm256_cmpeq_epi32(_mm256_and_si256(texel, colour), key), inside);
            }
        } else {
            const __m256i lower =
                _mm256_mullo_epi32(ClampLanes(_mm256_add_epi32(y, one), lastY), pitch);
            // Columns x and x + 1 fetched together from the pair's clamped start; off the
            // left edge both texels are the first one, off the right edge both the last one.
            const __m256i pairColumn = ClampLanes(x, lastPairX);
            const __m256i offLeft = _mm256_cmpgt_epi32(zero, x);
            const __m256i offRight = _mm256_cmpgt_epi32(x, lastPairX);
            __m256i t0, t1, t2, t3;
            LoadTexelPairs(span.texels, _mm256_add_epi32(upper, pairColumn), &t0, &t1);
            LoadTexelPairs(span.texels, _mm256_add_epi32(lower, pairColumn), &t2, &t3);
            const __m256i t0Kept = t0, t2Kept = t2;
            t0 = _mm256_blendv_epi8(t0, t1, offRight);
            t2 = _mm256_blendv_epi8(t2, t3, offRight);
            t1 = _mm256_blendv_epi8(t1, t0Kept, offLeft);
            t3 = _mm256_blendv_epi8(t3, t2Kept, offLeft);
            drawn = inside;
            if (span.keyed) {
                const __m256i k0 = _mm256_cmpeq_epi32(_mm256_and_si256(t0, colour), key);
                const __m256i k1 = _mm256_cmpeq_epi32(_mm256_and_si256(t1, colour), key);
                const __m256i k2 = _mm256_cmpeq_epi32(_mm256_and_si256(t2, colour), key);
                const __m256i k3 = _mm256_cmpeq_epi32(_mm256_and_si256(t3, colour), key);
                const __m256i any =
                    _mm256_or_si256(_mm256_or_si256(k0, k1), _mm256_or_si256(k2, k3));
                const __m256i all =
                    _mm256_and_si256(_mm256_and_si256(k0, k1), _mm256_and_si256(k2, k3));
                mixed = _mm256_and_si256(_mm256_andnot_si256(all, any), inside);
                drawn = _mm256_andnot_si256(any, inside);
                isKey[0] = k0;
                isKey[1] = k1;
                isKey[2] = k2;
                isKey[3] = k3;
            }
            const __m256i fractionX = _mm256_and_si256(positionU, fraction);
            const __m256i fractionY = _mm256_and_si256(positionV, fraction);
            __m256i wxLow, wxHigh, wyLow, wyHigh;
            SpreadWeights(_mm256_slli_epi32(fractionX, 7), &wxLow, &wxHigh);
            SpreadWeights(_mm256_slli_epi32(fractionY, 7), &wyLow, &wyHigh);
            const __m256i topLow =
                LerpWords(_mm256_unpacklo_epi8(t0, zero), _mm256_unpacklo_epi8(t1, zero), wxLow);
            const __m256i topHigh =
                LerpWords(_mm256_unpackhi_epi8(t0, zero), _mm256_unpackhi_epi8(t1, zero), wxHigh);
            const __m256i bottomLow =
                LerpWords(_mm256_unpacklo_epi8(t2, zero), _mm256_unpacklo_epi8(t3, zero), wxLow);
            const __m256i bottomHigh =
                LerpWords(_mm256_unpackhi_epi8(t2, zero), _mm256_unpackhi_epi8(t3, zero), wxHigh);
            colourOut = _mm256_packus_epi16(LerpWords(topLow, bottomLow, wyLow),
                                            LerpWords(topHigh, bottomHigh, wyHigh));
            if (!_mm256_testz_si256(mixed, mixed)) {
                const __m256i texel[4] = {t0, t1, t2, t3};
                __m256i covered;
                const __m256i mean = MeanAroundKeys(texel, isKey, fractionX, fractionY, &covered);
                colourOut = _mm256_blendv_epi8(colourOut, mean, mixed);
                drawn = _mm256_or_si256(drawn, _mm256_and_si256(mixed, covered));
            }
        }
        for (int k = 0; k < kSegments; ++k) {
            LanePositionsAdvance(&us[k]);
            LanePositionsAdvance(&vs[k]);
        }
        if (_mm256_testz_si256(drawn, drawn)) {
            continue;
        }
        __m256i destination = left >= kSpanLanes
                                  ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at))
                                  : _mm256_maskload_epi32(reinterpret_cast<const int*>(at), inside);
        const __m256i blended = _mm256_and_si256(
            _mm256_packus_epi16(
                BlendWords(_mm256_unpacklo_epi8(colourOut, zero),
                           _mm256_unpacklo_epi8(destination, zero), sourceAlpha, destinationAlpha),
                BlendWords(_mm256_unpackhi_epi8(colourOut, zero),
                           _mm256_unpackhi_epi8(destination, zero), sourceAlpha, destinationAlpha)),
            colour);
        if (left >= kSpanLanes) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(at),
                                _mm256_blendv_epi8(destination, blended, drawn));
        } else {
            _mm256_maskstore_epi32(reinterpret_cast<int*>(at), drawn, blended);
        }
    }
}

// The loop made for one and for two segments, so that all positions stay in registers.
template <bool kLinear>
SPRITE_AVX2 void DrawTranslucentRowAvx2(const SpanInvariants& span, uint8_t* row,
                                        const RowSegment* segments, int segmentCount) {
    if (segmentCount == 2) {
        DrawTranslucentRowAvx2Of<kLinear, 2>(span, row, segments);
    } else {
        DrawTranslucentRowAvx2Of<kLinear, 1>(span, row, segments);
    }
}

// ---- The same span, sixteen pixels at a time --------------------------------------------------

#define SPRITE_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))

constexpr int kWideLanes = 16;

struct WideLanePositions {
    __m512i position;
    __m512i remainder;
    __m512i positionStep;
    __m512i remainderStep;
};

SPRITE_AVX512 inline WideLanePositions WideLanePositionsFrom(int64_t start, int64_t step) {
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i remainder = _mm512_add_epi32(
        _mm512_set1_epi32(static_cast<int32_t>(start & kRemainderMask)),
        _mm512_mullo_epi32(lanes, _mm512_set1_epi32(static_cast<int32_t>(step & kRemainderMask))));
    const __m512i position = _mm512_add_epi32(
        _mm512_add_epi32(
            _mm512_set1_epi32(static_cast<int32_t>(start >> 24)),
            _mm512_mullo_epi32(lanes, _mm512_set1_epi32(static_cast<int32_t>(step >> 24)))),
        _mm512_srli_epi32(remainder, 24));
    const int64_t groupStep = step * kWideLanes;
    return {position, _mm512_and_si512(remainder, _mm512_set1_epi32(kRemainderMask)),
            _mm512_set1_epi32(static_cast<int32_t>(groupStep >> 24)),
            _mm512_set1_epi32(static_cast<int32_t>(groupStep & kRemainderMask))};
}

SPRITE_AVX512 inline void WideLanePositionsAdvance(WideLanePositions* lanes) {
    const __m512i remainder = _mm512_add_epi32(lanes->remainder, lanes->remainderStep);
    const __m512i carry = _mm512_srli_epi32(remainder, 24);
    lanes->remainder = _mm512_and_si512(remainder, _mm512_set1_epi32(kRemainderMask));
    lanes->position =
        _mm512_add_epi32(lanes->position, _mm512_add_epi32(lanes->positionStep, carry));
}

SPRITE_AVX512 inline __m512i ClampWideLanes(__m512i value, __m512i last) {
    return _mm512_min_epi32(_mm512_max_epi32(value, _mm512_setzero_si512()), last);
}

SPRITE_AVX512 inline __m512i LerpWideWords(__m512i a, __m512i b, __m512i weight) {
    return _mm512_add_epi16(a, _mm512_mulhrs_epi16(_mm512_sub_epi16(b, a), weight));
}

SPRITE_AVX512 inline __m512i BlendWideWords(__m512i source, __m512i destination, __m512i alpha,
                                            __m512i inverse) {
    const __m512i sum = _mm512_add_epi16(_mm512_add_epi16(_mm512_mullo_epi16(source, alpha),
                                                          _mm512_mullo_epi16(destination, inverse)),
                                         _mm512_set1_epi16(128));
    return _mm512_srli_epi16(_mm512_add_epi16(sum, _mm512_srli_epi16(sum, 8)), 8);
}

// A weight per pixel spread over its four 16-bit channels, in unpacking order (low: pixels
// 0, 1, 4, 5, 8, 9, 12, 13).
SPRITE_AVX512 inline void SpreadWideWeights(__m512i weight, __m512i* low, __m512i* high) {
    const __m512i both = _mm512_or_si512(weight, _mm512_slli_epi32(weight, 16));
    *low = _mm512_unpacklo_epi32(both, both);
    *high = _mm512_unpackhi_epi32(both, both);
}

// LoadTexelPairs for sixteen pixels; two permutes part the left texels from the right ones.
SPRITE_AVX512 inline void LoadWideTexelPairs(const uint32_t* texels, __m512i offsets, __m512i* left,
                                             __m512i* right) {
    const __m512i low = _mm512_i32gather_epi64(_mm512_castsi512_si256(offsets), texels, 4);
    const __m512i high = _mm512_i32gather_epi64(_mm512_extracti64x4_epi64(offsets, 1), texels, 4);
    const __m512i even =
        _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odd =
        _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    *left = _mm512_permutex2var_epi32(low, even, high);
    *right = _mm512_permutex2var_epi32(low, odd, high);
}

// MeanAroundKeys for sixteen pixels.
SPRITE_AVX512 inline __m512i WideMeanAroundKeys(const __m512i texel[4], const __mmask16 isKey[4],
                                                __m512i fractionX, __m512i fractionY,
                                                __mmask16* covered) {
    const __m512i full = _mm512_set1_epi32(256);
    const __m512i level = _mm512_set1_epi32(255);
    const __m512i inverseX = _mm512_sub_epi32(full, fractionX);
    const __m512i inverseY = _mm512_sub_epi32(full, fractionY);
    const __m512i weights[4] = {
        _mm512_mullo_epi32(inverseX, inverseY), _mm512_mullo_epi32(fractionX, inverseY),
        _mm512_mullo_epi32(inverseX, fractionY), _mm512_mullo_epi32(fractionX, fractionY)};
    __m512i total = _mm512_setzero_si512();
    __m512i sums[3] = {total, total, total};
    for (int i = 0; i < 4; ++i) {
        const __m512i weight =
            _mm512_maskz_mov_epi32(static_cast<__mmask16>(~isKey[i]), weights[i]);
        total = _mm512_add_epi32(total, weight);
        for (int c = 0; c < 3; ++c) {
            const __m512i channel = _mm512_and_si512(_mm512_srli_epi32(texel[i], 8 * c), level);
            sums[c] = _mm512_add_epi32(sums[c], _mm512_mullo_epi32(weight, channel));
        }
    }
    *covered = _mm512_cmpgt_epi32_mask(total, _mm512_setzero_si512());
    const __m512 divisor = _mm512_cvtepi32_ps(_mm512_max_epi32(total, _mm512_set1_epi32(1)));
    const __m512i half = _mm512_srli_epi32(total, 1);
    __m512i mean = _mm512_setzero_si512();
    for (int c = 0; c < 3; ++c) {
        const __m512 dividend = _mm512_cvtepi32_ps(_mm512_add_epi32(sums[c], half));
        const __m512i quotient = _mm512_cvttps_epi32(_mm512_div_ps(dividend, divisor));
        mean = _mm512_or_si512(mean, _mm512_slli_epi32(quotient, 8 * c));
    }
    return mean;
}

// Sixteen pixels at a time, in groups that start on 64-byte boundaries of the row where the
// row allows it, so no group's load or store straddles two cache lines.
template <bool kLinear, int kSegments>
SPRITE_AVX512 void DrawTranslucentRowAvx512Of(const SpanInvariants& span, uint8_t* row,
                                              const RowSegment* segments) {
    const uint32_t alpha = span.diffuse >> 24;
    if (alpha == 0) {
        return;
    }
    const int32_t first = segments[0].first;
    const int32_t last = segments[kSegments - 1].last;
    const auto rowPixel = static_cast<int32_t>((reinterpret_cast<uintptr_t>(row) >> 2) & 15);
    const int32_t start = first - ((first + rowPixel) & (kWideLanes - 1));
    if (!RowFitsLanes(span, segments, kSegments, start, int64_t{last} + kWideLanes)) {
        DrawTranslucentSegments<kLinear>(span, row, segments, kSegments);
        return;
    }
    WideLanePositions us[2], vs[2];
    for (int k = 0; k < kSegments; ++k) {
        const SpanValues& values = segments[k].values;
        const int64_t offset = start - segments[k].first;
        us[k] = WideLanePositionsFrom(values.value[kU] + offset * values.step[kU], values.step[kU]);
        vs[k] = WideLanePositionsFrom(values.value[kV] + offset * values.step[kV], values.step[kV]);
    }
    const __m512i laneNumbers =
        _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m512i firstPixel = _mm512_set1_epi32(first);
    const __m512i lastPixel = _mm512_set1_epi32(last);
    const __m512i lastOfFirstSegment = _mm512_set1_epi32(segments[0].last);
    const __m512i lastX = _mm512_set1_epi32(static_cast<int32_t>(span.lastX));
    const __m512i lastPairX = _mm512_set1_epi32(static_cast<int32_t>(span.lastX - 1));
    const __m512i lastY = _mm512_set1_epi32(static_cast<int32_t>(span.lastY));
    const __m512i pitch = _mm512_set1_epi32(static_cast<int32_t>(span.pitch));
    const __m512i one = _mm512_set1_epi32(1);
    const __m512i colour = _mm512_set1_epi32(0x00FFFFFF);
    const __m512i key = _mm512_set1_epi32(static_cast<int32_t>(span.key));
    const __m512i fraction = _mm512_set1_epi32(255);
    const __m512i sourceAlpha = _mm512_set1_epi16(static_cast<int16_t>(alpha));
    const __m512i destinationAlpha = _mm512_set1_epi16(static_cast<int16_t>(255 - alpha));
    const __m512i zero = _mm512_setzero_si512();
    const auto* texels = reinterpret_cast<const int*>(span.texels);
    uint8_t* at = row + static_cast<ptrdiff_t>(start) * 4;

    for (int32_t group = start; group <= last; group += kWideLanes, at += 4 * kWideLanes) {
        const __m512i pixel = _mm512_add_epi32(_mm512_set1_epi32(group), laneNumbers);
        const __mmask16 inside =
            _mm512_cmpge_epi32_mask(pixel, firstPixel) & _mm512_cmple_epi32_mask(pixel, lastPixel);
        __m512i positionU = us[0].position;
        __m512i positionV = vs[0].position;
        if constexpr (kSegments == 2) {
            const __mmask16 second = _mm512_cmpgt_epi32_mask(pixel, lastOfFirstSegment);
            positionU = _mm512_mask_mov_epi32(positionU, second, us[1].position);
            positionV = _mm512_mask_mov_epi32(positionV, second, vs[1].position);
        }
        const __m512i x = _mm512_srai_epi32(positionU, 8);
        const __m512i y = _mm512_srai_epi32(positionV, 8);
        const __m512i upper = _mm512_mullo_epi32(ClampWideLanes(y, lastY), pitch);
        __m512i colourOut;
        __mmask16 drawn = inside;
        __mmask16 mixed = 0;
        __mmask16 isKey[4] = {0, 0, 0, 0};
        if constexpr (!kLinear) {
            colourOut = _mm512_i32gather_epi32(_mm512_add_epi32(upper, ClampWideLanes(x, lastX)),
                                               texels, 4);
            if (span.keyed) {
                drawn =
                    _mm512_mask_cmpneq_epi32_mask(inside, _mm512_and_si512(colourOut, colour), key);
            }
        } else {
            const __m512i lower =
                _mm512_mullo_epi32(ClampWideLanes(_mm512_add_epi32(y, one), lastY), pitch);
            const __m512i pairColumn = ClampWideLanes(x, lastPairX);
            const __mmask16 offLeft = _mm512_cmpgt_epi32_mask(zero, x);
            const __mmask16 offRight = _mm512_cmpgt_epi32_mask(x, lastPairX);
            __m512i t0, t1, t2, t3;
            LoadWideTexelPairs(span.texels, _mm512_add_epi32(upper, pairColumn), &t0, &t1);
            LoadWideTexelPairs(span.texels, _mm512_add_epi32(lower, pairColumn), &t2, &t3);
            t0 = _mm512_mask_mov_epi32(t0, offRight, t1);
            t2 = _mm512_mask_mov_epi32(t2, offRight, t3);
            t1 = _mm512_mask_mov_epi32(t1, offLeft, t0);
            t3 = _mm512_mask_mov_epi32(t3, offLeft, t2);
            if (span.keyed) {
                const __mmask16 k0 = _mm512_cmpeq_epi32_mask(_mm512_and_si512(t0, colour), key);
                const __mmask16 k1 = _mm512_cmpeq_epi32_mask(_mm512_and_si512(t1, colour), key);
                const __mmask16 k2 = _mm512_cmpeq_epi32_mask(_mm512_and_si512(t2, colour), key);
                const __mmask16 k3 = _mm512_cmpeq_epi32_mask(_mm512_and_si512(t3, colour), key);
                const __mmask16 any = k0 | k1 | k2 | k3;
                const __mmask16 all = k0 & k1 & k2 & k3;
                mixed = any & ~all & inside;
                drawn = ~any & inside;
                isKey[0] = k0;
                isKey[1] = k1;
                isKey[2] = k2;
                isKey[3] = k3;
            }
            const __m512i fractionX = _mm512_and_si512(positionU, fraction);
            const __m512i fractionY = _mm512_and_si512(positionV, fraction);
            __m512i wxLow, wxHigh, wyLow, wyHigh;
            SpreadWideWeights(_mm512_slli_epi32(fractionX, 7), &wxLow, &wxHigh);
            SpreadWideWeights(_mm512_slli_epi32(fractionY, 7), &wyLow, &wyHigh);
            const __m512i topLow = LerpWideWords(_mm512_unpacklo_epi8(t0, zero),
                                                 _mm512_unpacklo_epi8(t1, zero), wxLow);
            const __m512i topHigh = LerpWideWords(_mm512_unpackhi_epi8(t0, zero),
                                                  _mm512_unpackhi_epi8(t1, zero), wxHigh);
            const __m512i bottomLow = LerpWideWords(_mm512_unpacklo_epi8(t2, zero),
                                                    _mm512_unpacklo_epi8(t3, zero), wxLow);
            const __m512i bottomHigh = LerpWideWords(_mm512_unpackhi_epi8(t2, zero),
                                                     _mm512_unpackhi_epi8(t3, zero), wxHigh);
            colourOut = _mm512_packus_epi16(LerpWideWords(topLow, bottomLow, wyLow),
                                            LerpWideWords(topHigh, bottomHigh, wyHigh));
            if (mixed != 0) {
                const __m512i texel[4] = {t0, t1, t2, t3};
                __mmask16 covered;
                const __m512i mean =
                    WideMeanAroundKeys(texel, isKey, fractionX, fractionY, &covered);
                colourOut = _mm512_mask_mov_epi32(colourOut, mixed, mean);
                drawn |= mixed & covered;
            }
        }
        for (int k = 0; k < kSegments; ++k) {
            WideLanePositionsAdvance(&us[k]);
            WideLanePositionsAdvance(&vs[k]);
        }
        if (drawn == 0) {
            continue;
        }
        const __m512i destination = _mm512_maskz_loadu_epi32(inside, at);
        const __m512i blended = _mm512_and_si512(
            _mm512_packus_epi16(BlendWideWords(_mm512_unpacklo_epi8(colourOut, zero),
                                               _mm512_unpacklo_epi8(destination, zero), sourceAlpha,
                                               destinationAlpha),
                                BlendWideWords(_mm512_unpackhi_epi8(colourOut, zero),
                                               _mm512_unpackhi_epi8(destination, zero), sourceAlpha,
                                               destinationAlpha)),
            colour);
        _mm512_mask_storeu_epi32(at, drawn, blended);
    }
}

// The loop made for one and for two segments, so that all positions stay in registers.
template <bool kLinear>
SPRITE_AVX512 void DrawTranslucentRowAvx512(const SpanInvariants& span, uint8_t* row,
                                            const RowSegment* segments, int segmentCount) {
    if (segmentCount == 2) {
        DrawTranslucentRowAvx512Of<kLinear, 2>(span, row, segments);
    } else {
        DrawTranslucentRowAvx512Of<kLinear, 1>(span, row, segments);
    }
}

// Values by reference: a record this size passed by value is stored in pieces and read back
// whole, which stalls on every call.
using SpanFunction = void (*)(const SpanInvariants&, uint8_t*, int32_t, int32_t, const SpanValues&);

bool TranslucentTextureSpan(const SpanInvariants& span, bool shaded, bool xrgb8888) {
    return xrgb8888 && !shaded && span.color == ColorSource::kTexture &&
           span.blend == BlendMode::kSourceAlpha && span.alphaFromDiffuse;
}

SpanFunction ChooseSpan(const SpanInvariants& span, bool linear, bool shaded, bool xrgb8888) {
    if (TranslucentTextureSpan(span, shaded, xrgb8888)) {
        return linear ? DrawTranslucentTextureSpan<true> : DrawTranslucentTextureSpan<false>;
    }
    static constexpr SpanFunction kSpans[8] = {
        DrawSpan<false, false, false>, DrawSpan<false, false, true>, DrawSpan<false, true, false>,
        DrawSpan<false, true, true>,   DrawSpan<true, false, false>, DrawSpan<true, false, true>,
        DrawSpan<true, true, false>,   DrawSpan<true, true, true>,
    };
    return kSpans[(linear ? 4 : 0) | (shaded ? 2 : 0) | (xrgb8888 ? 1 : 0)];
}

// The whole-row loop for the quad sprites' case at the vector level in use, or null.
RowFunction ChooseRow(const SpanInvariants& span, bool linear, bool shaded, bool xrgb8888) {
    if (!TranslucentTextureSpan(span, shaded, xrgb8888)) {
        return nullptr;
    }
    switch (ddraw::VectorLevelInUse()) {
        case ddraw::VectorLevel::kAvx512:
            return linear ? DrawTranslucentRowAvx512<true> : DrawTranslucentRowAvx512<false>;
        case ddraw::VectorLevel::kAvx2:
            return linear ? DrawTranslucentRowAvx2<true> : DrawTranslucentRowAvx2<false>;
        case ddraw::VectorLevel::kScalar:
            break;
    }
    return nullptr;
}

// ---- Coverage -------------------------------------------------------------------------------

// Vertex positions are snapped to 1/256 pixel; edge tests are then exact integer arithmetic.
constexpr int64_t kSubpixel = 256;
// Keeps every edge product within 64 bits.
constexpr double kCoordinateLimit = 1 << 16;
// Surfaces beyond this size are not drawn on; with the limits below it keeps every attribute
// value, and its sums along a span, within 64 bits.
constexpr int32_t kSurfaceLimit = 1 << 15;
// Attribute values (texels, colour levels) and their steps per pixel are held within these.
constexpr double kValueLimit = 1 << 20;
constexpr double kStepLimit = 1 << 10;
// A texel position a pixel centre reaches exactly must not floor to the texel before it
// through rounding; the bias is far above the stepping error and far below visibility.
constexpr double kTexelBias = 1.0 / 65536;

struct SnappedPoint {
    int64_t x;
    int64_t y;
};

inline int64_t FloorDivide(int64_t numerator, int64_t denominator) {
    int64_t quotient = numerator / denominator;
    if (numerator % denominator != 0 && numerator < 0) {
        --quotient;
    }
    return quotient;
}

inline int64_t CeilDivide(int64_t numerator, int64_t denominator) {
    return -FloorDivide(-numerator, denominator);
}

inline int64_t Cross(SnappedPoint a, SnappedPoint b, SnappedPoint c) {
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

bool Snap(const RasterVertex& vertex, SnappedPoint* point) {
    if (!std::isfinite(vertex.x) || !std::isfinite(vertex.y) || !std::isfinite(vertex.tu) ||
        !std::isfinite(vertex.tv)) {
        return false;
    }
    point->x =
        std::llrint(std::clamp<double>(vertex.x, -kCoordinateLimit, kCoordinateLimit) * kSubpixel);
    point->y =
        std::llrint(std::clamp<double>(vertex.y, -kCoordinateLimit, kCoordinateLimit) * kSubpixel);
    return true;
}

// A pixel centre (X, Y) passes when (Y - y) * dx - (X - x) * dy >= threshold: inside, or on
// the edge when the edge is a top or a left one (edges run clockwise on the screen).
struct Edge {
    int64_t x;
    int64_t y;
    int64_t dx;
    int64_t dy;
    int64_t threshold;
};

Edge EdgeBetween(SnappedPoint from, SnappedPoint to) {
    Edge edge{from.x, from.y, to.x - from.x, to.y - from.y, 0};
    const bool topOrLeft = edge.dy < 0 || (edge.dy == 0 && edge.dx > 0);
    edge.threshold = topOrLeft ? 0 : 1;
    return edge;
}

enum class EdgeSide { kAll, kNone, kFrom, kUpTo };

// On scanline y (subpixel units): which pixels pass, as all, none, those from bound on or
// those up to bound.
inline EdgeSide EdgeBound(const Edge& edge, int64_t y, int64_t* bound) {
    const int64_t k = (y - edge.y) * edge.dx + edge.x * edge.dy;
    if (edge.dy == 0) {
        return k >= edge.threshold ? EdgeSide::kAll : EdgeSide::kNone;
    }
    if (edge.dy < 0) {
        *bound = CeilDivide(edge.threshold - k, -edge.dy * kSubpixel);
        return EdgeSide::kFrom;
    }
    *bound = FloorDivide(k - edge.threshold, edge.dy * kSubpixel);
    return EdgeSide::kUpTo;
}

// ---- Attribute planes -----------------------------------------------------------------------

// Affine attributes of one triangle: value at (x, y) plus steps per pixel in x and y.
struct Plane {
    double x;
    double y;
    double value[kAttributeCount];
    double stepX[kAttributeCount];
    double stepY[kAttributeCount];
};

struct DrawContext {
    const RasterTarget* target;
    SpanInvariants span;
    bool linear;
    // Texture coordinates to texel positions; linear sampling centres texels on half steps.
    double uScale;
    double vScale;
    double texelOffset;
};

void Attributes(const DrawContext& context, const RasterVertex& vertex,
                double value[kAttributeCount]) {
    value[kU] = vertex.tu * context.uScale - context.texelOffset;
    value[kV] = vertex.tv * context.vScale - context.texelOffset;
    value[kRed] = (vertex.diffuse >> 16) & 0xFF;
    value[kGreen] = (vertex.diffuse >> 8) & 0xFF;
    value[kBlue] = vertex.diffuse & 0xFF;
    value[kAlpha] = vertex.diffuse >> 24;
}

bool PlaneThrough(const DrawContext& context, const RasterVertex* vertex[3],
                  const SnappedPoint point[3], Plane* plane) {
    const double x1 = static_cast<double>(point[1].x - point[0].x) / kSubpixel;
    const double y1 = static_cast<double>(point[1].y - point[0].y) / kSubpixel;
    const double x2 = static_cast<double>(point[2].x - point[0].x) / kSubpixel;
    const double y2 = static_cast<double>(point[2].y - point[0].y) / kSubpixel;
    const double determinant = x1 * y2 - x2 * y1;
    if (determinant == 0) {
        return false;
    }
    double a0[kAttributeCount], a1[kAttributeCount], a2[kAttributeCount];
    Attributes(context, *vertex[0], a0);
    Attributes(context, *vertex[1], a1);
    Attributes(context, *vertex[2], a2);
    plane->x = static_cast<double>(point[0].x) / kSubpixel;
    plane->y = static_cast<double>(point[0].y) / kSubpixel;
    for (int i = 0; i < kAttributeCount; ++i) {
        const double d1 = a1[i] - a0[i];
        const double d2 = a2[i] - a0[i];
        plane->value[i] = a0[i];
        plane->stepX[i] = (d1 * y2 - d2 * y1) / determinant;
        plane->stepY[i] = (d2 * x1 - d1 * x2) / determinant;
    }
    return true;
}

inline int64_t ToFixed(double value, double limit) {
    const double scaled = std::clamp(value, -limit, limit) * 4294967296.0;
    return static_cast<int64_t>(scaled < 0 ? scaled - 0.5 : scaled + 0.5);
}

// Spans left open by every edge (never in a bounded region, but kept safe).
constexpr int64_t kUnbounded = INT64_MIN / 4;

// The pixels first..last of a span that are on the surface, with the values of the first of
// them; false when none is. The values start where the whole span starts, so clipping never
// shifts what a pixel shows.
bool SegmentOf(const SpanInvariants& span, const Plane& plane, int64_t py, int64_t first,
               int64_t last, int64_t width, RowSegment* segment) {
    const int64_t start = std::max<int64_t>(first, 0);
    const int64_t end = std::min(last, width - 1);
    if (start > end) {
        return false;
    }
    const int64_t origin = first == kUnbounded ? start : first;
    SpanValues& values = segment->values;
    const int count = span.shaded ? kAttributeCount : kRed;
    for (int i = 0; i < count; ++i) {
        const double at = plane.value[i] +
                          plane.stepX[i] * (static_cast<double>(origin) - plane.x) +
                          plane.stepY[i] * (static_cast<double>(py) - plane.y);
        // Colours round to the nearest level; texel positions are floored by the sampler.
        values.step[i] = ToFixed(plane.stepX[i], kStepLimit);
        values.value[i] = ToFixed(at + (i >= kRed ? 0.5 : kTexelBias), kValueLimit) +
                          values.step[i] * (start - origin);
    }
    segment->first = static_cast<int32_t>(start);
    segment->last = static_cast<int32_t>(end);
    return true;
}

// A convex area bounded by clockwise edges, optionally cut by one more edge: the pixels that
// pass it take the attributes of the first plane, the others those of the second.
struct Region {
    Edge edges[4];
    int edgeCount;
    bool split;
    Edge splitEdge;
    const Plane* passing;
    const Plane* failing;
    int64_t top;
    int64_t bottom;
    bool shaded;
    uint32_t diffuse;
};

void DrawRegion(const DrawContext& context, const Region& region) {
    const RasterTarget& target = *context.target;
    SpanInvariants span = context.span;
    span.shaded = region.shaded;
    span.diffuse = region.diffuse;
    if (span.color == ColorSource::kModulate && !region.shaded &&
        (region.diffuse & 0xFFFFFF) == 0xFFFFFF) {
        span.color = ColorSource::kTexture;
    }
    const SpanFunction draw =
        ChooseSpan(span, context.linear, region.shaded, target.layout.xrgb8888);
    const RowFunction drawRow =
        ChooseRow(span, context.linear, region.shaded, target.layout.xrgb8888);
    const int64_t firstRow = std::max<int64_t>(0, CeilDivide(region.top, kSubpixel));
    const int64_t lastRow =
        std::min<int64_t>(target.height - 1, FloorDivide(region.bottom, kSubpixel));
    for (int64_t py = firstRow; py <= lastRow; ++py) {
        const int64_t y = py * kSubpixel;
        int64_t first = kUnbounded;
        int64_t last = -kUnbounded;
        bool empty = false;
        for (int i = 0; i < region.edgeCount && !empty; ++i) {
            int64_t bound = 0;
            switch (EdgeBound(region.edges[i], y, &bound)) {
                case EdgeSide::kAll:
                    break;
                case EdgeSide::kNone:
                    empty = true;
                    break;
                case EdgeSide::kFrom:
                    first = std::max(first, bound);
                    break;
                case EdgeSide::kUpTo:
                    last = std::min(last, bound);
                    break;
            }
        }
        if (empty || first > last || last < 0 || first >= target.width) {
            continue;
        }
        // The row's pixels from left to right, in at most two segments of their own planes.
        RowSegment segments[2];
        int count = 0;
        const auto add = [&](const Plane& plane, int64_t from, int64_t to) {
            count += SegmentOf(span, plane, py, from, to, target.width, &segments[count]);
        };
        if (!region.split) {
            add(*region.passing, first, last);
        } else {
            int64_t bound = 0;
            switch (EdgeBound(region.splitEdge, y, &bound)) {
                case EdgeSide::kAll:
                    add(*region.passing, first, last);
                    break;
                case EdgeSide::kNone:
                    add(*region.failing, first, last);
                    break;
                case EdgeSide::kFrom:
                    add(*region.failing, first, std::min(last, bound - 1));
                    add(*region.passing, std::max(first, bound), last);
                    break;
                case EdgeSide::kUpTo:
                    add(*region.passing, first, std::min(last, bound));
                    add(*region.failing, std::max(first, bound + 1), last);
                    break;
            }
        }
        if (count == 0) {
            continue;
        }
        uint8_t* row = target.pixels + static_cast<ptrdiff_t>(py) * target.pitch;
        if (drawRow != nullptr) {
            drawRow(span, row, segments, count);
            continue;
        }
        for (int k = 0; k < count; ++k) {
            draw(span, row, segments[k].first, segments[k].last, segments[k].values);
        }
    }
}

void DrawTriangle(const DrawContext& context, const RasterVertex& a, const RasterVertex& b,
                  const RasterVertex& c) {
    const RasterVertex* vertex[3] = {&a, &b, &c};
    SnappedPoint point[3];
    for (int i = 0; i < 3; ++i) {
        if (!Snap(*vertex[i], &point[i])) {
            return;
        }
    }
    const int64_t area = Cross(point[0], point[1], point[2]);
    Plane plane;
    if (area == 0 || !PlaneThrough(context, vertex, point, &plane)) {
        return;
    }
    Region region{};
    const int second = area > 0 ? 1 : 2;
    const int third = area > 0 ? 2 : 1;
    region.edges[0] = EdgeBetween(point[0], point[second]);
    region.edges[1] = EdgeBetween(point[second], point[third]);
    region.edges[2] = EdgeBetween(point[third], point[0]);
    region.edgeCount = 3;
    region.passing = &plane;
    region.top = std::min({point[0].y, point[1].y, point[2].y});
    region.bottom = std::max({point[0].y, point[1].y, point[2].y});
    region.shaded = a.diffuse != b.diffuse || a.diffuse != c.diffuse;
    region.diffuse = a.diffuse;
    DrawRegion(context, region);
}

// The strip's two triangles as one convex quad: every scanline is one span, split where the
// shared edge crosses it, so that edge is never drawn twice. False when the quad is not
// strictly convex; its triangles are then drawn one by one.
bool DrawConvexQuad(const DrawContext& context, const RasterVertex vertex[4]) {
    SnappedPoint point[4];
    for (int i = 0; i < 4; ++i) {
        if (!Snap(vertex[i], &point[i])) {
            return false;
        }
    }
    static constexpr int kRing[4] = {0, 1, 3, 2};
    int positive = 0, negative = 0;
    for (int i = 0; i < 4; ++i) {
        const int64_t turn =
            Cross(point[kRing[i]], point[kRing[(i + 1) % 4]], point[kRing[(i + 2) % 4]]);
        positive += turn > 0;
        negative += turn < 0;
    }
    if (positive != 4 && negative != 4) {
        return false;
    }
    const RasterVertex* first[3] = {&vertex[0], &vertex[1], &vertex[2]};
    const RasterVertex* second[3] = {&vertex[1], &vertex[2], &vertex[3]};
    const SnappedPoint firstPoints[3] = {point[0], point[1], point[2]};
    const SnappedPoint secondPoints[3] = {point[1], point[2], point[3]};
    Plane firstPlane, secondPlane;
    if (!PlaneThrough(context, first, firstPoints, &firstPlane) ||
        !PlaneThrough(context, second, secondPoints, &secondPlane)) {
        return false;
    }
    Region region{};
    const bool clockwise = positive == 4;
    for (int i = 0; i < 4; ++i) {
        const int from = clockwise ? kRing[i] : kRing[(4 - i) % 4];
        const int to = clockwise ? kRing[(i + 1) % 4] : kRing[(3 - i) % 4];
        region.edges[i] = EdgeBetween(point[from], point[to]);
    }
    region.edgeCount = 4;
    region.split = true;
    // Oriented so that the first triangle (0, 1, 2) lies on its passing side.
    region.splitEdge =
        clockwise ? EdgeBetween(point[1], point[2]) : EdgeBetween(point[2], point[1]);
    region.passing = &firstPlane;
    region.failing = &secondPlane;
    region.top = std::min({point[0].y, point[1].y, point[2].y, point[3].y});
    region.bottom = std::max({point[0].y, point[1].y, point[2].y, point[3].y});
    region.shaded = vertex[0].diffuse != vertex[1].diffuse ||
                    vertex[0].diffuse != vertex[2].diffuse ||
                    vertex[0].diffuse != vertex[3].diffuse;
    region.diffuse = vertex[0].diffuse;
    DrawRegion(context, region);
    return true;
}

RasterVertex VertexAt(const unsigned char* vertices, size_t index) {
    RasterVertex vertex;
    std::memcpy(&vertex, vertices + index * sizeof(RasterVertex), sizeof vertex);
    return vertex;
}

}  // namespace

void RasterDrawTriangleStrip(const RasterTarget& target, const RasterTexture* texture,
                             const RasterState& state, const void* vertices, size_t count) {
    // Drawing without a texture is drawing with one white texel.
    static const uint32_t kWhite = 0xFFFFFF;
    static const RasterTexture kBlank = {&kWhite, 1, 1, 1, false, 0};
    const RasterTexture& source = texture != nullptr ? *texture : kBlank;
    if (count < 3 || target.width <= 0 || target.height <= 0 || target.width > kSurfaceLimit ||
        target.height > kSurfaceLimit || source.width <= 0 || source.height <= 0) {
        return;
    }
    DrawContext context{};
    context.target = &target;
    context.linear = state.linear && texture != nullptr;
    context.uScale = source.width;
    context.vScale = source.height;
    context.texelOffset = context.linear ? 0.5 : 0.0;
    SpanInvariants& span = context.span;
    span.texels = source.texels;
    span.pitch = source.pitch;
    span.lastX = source.width - 1;
    span.lastY = source.height - 1;
    span.keyed = state.colorKey && source.keyed;
    span.key = source.key & 0xFFFFFF;
    span.color = state.colorOperation == D3DTOP_SELECTARG1   ? ColorSource::kTexture
                 : state.colorOperation == D3DTOP_SELECTARG2 ? ColorSource::kDiffuse
                                                             : ColorSource::kModulate;
    if (texture == nullptr) {
        span.color = ColorSource::kDiffuse;
    }
    // Textures carry no alpha of their own, so taking the texture's alpha means opaque.
    span.alphaFromDiffuse = texture == nullptr || state.alphaOperation != D3DTOP_SELECTARG1;
    if (!state.alphaBlend ||
        (state.sourceBlend == D3DBLEND_ONE && state.destinationBlend == D3DBLEND_ZERO)) {
        span.blend = BlendMode::kReplace;
    } else if (state.sourceBlend == D3DBLEND_SRCALPHA &&
               state.destinationBlend == D3DBLEND_INVSRCALPHA) {
        span.blend = BlendMode::kSourceAlpha;
    } else {
        span.blend = BlendMode::kFactors;
    }
    span.sourceBlend = state.sourceBlend;
    span.destinationBlend = state.destinationBlend;
    span.layout = &target.layout;

    const auto* bytes = static_cast<const unsigned char*>(vertices);
    if (count == 4) {
        RasterVertex quad[4];
        for (size_t i = 0; i < 4; ++i) {
            quad[i] = VertexAt(bytes, i);
        }
        if (DrawConvexQuad(context, quad)) {
            return;
        }
    }
    RasterVertex a = VertexAt(bytes, 0);
    RasterVertex b = VertexAt(bytes, 1);
    for (size_t i = 2; i < count; ++i) {
        const RasterVertex c = VertexAt(bytes, i);
        DrawTriangle(context, a, b, c);
        a = b;
        b = c;
    }
}
