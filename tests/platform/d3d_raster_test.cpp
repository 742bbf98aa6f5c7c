// What the software Direct3D device puts into the pixels: coverage and the top-left rule,
// clipping, texture addressing and filtering, colour keys, modulation and blending, and the
// 16- and 24-bit layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "d3d_memory_surface.h"
#include "platform/ddraw/ddraw.h"

namespace {

using d3dtest::MemorySurface;
using d3dtest::Vertex;

// Draws small triangle strips through the public device interface and compares the resulting bytes
// with values worked out separately, mostly in double precision. A test makes a Canvas from the
// fixture's IDirect3D7, sets render states and perhaps a texture, calls Draw, and then reads the
// canvas surface with Pixel. Textures are declared before the canvas that uses them, so they
// outlive its device. The geometry helpers build strips and classify pixel centres without asking
// the device, which keeps the expected picture independent of the code under test. Results that
// depend on rounding get a tolerance of one level per channel; the others must match exactly.
constexpr DWORD kOpaqueWhite = 0xFFFFFFFF;
using Strip = std::vector<RasterVertex>;

// A surface with its own device.
class Canvas {
  public:
    Canvas(IDirect3D7* direct3d, int width, int height, int bits = 32, int padding = 0)
        : surface(width, height, bits, padding) {
        // EXPECT rather than ASSERT, because a fatal assertion returns from its function and
        // cannot be used in a constructor. The code therefore goes on after a failure and has to
        // test the pointer.
        EXPECT_EQ(direct3d->CreateDevice(IID_IDirect3DHALDevice, &surface, &device), D3D_OK);
        // Strips of either winding: what is drawn, not what is culled, is tested here.
        if (device != nullptr) {
            device->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
        }
    }
    // Runs before the members are destroyed, so the device lets go of the surface while the
    // surface still exists.
    ~Canvas() {
        if (device != nullptr) {
            device->Release();
        }
    }

    // The states the quad sprites draw with; linear filters minified quads too.
    void Translucent(bool linear) {
        device->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
        device->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA);
        device->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_INVSRCALPHA);
        device->SetRenderState(D3DRENDERSTATE_COLORKEYENABLE, TRUE);
        device->SetTextureStageState(0, D3DTSS_MAGFILTER, linear ? D3DTFG_LINEAR : D3DTFG_POINT);
        // The two filter states have separate enumerations whose values do not line up: 2 is
        // linear for magnification but point for minification. The constants cannot be exchanged.
        device->SetTextureStageState(0, D3DTSS_MINFILTER, linear ? D3DTFN_LINEAR : D3DTFN_POINT);
        // Takes the alpha from the second argument, by default the vertex colour at stage 0, so
        // the texture has no say in it. A diffuse of 0xC0FFFFFF blends with 192/255 whatever the
        // texel holds.
        device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
    }

    void Draw(const Strip& strip) {
        // A fatal failure leaves Draw but not the calling test, which goes on to look at an
        // undrawn surface.
        ASSERT_EQ(device->BeginScene(), D3D_OK);
        // The count passed is of vertices, not triangles: four vertices make two triangles. The
        // cast is needed because DrawPrimitive takes a pointer to non-const data.
        EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLESTRIP, kRasterVertexFormat,
                                        const_cast<RasterVertex*>(strip.data()),
                                        static_cast<DWORD>(strip.size()), 0),
                  D3D_OK);
        EXPECT_EQ(device->EndScene(), D3D_OK);
    }

    MemorySurface surface;
    IDirect3DDevice7* device = nullptr;
};

class RasterTest : public ::testing::Test {
  protected:
    // Each test gets an interface of its own. Canvases are locals of the test body, so their
    // devices are released before TearDown releases this.
    void SetUp() override { ASSERT_EQ(Direct3DCreateSoftware(nullptr, &direct3d_), D3D_OK); }
    void TearDown() override { direct3d_->Release(); }

    IDirect3D7* direct3d_ = nullptr;
};

// ---- Geometry helpers -----------------------------------------------------------------------

struct Point {
    double x;
    double y;
};

// The strip of an axis-aligned rectangle; mirrored, its triangles run the other way round.
Strip Rectangle(float left, float top, float right, float bottom, DWORD diffuse = kOpaqueWhite,
                bool mirrored = false) {
    // Left and right change places within each row, but each corner keeps its own texture
    // coordinates, so the picture is the same and just the winding differs.
    if (mirrored) {
        return {Vertex(right, top, 1, 0, diffuse), Vertex(left, top, 0, 0, diffuse),
                Vertex(right, bottom, 1, 1, diffuse), Vertex(left, bottom, 0, 1, diffuse)};
    }
    return {Vertex(left, top, 0, 0, diffuse), Vertex(right, top, 1, 0, diffuse),
            Vertex(left, bottom, 0, 1, diffuse), Vertex(right, bottom, 1, 1, diffuse)};
}

