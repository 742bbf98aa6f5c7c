#include "platform/ddraw/direct3d_rasteriser.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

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
    // One division for the three channels: total is at most 65536, the sums below 2^24.
    const uint64_t reciprocal = (uint64_t{1} << 40) / total;
    const auto scale = [reciprocal](uint32_t sum) {
        return static_cast<uint32_t>((sum * reciprocal + (uint64_t{1} << 39)) >> 40);
    };
    *result = scale(red) << 16 | scale(green) << 8 | scale(blue);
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
              SpanValues values) {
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
                                int32_t last, SpanValues values) {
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

using SpanFunction = void (*)(const SpanInvariants&, uint8_t*, int32_t, int32_t, SpanValues);

SpanFunction ChooseSpan(const SpanInvariants& span, bool linear, bool shaded, bool xrgb8888) {
    if (xrgb8888 && !shaded && span.color == ColorSource::kTexture &&
        span.blend == BlendMode::kSourceAlpha && span.alphaFromDiffuse) {
        return linear ? DrawTranslucentTextureSpan<true> : DrawTranslucentTextureSpan<false>;
    }
    static constexpr SpanFunction kSpans[8] = {
        DrawSpan<false, false, false>, DrawSpan<false, false, true>, DrawSpan<false, true, false>,
        DrawSpan<false, true, true>,   DrawSpan<true, false, false>, DrawSpan<true, false, true>,
        DrawSpan<true, true, false>,   DrawSpan<true, true, true>,
    };
    return kSpans[(linear ? 4 : 0) | (shaded ? 2 : 0) | (xrgb8888 ? 1 : 0)];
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

// Draws the pixels first..last of a span that are on the surface. The values start where the
// whole span starts, so clipping never shifts what a pixel shows.
void DrawPlaneSpan(const SpanInvariants& span, SpanFunction draw, const Plane& plane, uint8_t* row,
                   int64_t py, int64_t first, int64_t last, int64_t width) {
    const int64_t start = std::max<int64_t>(first, 0);
    const int64_t end = std::min(last, width - 1);
    if (start > end) {
        return;
    }
    const int64_t origin = first == kUnbounded ? start : first;
    SpanValues values;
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
    draw(span, row, static_cast<int32_t>(start), static_cast<int32_t>(end), values);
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
        uint8_t* row = target.pixels + static_cast<ptrdiff_t>(py) * target.pitch;
        if (!region.split) {
            DrawPlaneSpan(span, draw, *region.passing, row, py, first, last, target.width);
            continue;
        }
        int64_t bound = 0;
        switch (EdgeBound(region.splitEdge, y, &bound)) {
            case EdgeSide::kAll:
                DrawPlaneSpan(span, draw, *region.passing, row, py, first, last, target.width);
                break;
            case EdgeSide::kNone:
                DrawPlaneSpan(span, draw, *region.failing, row, py, first, last, target.width);
                break;
            case EdgeSide::kFrom:
                DrawPlaneSpan(span, draw, *region.failing, row, py, first,
                              std::min(last, bound - 1), target.width);
                DrawPlaneSpan(span, draw, *region.passing, row, py, std::max(first, bound), last,
                              target.width);
                break;
            case EdgeSide::kUpTo:
                DrawPlaneSpan(span, draw, *region.passing, row, py, first, std::min(last, bound),
                              target.width);
                DrawPlaneSpan(span, draw, *region.failing, row, py, std::max(first, bound + 1),
                              last, target.width);
                break;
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
