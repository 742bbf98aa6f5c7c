/*
 * Converts packed surface pixels to colours 0x00RRGGBB and back, and draws horizontal runs of
 * textured pixels in that form. ChooseSpan and ChooseRow pick a function from the settings; the
 * span function then samples a texel, combines it with the diffuse colour, blends the result with
 * the surface pixel and stores it, pixel by pixel. The settings in SpanInvariants are only read
 * and the stepped values are local copies, so no drawing function keeps state between calls. A
 * layout has to come from a successful RasterPixelLayoutFrom before pixels are converted with it.
 * The vector rows promise the same pixels as the translucent loop here, so sampling and rounding
 * must change in both places together.
 */
#include "platform/ddraw/direct3d_rasteriser_span.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "platform/vector/vector_target.h"

// ---- Pixel layouts --------------------------------------------------------------------------

namespace {

bool ChannelFromMask(DWORD mask, DWORD bitCount, RasterChannel* channel) {
    // The bitCount test comes first because shifting a 32-bit mask by 32 is undefined. An empty
    // channel is refused too, since its maximum of 0 would be a divisor below.
    if (mask == 0 || (bitCount < 32 && (mask >> bitCount) != 0)) {
        return false;
    }
    const uint32_t shift = static_cast<uint32_t>(std::countr_zero(mask));
    const uint32_t bits = static_cast<uint32_t>(std::popcount(mask));
    // Moved down to bit 0, a contiguous mask equals its own maximum. 0xF800 gives shift 11, 5 bits
    // and 31, while 0x0F0F has 8 bits set but is not 0xFF and is refused.
    if (bits > 8 || (mask >> shift) != (1u << bits) - 1) {
        return false;
    }
    channel->shift = shift;
    channel->maximum = (1u << bits) - 1;
    // Adding half the divisor rounds the factor to nearest. For maximum 31 it is 539086, which
    // takes 31 to 255 and 16 to 132 in Widen.
    channel->widen = (255u * 65536u + channel->maximum / 2) / channel->maximum;
    return true;
}

uint32_t Widen(const RasterChannel& channel, uint32_t pixel) {
    return (((pixel >> channel.shift) & channel.maximum) * channel.widen + 0x8000) >> 16;
}

// Rounds to the nearest level the channel can hold, the reverse of Widen: with maximum 31, 132
// becomes (4092 + 127) / 255 = 16. The value must be at most 255, or the result spills into the
// neighbouring channel's bits.
uint32_t Narrow(const RasterChannel& channel, uint32_t value) {
    return ((value * channel.maximum + 127) / 255) << channel.shift;
}

}  // namespace