// A square of side size about (x, y), turned clockwise on the screen by degrees.
Strip TurnedSquare(double x, double y, double size, double degrees, DWORD diffuse = kOpaqueWhite) {
    const double radians = degrees * std::numbers::pi / 180;
    const double c = std::cos(radians), s = std::sin(radians), h = size / 2;
    // In strip order: bit 0 of the index selects the right column and bit 1 the bottom row. The
    // texture coordinates below rely on this order.
    const double corners[4][2] = {{-h, -h}, {h, -h}, {-h, h}, {h, h}};
    Strip strip;
    for (int i = 0; i < 4; ++i) {
        const double dx = corners[i][0], dy = corners[i][1];
        // With y growing downwards this rotation runs clockwise. At 90 degrees the corner (-h, -h)
        // goes to (h, -h), from top left to top right.
        strip.push_back(Vertex(static_cast<float>(x + dx * c - dy * s),
                               static_cast<float>(y + dx * s + dy * c), i & 1 ? 1.0f : 0.0f,
                               i & 2 ? 1.0f : 0.0f, diffuse));
    }
    return strip;
}

// Takes the strip by value, so the caller's copy stays where it was and can be drawn unshifted as
// well.
Strip Shifted(Strip strip, float dx, float dy) {
    for (RasterVertex& vertex : strip) {
        vertex.x += dx;
        vertex.y += dy;
    }
    return strip;
}

// The outline of a four-vertex strip: corners 0, 1, 3, 2.
std::vector<Point> QuadOutline(const Strip& strip) {
    std::vector<Point> outline;
    // A strip runs in a zigzag, so taking its corners in the order 0, 1, 2, 3 would give an
    // outline that crosses itself.
    for (int i : {0, 1, 3, 2}) {
        outline.push_back({strip[i].x, strip[i].y});
    }
    return outline;
}

// Projects p onto the line through a and b and holds the foot of the perpendicular within the
// segment. For p (5, 4) and the segment (0, 0) to (2, 0), t is 10 / 4 = 2.5, clamped to 1, and the
// distance to (2, 0) is 5.
double SegmentDistance(Point p, Point a, Point b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    // This is the squared length. It is zero when both ends coincide; t then stays 0 and the
    // result is the distance to that one point.
    const double length = dx * dx + dy * dy;
    double t = length > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / length : 0;
    t = std::clamp(t, 0.0, 1.0);
    return std::hypot(p.x - a.x - t * dx, p.y - a.y - t * dy);
}

// kNearEdge means that the tests make no demand as to whether the pixel is drawn, since the
// snapping of a vertex could move the edge across its centre.
enum class Where { kInside, kOutside, kNearEdge };

// Where a pixel centre lies against a simple polygon, with a margin for the snapping of
// vertex positions.
Where Locate(const std::vector<Point>& polygon, Point p) {
    constexpr double kMargin = 0.02;
    bool inside = false;
    double nearest = std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < polygon.size(); ++i) {
        const Point a = polygon[i], b = polygon[(i + 1) % polygon.size()];
        nearest = std::min(nearest, SegmentDistance(p, a, b));
        // Counts the edges crossed by a ray running right from p; an odd count means inside.
        // Comparing both ends with the same strict test counts a corner at the height of p once
        // rather than twice, and it skips horizontal edges, so b.y - a.y is not zero in the
        // division.
        if ((a.y > p.y) != (b.y > p.y) && p.x < a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y)) {
            inside = !inside;
        }
    }
    // Comes before the inside result, because close to an edge that result is not reliable enough
    // to judge a pixel by.
    if (nearest <= kMargin) {
        return Where::kNearEdge;
    }
    return inside ? Where::kInside : Where::kOutside;
}

// (source * alpha + destination * (255 - alpha)) / 255 in every channel, unrounded.
double Mixture(uint32_t source, uint32_t destination, uint32_t alpha, int shift) {
    // The alpha must not exceed 255, since the subtraction is unsigned. For 0xFF over 0x20 at
    // alpha 0x80 this gives (255 * 128 + 32 * 127) / 255 = 143.9.
    return (((source >> shift) & 0xFF) * alpha + ((destination >> shift) & 0xFF) * (255 - alpha)) /
           255.0;
}

