// The rasteriser's spans: the pixels of one scanline that a triangle covers, with the values
// its attributes take there. Scalar loops draw every case; the quad sprites' case also has vector
// rows (direct3d_rasteriser_rows.cpp) that give exactly the scalar loops' pixels.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/ddraw/direct3d_rasteriser.h"

namespace raster {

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

// Where a row of a quad has two triangles, it is drawn in one pass of two segments, so the
// vector loops never stop and start again at the shared edge. Segment values are those of the
// segment's first pixel.
struct RowSegment {
    int32_t first;
    int32_t last;
    SpanValues values;
};

// Values by reference: a record this size passed by value is stored in pieces and read back
// whole, which stalls on every call.
using SpanFunction = void (*)(const SpanInvariants&, uint8_t*, int32_t, int32_t, const SpanValues&);
using RowFunction = void (*)(const SpanInvariants&, uint8_t*, const RowSegment*, int);

// The scalar loop for the span's case.
SpanFunction ChooseSpan(const SpanInvariants& span, bool linear, bool shaded, bool xrgb8888);
// The vector loop over whole rows for the quad sprites' case on the target in use, or null.
RowFunction ChooseRow(const SpanInvariants& span, bool linear, bool shaded, bool xrgb8888);

// The vector rows on the Highway target in use (direct3d_rasteriser_rows.cpp); null where only
// the scalar loops exist.
RowFunction TranslucentRowFor(bool linear);

// Positions whose texels stay within 2^22 of the origin keep the vector rows' position in 1/256
// texel, and every index made from it, inside 32 bits.
constexpr int64_t kLanePositionLimit = int64_t{1} << (22 + kFixedShift);

// For the vector rows: false when the texel positions of the segments, extended linearly over
// pixels from..to, do not all fit 32-bit lanes, or the texture is one texel wide.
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

// The quad sprites' case by the scalar loop, for rows the vector loops leave.
void DrawTranslucentSegments(const SpanInvariants& span, uint8_t* row, const RowSegment* segments,
                             int count, bool linear);

}  // namespace raster
