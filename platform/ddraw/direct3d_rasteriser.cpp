#include "platform/ddraw/direct3d_rasteriser.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/ddraw/direct3d_rasteriser_span.h"

namespace {

using namespace raster;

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