// Looks at the three colour bytes and ignores the top one. The tolerance of one level lets a
// device truncate or round.
bool WithinOneOfMixture(uint32_t pixel, uint32_t source, uint32_t destination, uint32_t alpha) {
    for (int shift : {0, 8, 16}) {
        if (std::abs(static_cast<double>((pixel >> shift) & 0xFF) -
                     Mixture(source, destination, alpha, shift)) > 1.0) {
            return false;
        }
    }
    return true;
}

// ---- Coverage -------------------------------------------------------------------------------

TEST_F(RasterTest, TopLeftRuleDecidesThePixelsOnEdges) {
    struct Case {
        float left, top, right, bottom;
        // The pixels expected, right and bottom exclusive.
        int x0, y0, x1, y1;
    };
    // A centre on the left or top edge belongs to the rectangle, one on the right or bottom edge
    // does not: 1 to 3 covers 1 and 2, and so does 0.5 to 2.5. From 1.2 to 1.8 there is no centre
    // at all, and a width of zero draws nothing. The row from 3 to 1 turns the rectangle by half a
    // turn and must cover the same pixels; the last row ends exactly at the edge of the surface.
    const Case cases[] = {
        {1, 1, 3, 3, 1, 1, 3, 3},
        {0.5f, 0.5f, 2.5f, 2.5f, 1, 1, 3, 3},
        {1.5f, 1.5f, 2.5f, 2.5f, 2, 2, 3, 3},
        {1, 1, 1.9f, 3, 1, 1, 2, 3},
        {1.2f, 1, 1.8f, 3, 0, 0, 0, 0},
        {2, 0, 2, 4, 0, 0, 0, 0},
        {-1, -1, 1, 1, 0, 0, 1, 1},
        {3, 3, 1, 1, 1, 1, 3, 3},
        {4, 4, 6, 6, 4, 4, 6, 6},
    };
    for (const Case& c : cases) {
        for (bool mirrored : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.left << "," << c.top << " to " << c.right << ","
                                            << c.bottom << (mirrored ? " mirrored" : ""));
            // A fresh surface for each case and winding, so that it starts black and nothing is
            // left over from the previous drawing.
            Canvas canvas(direct3d_, 6, 6);
            canvas.Draw(Rectangle(c.left, c.top, c.right, c.bottom, kOpaqueWhite, mirrored));
            for (int y = 0; y < 6; ++y) {
                for (int x = 0; x < 6; ++x) {
                    const bool expected = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
                    // Compares all 32 bits, so the unused top byte must read as zero although the
                    // vertex colour has an alpha of 0xFF.
                    EXPECT_EQ(canvas.surface.Pixel(x, y), expected ? 0xFFFFFFu : 0u)
                        << x << "," << y;
                }
            }
        }
    }
}

// The outline bounds the union of all the strips. Their triangles may share edges but must not
// overlap, as an overlap would count as a pixel drawn twice.
struct CoverageCase {
    std::string name;
    std::vector<Strip> strips;
    std::vector<Point> outline;
};