bool RasterPixelLayoutFrom(const DDPIXELFORMAT& format, RasterPixelLayout* layout) {
    const DWORD bitCount = format.dwRGBBitCount;
    if ((format.dwFlags & DDPF_RGB) == 0 || (bitCount != 16 && bitCount != 24 && bitCount != 32)) {
        return false;
    }
    // Built in a local, so the caller's layout is unchanged when a later check fails.
    RasterPixelLayout result{};
    result.bytesPerPixel = static_cast<int32_t>(bitCount / 8);
    if (!ChannelFromMask(format.dwRBitMask, bitCount, &result.red) ||
        !ChannelFromMask(format.dwGBitMask, bitCount, &result.green) ||
        !ChannelFromMask(format.dwBBitMask, bitCount, &result.blue)) {
        return false;
    }
    // Channels must not share bits, because RasterPixelFromColor joins them with a plain OR.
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

// Assembles the pixel from single bytes, lowest first, so the address needs no alignment. A 24-bit
// read stops at the third byte and so never runs past the last pixel of a row.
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

// Writes only the pixel's own bytes: with 24 bits the fourth byte already belongs to the next
// pixel.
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

namespace raster {

namespace {

// ---- Colour arithmetic ----------------------------------------------------------------------

// Three 8-bit channels in 16-bit lanes of one 64-bit word, so that products stay in their lane.
constexpr uint64_t kLanes = 0x000000FF00FF00FFull;
// One half of 256 in each lane, which turns the later shift by 8 into rounding.
constexpr uint64_t kLaneHalf = 0x0000008000800080ull;

// 0x112233 becomes 0x0000001100220033. The colour's top byte is dropped, so texels and X8R8G8B8
// pixels can be passed unmasked.
inline uint64_t Spread(uint32_t color) {
    return (color & 0xFFu) | static_cast<uint64_t>(color & 0xFF00u) << 8 |
           static_cast<uint64_t>(color & 0xFF0000u) << 16;
}

// The reverse of Spread; the top byte of the result is 0.
inline uint32_t Gather(uint64_t lanes) {
    return static_cast<uint32_t>((lanes & 0xFF) | ((lanes >> 8) & 0xFF00) |
                                 ((lanes >> 16) & 0xFF0000));
}

// a + (b - a) * fraction / 256, rounded; fraction 0..255.
inline uint64_t Lerp(uint64_t a, uint64_t b, uint32_t fraction) {
    // A lane reaches at most 255 x 256 + 128 = 65408, below 65536, so nothing carries into the
    // next channel. The mask then removes the low bits that the shift brought down from the lane
    // above.
    return ((a * (256 - fraction) + b * fraction + kLaneHalf) >> 8) & kLanes;
}

// round(a * b / 255) for a, b in 0..255, without a division.
inline uint32_t Multiply255(uint32_t a, uint32_t b) {
    // Adding t / 256 before the shift corrects a division by 256 into one by 255. For 255 x 255, t
    // is 65153 and (65153 + 254) / 256 is 255; without the correction it would be 254.
    const uint32_t t = a * b + 128;
    return (t + (t >> 8)) >> 8;
}

// (source * alpha + destination * (255 - alpha) + 127) / 255 in every channel.
inline uint32_t BlendSourceAlpha(uint32_t source, uint32_t destination, uint32_t alpha) {
    uint64_t t = Spread(source) * alpha + Spread(destination) * (255 - alpha) + kLaneHalf;
    // The inner mask keeps a neighbour's low byte out of the correction term. Lanes peak at 65153
    // + 254 = 65407, so they still do not overflow. Source 200 over destination 100 at alpha 128
    // gives t = 38428 and the result 150.
    t = ((t + ((t >> 8) & kLanes)) >> 8) & kLanes;
    return Gather(t);
}

// Factors are on a scale where 255 means one. A factor not listed yields the caller's fallback;
// DrawSpan passes 255 for the source and 0 for the destination, so an unlisted pair acts as a
// plain overwrite.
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

inline bool IsKey(const SpanInvariants& span, uint32_t texel) {
    // The key is compared unmasked, so its top byte must be 0 for any texel to match.
    return (texel & 0xFFFFFF) == span.key;
}

// Bilinear sample over the texels of the footprint that are not the key, their weights
// renormalised, so that the key's colour never bleeds into a visible edge.
bool SampleAroundKeys(const uint32_t texel[4], uint32_t fractionX, uint32_t fractionY,
                      unsigned keys, uint32_t* result) {
    // Weights run upper left, upper right, lower left, lower right, the same order as the texels
    // and the bits of keys, and add up to 65536. With fractions 64 and 0 they are 49152, 16384, 0
    // and 0; if the left texel is the key, the total is 16384 and the right texel's colour comes
    // out undiluted.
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
    // Happens when the colour texels all have zero weight, as when both fractions are 0 and the
    // upper left texel is the key. Returning here also avoids dividing by zero.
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
        // The shift rounds down, so a position just left of the texture gives -1 and clamps to the
        // first texel. Positions outside repeat the edge texel rather than wrap.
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
        // The 8 bits just below the whole texel number, a fraction in 1/256 of a texel.
        const uint32_t fractionX = static_cast<uint32_t>(u >> (kFixedShift - 8)) & 0xFF;
        const uint32_t fractionY = static_cast<uint32_t>(v >> (kFixedShift - 8)) & 0xFF;
        uint32_t texel[4];
        // As unsigned numbers negative positions become huge, so one comparison checks both ends.
        // It is strict because column x + 1 and row y + 1 are read as well.
        if (static_cast<uint64_t>(x) < static_cast<uint64_t>(span.lastX) &&
            static_cast<uint64_t>(y) < static_cast<uint64_t>(span.lastY)) {
            // The whole footprint lies inside the texture.
            const uint32_t* at = span.texels + y * span.pitch + x;
            texel[0] = at[0];
            texel[1] = at[1];
            texel[2] = at[span.pitch];
            texel[3] = at[span.pitch + 1];
        } else {
            // Both columns are clamped separately: at x = -1 both become 0 and at x = lastX both
            // are lastX, so the blend between them has no effect beyond the edge.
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
            // Footprints with some key texels need reweighting; the plain interpolation below
            // would mix the key's colour in.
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

// Packs the interpolated channels as 0xAARRGGBB. The shifts rely on red, green, blue and alpha
// being numbered consecutively in that order: red lands at bit 16, green at 8 and blue at 0.
inline uint32_t ShadedDiffuse(const SpanValues& values) {
    uint32_t diffuse = 0;
    for (int i = kRed; i <= kAlpha; ++i) {
        // Clamped because a value outside 0..255 would otherwise overwrite its neighbours when
        // packed.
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

// The fast path copies four bytes with memcpy, which needs no alignment, and drops the unused top
// byte. span.layout is read only on the other path.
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

// Draws pixels first to last inclusive, or none if first exceeds last; start holds the values at
// pixel first. The template arguments settle filtering, shading and pixel format outside the loop,
// while blending and colour source are switched per pixel.
template <bool kLinear, bool kShaded, bool kXrgb8888>
void DrawSpan(const SpanInvariants& span, uint8_t* row, int32_t first, int32_t last,
              const SpanValues& start) {
    SpanValues values = start;
    const int32_t bytesPerPixel = kXrgb8888 ? 4 : span.layout->bytesPerPixel;
    uint8_t* at = row + static_cast<ptrdiff_t>(first) * bytesPerPixel;
    for (int32_t x = first; x <= last; ++x, at += bytesPerPixel) {
        uint32_t texel;
        // Sampling happens even when Combine ends up using the diffuse colour alone, so
        // span.texels must always point to readable texels, and a key texel still suppresses the
        // pixel.
        if (Sample<kLinear>(span, values.value[kU], values.value[kV], &texel)) {
            const uint32_t diffuse = kShaded ? ShadedDiffuse(values) : span.diffuse;
            const uint32_t color = Combine(span, texel, diffuse);
            // Without diffuse alpha the pixel counts as opaque, and source-alpha blending then
            // returns the source colour exactly.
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
                        // Two factors of one can add up to twice the range, so the sum saturates:
                        // 200 and 100 give 300, stored as 255.
                        blended |= std::min<uint32_t>(255, (sum + 127) / 255) << shift;
                    }
                    StoreColor(span, at, blended, kXrgb8888);
                    break;
                }
            }
        }
        // Stepping stays outside the test above, so that skipped pixels still advance the
        // positions for those after them.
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
    // At alpha 0 blending would give back the destination colour, so the surface need not be
    // touched.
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

// Lists what DrawTranslucentTextureSpan takes for granted without checking. ChooseSpan and
// ChooseRow share this test, so the scalar loop and the vector rows serve the same cases.
bool TranslucentTextureSpan(const SpanInvariants& span, bool shaded, bool xrgb8888) {
    return xrgb8888 && !shaded && span.color == ColorSource::kTexture &&
           span.blend == BlendMode::kSourceAlpha && span.alphaFromDiffuse;
}

}  // namespace

// Draws a row's segments one after the other with the scalar loop, each from the values at its own
// first pixel. The vector rows fall back to it when RowFitsLanes refuses a row.
void DrawTranslucentSegments(const SpanInvariants& span, uint8_t* row, const RowSegment* segments,
                             int count, bool linear) {
    const SpanFunction draw =
        linear ? DrawTranslucentTextureSpan<true> : DrawTranslucentTextureSpan<false>;
    for (int k = 0; k < count; ++k) {
        draw(span, row, segments[k].first, segments[k].last, segments[k].values);
    }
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
    // The index must follow the order of the template arguments in the table: linear, unshaded
    // X8R8G8B8 gives 4 + 0 + 1 = 5, which is DrawSpan<true, false, true>.
    return kSpans[(linear ? 4 : 0) | (shaded ? 2 : 0) | (xrgb8888 ? 1 : 0)];
}

// Null means there is no vector row for these settings, and ChooseSpan still supplies a function
// for the same arguments.
RowFunction ChooseRow(const SpanInvariants& span, bool linear, bool shaded, bool xrgb8888) {
    if (!TranslucentTextureSpan(span, shaded, xrgb8888) ||
        simd::VectorTargetInUse() == simd::kScalarLoops) {
        return nullptr;
    }
    // This may also return null, since the single-lane target has no row function; callers must
    // test the result either way.
    return TranslucentRowFor(linear);
}

}  // namespace raster