std::vector<CoverageCase> CoverageCases() {
    std::vector<CoverageCase> cases;
    const double angles[] = {0, 10, 33, 45, 90, 137.5, 200, 311};
    struct Placement {
        double x, y, size;
    };
    // The centres lie off the grid, on it, and at half and quarter pixels. The largest square also
    // tests clipping: turned by 45 degrees it reaches 18 pixels from its centre, beyond the 32 by
    // 32 surface on each side.
    const Placement placements[] = {{12.4, 11.7, 7.3}, {16, 16, 20}, {15.5, 16.25, 25.5}};
    for (double angle : angles) {
        for (const Placement& p : placements) {
            // The alpha of 0x80 is what makes a second drawing of the same pixel visible; an
            // opaque colour would hide it.
            const Strip strip = TurnedSquare(p.x, p.y, p.size, angle, 0x80FFFFFF);
            cases.push_back({"square " + std::to_string(p.size) + " at " + std::to_string(angle),
                             {strip},
                             QuadOutline(strip)});
        }
    }
    const Strip mirrored = {
        Vertex(25.3f, 3.1f, 0, 0, 0x80FFFFFF), Vertex(4.6f, 5.2f, 0, 0, 0x80FFFFFF),
        Vertex(27.9f, 26.4f, 0, 0, 0x80FFFFFF), Vertex(2.2f, 22.8f, 0, 0, 0x80FFFFFF)};
    cases.push_back({"counter-clockwise quad", {mirrored}, QuadOutline(mirrored)});
    // Not a convex quad: its triangles are drawn one by one.
    const Strip concave =
        Shifted({Vertex(0, 0, 0, 0, 0x80FFFFFF), Vertex(10, 0, 0, 0, 0x80FFFFFF),
                 Vertex(0, 10, 0, 0, 0x80FFFFFF), Vertex(20, -5, 0, 0, 0x80FFFFFF)},
                2.3f, 12.6f);
    cases.push_back({"concave quad", {concave}, QuadOutline(concave)});
    // Eight vertices give six triangles that fill one rectangle, so the inner edges, slanting ones
    // included, must leave neither gaps nor double pixels.
    Strip zigzag;
    for (float x : {2.3f, 9.3f, 17.3f, 26.9f}) {
        zigzag.push_back(Vertex(x, 3.7f, 0, 0, 0x80FFFFFF));
        zigzag.push_back(Vertex(x, 13.7f, 0, 0, 0x80FFFFFF));
    }
    cases.push_back(
        {"zigzag strip", {zigzag}, {{2.3, 3.7}, {26.9, 3.7}, {26.9, 13.7}, {2.3, 13.7}}});
    const Strip five = {Vertex(4, 4, 0, 0, 0x80FFFFFF), Vertex(4, 20, 0, 0, 0x80FFFFFF),
                        Vertex(14, 2, 0, 0, 0x80FFFFFF), Vertex(14, 22, 0, 0, 0x80FFFFFF),
                        Vertex(26, 12, 0, 0, 0x80FFFFFF)};
    // The outline runs along the even vertices 0, 2, 4 and back along the odd ones 3, 1.
    cases.push_back({"five-vertex strip", {five}, {{4, 4}, {14, 2}, {26, 12}, {14, 22}, {4, 20}}});
    // Two separate triangles sharing their long edge.
    const Strip upper = {Vertex(3.5f, 4.25f, 0, 0, 0x80FFFFFF), Vertex(27.75f, 6, 0, 0, 0x80FFFFFF),
                         Vertex(5, 26.5f, 0, 0, 0x80FFFFFF)};
    const Strip lower = {Vertex(27.75f, 6, 0, 0, 0x80FFFFFF), Vertex(5, 26.5f, 0, 0, 0x80FFFFFF),
                         Vertex(29, 29, 0, 0, 0x80FFFFFF)};
    cases.push_back(
        {"two triangles", {upper, lower}, {{3.5, 4.25}, {27.75, 6}, {29, 29}, {5, 26.5}}});
    return cases;
}

TEST_F(RasterTest, EveryPixelInsideIsDrawnExactlyOnce) {
    constexpr uint32_t kBackground = 0x204060;
    for (const CoverageCase& c : CoverageCases()) {
        SCOPED_TRACE(c.name);
        Canvas canvas(direct3d_, 32, 32);
        canvas.surface.Fill(kBackground);
        canvas.Translucent(false);
        // Without a texture the source colour is the plain white of the vertices, which the
        // mixture below assumes.
        canvas.device->SetTexture(0, nullptr);
        for (const Strip& strip : c.strips) {
            canvas.Draw(strip);
        }
        int drawn = 0, inside = 0;
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                const uint32_t pixel = canvas.surface.Pixel(x, y);
                // Red tells the cases apart: 0x20 is the background, one drawing gives about 144
                // and a second one about 200, well outside the tolerance.
                const bool once = WithinOneOfMixture(pixel, 0xFFFFFF, kBackground, 0x80);
                ASSERT_TRUE(pixel == kBackground || once)
                    << "drawn more than once at " << x << "," << y << ": " << std::hex << pixel;
                drawn += once;
                switch (Locate(c.outline, {static_cast<double>(x), static_cast<double>(y)})) {
                    case Where::kInside:
                        ++inside;
                        ASSERT_TRUE(once) << "gap at " << x << "," << y;
                        break;
                    case Where::kOutside:
                        ASSERT_EQ(pixel, kBackground) << "outside at " << x << "," << y;
                        break;
                    case Where::kNearEdge:
                        break;
                }
            }
        }
        // Guards the test itself: were no pixel classified as inside, the gap check above would
        // pass without having checked anything.
        EXPECT_GT(inside, 0);
        // Not an equality, because pixels near an edge may be drawn without being counted as
        // inside.
        EXPECT_GE(drawn, inside);
    }
}

TEST_F(RasterTest, ClipsAtEveryEdgeWithoutWritingOutsideTheSurface) {
    // The same quads on a small surface and, shifted, inside a large one: the small surface must
    // show exactly the large one's window, and nothing may land beyond its rows.
    constexpr int kWidth = 16, kHeight = 12, kBorder = 40;
    MemorySurface texture(8, 8);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            // Gives each texel a colour of its own, with x in red and y in green, so a texture
            // coordinate shifted by clipping shows up as a wrong colour.
            texture.SetPixel(x, y, static_cast<uint32_t>(x * 32 << 16 | y * 32 << 8 | 0x40));
        }
    }
    struct Case {
        double x, y, size, angle;
    };
    // The first eight cross the four sides and the four corners. The quads at x -30 and y 40 miss
    // the small surface entirely, and the one of size 60 covers all of it.
    const Case cases[] = {
        {-2, 6, 10, 20},  {17, 6, 10, 20},  {8, -3, 10, 20},  {8, 14, 10, 20},
        {-3, -3, 10, 33}, {18, 13, 10, 33}, {-3, 14, 10, 33}, {18, -3, 10, 33},
        {-30, 5, 10, 0},  {8, 6, 60, 15},   {8, 40, 10, 0},   {8.5, 6.5, 12, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << " size " << c.size);
        for (bool linear : {false, true}) {
            // Five bytes of padding give a pitch of 69, so rows do not start at multiples of four
            // and the pitch cannot be mistaken for the width times four.
            Canvas small(direct3d_, kWidth, kHeight, 32, 5);
            // The border is wide enough that the large canvas clips nothing. The quad of size 60
            // at 15 degrees reaches 36.7 pixels from its centre, less than the border of 40.
            Canvas large(direct3d_, kWidth + 2 * kBorder, kHeight + 2 * kBorder);
            for (Canvas* canvas : {&small, &large}) {
                canvas->surface.Fill(0x102030);
                canvas->Translucent(linear);
                canvas->device->SetTexture(0, &texture);
            }
            const Strip strip = TurnedSquare(c.x, c.y, c.size, c.angle, 0xC0FFFFFF);
            small.Draw(strip);
            // A shift by whole pixels leaves each vertex at the same place within its pixel, which
            // is why the two pictures can be compared without a tolerance.
            large.Draw(Shifted(strip, kBorder, kBorder));
            for (int y = 0; y < kHeight; ++y) {
                for (int x = 0; x < kWidth; ++x) {
                    ASSERT_EQ(small.surface.Pixel(x, y),
                              large.surface.Pixel(x + kBorder, y + kBorder))
                        << x << "," << y;
                }
            }
            // Catches a row that runs on to the right by a few bytes, which would still lie inside
            // the vector and so would not trip the address sanitizer.
            EXPECT_TRUE(small.surface.PaddingIntact());
            small.device->SetTexture(0, nullptr);
            large.device->SetTexture(0, nullptr);
        }
    }
}

// ---- Textures -------------------------------------------------------------------------------

TEST_F(RasterTest, PointSamplingTakesTheTexelUnderEachPixelCentre) {
    MemorySurface texture(4, 4);
    auto texel = [](int x, int y) {
        // The constant blue keeps even texel (0, 0) different from the black the canvas starts
        // with, so an undrawn pixel cannot pass for it.
        return static_cast<uint32_t>(x * 0x40 << 16 | y * 0x40 << 8 | 0x11);
    };
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            texture.SetPixel(x, y, texel(x, y));
        }
    }
    for (int scale : {1, 2, 3}) {
        SCOPED_TRACE(scale);
        Canvas canvas(direct3d_, 12, 12);
        canvas.device->SetTexture(0, &texture);
        canvas.Draw(Rectangle(0, 0, 4.0f * scale, 4.0f * scale));
        for (int y = 0; y < 4 * scale; ++y) {
            for (int x = 0; x < 4 * scale; ++x) {
                // Integer division finds the texel. At scale 3, pixel 5 has the texture position 5
                // / 12 * 4 = 1.67, which lies in texel 1, and 5 / 3 is 1 too.
                ASSERT_EQ(canvas.surface.Pixel(x, y), texel(x / scale, y / scale)) << x << "," << y;
            }
        }
        canvas.device->SetTexture(0, nullptr);
    }
}

TEST_F(RasterTest, LinearSamplingInterpolatesBetweenTexelCentres) {
    MemorySurface texture(4, 1);
    const int reds[4] = {0, 80, 160, 240};
    for (int x = 0; x < 4; ++x) {
        texture.SetPixel(x, 0, static_cast<uint32_t>(reds[x]) << 16);
    }
    Canvas canvas(direct3d_, 16, 2);
    // Setting the magnification filter is enough here, since 4 texels are stretched over 16
    // pixels.
    canvas.device->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTFG_LINEAR);
    canvas.device->SetTexture(0, &texture);
    canvas.Draw(Rectangle(0, 0, 16, 2));
    for (int x = 0; x < 16; ++x) {
        // Texel centres lie at halves, hence the subtraction. Pixel 4 gives 4 / 16 * 4 - 0.5 =
        // 0.5, midway between texels 0 and 1, so the expected red is 40.
        const double position = x / 16.0 * 4 - 0.5;
        // Needs floor and not a plain cast: pixel 0 is at -0.5, which a cast would turn into 0 and
        // a negative fraction. With floor, left is -1, and the clamps below make both neighbours
        // texel 0.
        const int left = static_cast<int>(std::floor(position));
        const double fraction = position - left;
        const double expected = reds[std::clamp(left, 0, 3)] * (1 - fraction) +
                                reds[std::clamp(left + 1, 0, 3)] * fraction;
        EXPECT_NEAR(static_cast<double>(canvas.surface.Pixel(x, 1) >> 16), expected, 1.0) << x;
    }
    canvas.device->SetTexture(0, nullptr);
}

TEST_F(RasterTest, KeyTexelsAreNeitherDrawnNorBledIntoTheirNeighbours) {
    // A red texture with a black border, black being its key.
    MemorySurface texture(8, 8);
    for (int y = 1; y < 7; ++y) {
        for (int x = 1; x < 7; ++x) {
            texture.SetPixel(x, y, 0xFF0000);
        }
    }
    DDCOLORKEY key = {0, 0};
    texture.SetColorKey(DDCKEY_SRCBLT, &key);
    auto background = [](int x, int y) {
        // Red stays at or below 47 * 5 = 235, so no background pixel equals the texture's pure
        // red, and the gradient reveals a pixel copied from elsewhere.
        return static_cast<uint32_t>(x * 5 << 16 | y * 5 << 8 | 0x33);
    };
    struct Case {
        double size, angle;
    };
    // From five times enlarged, at size 40, down to shrunk, at size 5, so both the magnification
    // and the minification filter are used.
    const Case cases[] = {{40, 0}, {40, 30}, {13, 77}, {5, 0}, {31.5, 200}};
    for (bool linear : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << (linear ? "linear " : "point ") << c.size << " at " << c.angle);
            Canvas canvas(direct3d_, 48, 48);
            for (int y = 0; y < 48; ++y) {
                for (int x = 0; x < 48; ++x) {
                    canvas.surface.SetPixel(x, y, background(x, y));
                }
            }
            canvas.Translucent(linear);
            canvas.device->SetTexture(0, &texture);
            canvas.Draw(TurnedSquare(24, 24, c.size, c.angle, kOpaqueWhite));
            int red = 0;
            for (int y = 0; y < 48; ++y) {
                for (int x = 0; x < 48; ++x) {
                    const uint32_t pixel = canvas.surface.Pixel(x, y);
                    // With an opaque diffuse just two results are allowed. A darker red would mean
                    // that the black key colour was mixed in, and a blend with the background that
                    // a key texel lowered the alpha.
                    ASSERT_TRUE(pixel == background(x, y) || pixel == 0xFF0000)
                        << x << "," << y << ": " << std::hex << pixel;
                    red += pixel == 0xFF0000;
                }
            }
            // The red part is 6/8 of the quad across, widened by at most one texel by filtering.
            const double inner = c.size * 6 / 8;
            // The extra 2 allows for pixels at the borders. At size 40 the red part is 30 across,
            // so the limits are 42 * 42 = 1764 above and 28 * 28 = 784 below.
            EXPECT_LE(red, (inner + 2 * c.size / 8 + 2) * (inner + 2 * c.size / 8 + 2));
            // At size 5 the red part is less than 4 pixels across, too small for a useful
            // estimate, so a single red pixel is enough.
            EXPECT_GE(red, c.size >= 13 ? (inner - 2) * (inner - 2) : 1.0);
            canvas.device->SetTexture(0, nullptr);
        }
    }
}

TEST_F(RasterTest, ModulatesTheTextureByTheDiffuseColour) {
    struct Case {
        uint32_t texel;
        DWORD diffuse;
    };
    const Case cases[] = {
        {0xC86432, 0xFF80FF40}, {0xFFFFFF, 0xFF123456}, {0x808080, 0xFF808080},
        {0xC86432, 0xFFFFFFFF}, {0x010203, 0xFFFEFDFC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.texel << " by " << c.diffuse);
        MemorySurface texture(2, 2);
        // A uniform texture takes the sampling position out of the result and leaves the
        // multiplication alone to be tested.
        texture.Fill(c.texel);
        Canvas canvas(direct3d_, 4, 4);
        canvas.device->SetTexture(0, &texture);
        canvas.Draw(Rectangle(0, 0, 4, 4, c.diffuse));
        const uint32_t pixel = canvas.surface.Pixel(2, 2);
        for (int shift : {0, 8, 16}) {
            // For red 0xC8 by 0x80 this is 200 * 128 / 255 = 100.4, so 100 and 101 both pass.
            const double expected =
                ((c.texel >> shift) & 0xFF) * ((c.diffuse >> shift) & 0xFF) / 255.0;
            EXPECT_NEAR(static_cast<double>((pixel >> shift) & 0xFF), expected, 1.0) << shift;
        }
        // White must leave the texel exactly as it is; the tolerance above would let every sprite
        // darken by one level.
        if ((c.diffuse & 0xFFFFFF) == 0xFFFFFF) {
            EXPECT_EQ(pixel, c.texel);
        }
        canvas.device->SetTexture(0, nullptr);
    }
}

TEST_F(RasterTest, BlendsWithinOneOfTheExactMixture) {
    // Both ends and the neighbours of 64 and 128 are where approximate divisions go wrong.
    // Dividing by 256 instead of 255, for instance, turns 255 * 255 into 254.
    const uint32_t alphas[] = {0, 1, 2, 63, 64, 127, 128, 129, 191, 254, 255};
    struct Pair {
        uint32_t source, destination;
    };
    const Pair pairs[] = {{0xFF8000, 0x0080FF},
                          {0x123456, 0xFEDCBA},
                          {0xFFFFFF, 0x000000},
                          {0x000000, 0xFFFFFF},
                          {0x7F7F7F, 0x808080}};
    for (uint32_t alpha : alphas) {
        for (const Pair& p : pairs) {
            SCOPED_TRACE(testing::Message() << "alpha " << alpha << " " << std::hex << p.source
                                            << " over " << p.destination);
            Canvas canvas(direct3d_, 4, 4);
            canvas.surface.Fill(p.destination);
            canvas.Translucent(false);
            canvas.Draw(Rectangle(0, 0, 4, 4, alpha << 24 | p.source));
            const uint32_t pixel = canvas.surface.Pixel(1, 2);
            EXPECT_TRUE(WithinOneOfMixture(pixel, p.source, p.destination, alpha))
                << std::hex << pixel;
            // The ends have to be exact: a fully transparent quad changes nothing and an opaque
            // one leaves no trace of the destination.
            if (alpha == 0) {
                EXPECT_EQ(pixel, p.destination);
            }
            if (alpha == 255) {
                EXPECT_EQ(pixel, p.source);
            }
        }
    }
}

TEST_F(RasterTest, ShadesBetweenVertexColours) {
    Canvas canvas(direct3d_, 16, 4);
    const Strip strip = {Vertex(0, 0, 0, 0, 0xFF000000), Vertex(16, 0, 0, 0, 0xFFFFFFFF),
                         Vertex(0, 4, 0, 0, 0xFF000000), Vertex(16, 4, 0, 0, 0xFFFFFFFF)};
    canvas.Draw(strip);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 16; ++x) {
            // Full white belongs to x = 16, which is outside the surface, so the last pixel
            // expects 255 * 15 / 16 = 239.
            const double expected = 255.0 * x / 16;
            const uint32_t pixel = canvas.surface.Pixel(x, y);
            for (int shift : {0, 8, 16}) {
                EXPECT_NEAR(static_cast<double>((pixel >> shift) & 0xFF), expected, 1.0)
                    << x << "," << y;
            }
        }
    }
}

TEST_F(RasterTest, EachTriangleOfAQuadKeepsItsOwnInterpolation) {
    // Not a parallelogram, so the strip's two triangles interpolate along different planes.
    const Strip strip = {Vertex(1, 1, 0, 0, 0xFF000000), Vertex(30, 2, 0, 0, 0xFFFF0000),
                         Vertex(3, 28, 0, 0, 0xFF00FF00), Vertex(20, 25, 0, 0, 0xFF0000FF)};
    Canvas canvas(direct3d_, 32, 32);
    canvas.Draw(strip);
    int checked = 0;
    for (int first = 0; first < 2; ++first) {
        // Triangle 0 uses vertices 0, 1, 2 and triangle 1 uses 1, 2, 3; they share the edge from 1
        // to 2.
        const RasterVertex* corner[3] = {&strip[first], &strip[first + 1], &strip[first + 2]};
        const std::vector<Point> outline = {{corner[0]->x, corner[0]->y},
                                            {corner[1]->x, corner[1]->y},
                                            {corner[2]->x, corner[2]->y}};
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                // Pixels near an edge are left out, because on the shared diagonal either triangle
                // may have drawn them.
                if (Locate(outline, {static_cast<double>(x), static_cast<double>(y)}) !=
                    Where::kInside) {
                    continue;
                }
                // Barycentric weights of the pixel centre in this triangle.
                const double x0 = corner[0]->x, y0 = corner[0]->y;
                const double x1 = corner[1]->x - x0, y1 = corner[1]->y - y0;
                const double x2 = corner[2]->x - x0, y2 = corner[2]->y - y0;
                // Twice the signed area. The sign depends on the winding, but b1 and b2 are
                // divided by it, so it cancels and both triangles can use the same formulas.
                const double area = x1 * y2 - x2 * y1;
                const double b1 = ((x - x0) * y2 - x2 * (y - y0)) / area;
                const double b2 = (x1 * (y - y0) - (x - x0) * y1) / area;
                const uint32_t pixel = canvas.surface.Pixel(x, y);
                for (int shift : {0, 8, 16}) {
                    auto level = [&](int i) { return (corner[i]->diffuse >> shift) & 0xFF; };
                    const double expected =
                        level(0) * (1 - b1 - b2) + level(1) * b1 + level(2) * b2;
                    ASSERT_NEAR(static_cast<double>((pixel >> shift) & 0xFF), expected, 1.0)
                        << "triangle " << first << " at " << x << "," << y;
                }
                ++checked;
            }
        }
    }
    // The quad covers 571 square pixels. The limit makes sure that most of them were really
    // compared, after those near an edge are taken away.
    EXPECT_GT(checked, 400);
}

// ---- Other pixel layouts --------------------------------------------------------------------

TEST_F(RasterTest, DrawsInto16And24BitTargets) {
    struct Case {
        int bits;
        uint32_t background;
        DWORD diffuse;
        uint32_t expected;
    };
    // The values are as packed in memory: 31 << 11 | 32 << 5 is 0xFC00 and 16 << 11 | 15 is
    // 0x800F. At 24 bits the half blend needs no reduction, red 128 and blue 127 giving 0x80007F.
    const Case cases[] = {
        // 5-6-5: green 128 is 32 of 63.
        {16, 0x0000, 0xFFFF8000, 0xFC00},
        // Half red over full blue: red 128 is 16 of 31, blue 127 is 15 of 31.
        {16, 0x001F, 0x80FF0000, 0x800F},
        {24, 0x000000, 0xFFFF8000, 0xFF8000},
        {24, 0x0000FF, 0x80FF0000, 0x80007F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, " << std::hex << c.diffuse);
        // Three bytes of padding make the pitch odd in both layouts, 15 bytes at 16 bits and 21 at
        // 24, so every second row starts at an odd offset.
        Canvas canvas(direct3d_, 6, 5, c.bits, 3);
        canvas.surface.Fill(c.background);
        canvas.Translucent(false);
        canvas.Draw(Rectangle(1, 1, 5, 4, c.diffuse));
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 6; ++x) {
                const bool inside = x >= 1 && x < 5 && y >= 1 && y < 4;
                EXPECT_EQ(canvas.surface.Pixel(x, y), inside ? c.expected : c.background)
                    << x << "," << y;
            }
        }
        EXPECT_TRUE(canvas.surface.PaddingIntact());
    }
}

TEST_F(RasterTest, Reads16BitTexturesWithTheirKey) {
    MemorySurface texture(4, 4, 16);
    for (int y = 1; y < 3; ++y) {
        for (int x = 1; x < 3; ++x) {
            // Full red in 5-6-5, which has to widen to exactly 0xFF0000: the 31 becomes 255, not
            // 248. The surrounding texels stay at zero, the key.
            texture.SetPixel(x, y, 0xF800);
        }
    }
    DDCOLORKEY key = {0, 0};
    texture.SetColorKey(DDCKEY_SRCBLT, &key);
    Canvas canvas(direct3d_, 24, 24);
    canvas.surface.Fill(0x0000FF);
    // Linear filtering is the harder case, since the neighbours it mixes here include key texels.
    canvas.Translucent(true);
    canvas.device->SetTexture(0, &texture);
    canvas.Draw(TurnedSquare(12, 12, 20, 25, kOpaqueWhite));
    int red = 0;
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 24; ++x) {
            const uint32_t pixel = canvas.surface.Pixel(x, y);
            ASSERT_TRUE(pixel == 0x0000FF || pixel == 0xFF0000) << x << "," << y;
            red += pixel == 0xFF0000;
        }
    }
    // The red part is 2 of 4 texels across a side of 20, so 10 by 10 pixels.
    EXPECT_GE(red, 10 * 10);
    canvas.device->SetTexture(0, nullptr);
}

}  // namespace
