// The vector loops of the Direct3D stand-in give exactly the pixels of the scalar ones: the quad
// sprites' translucent, keyed spans on every vector target, on random pictures, sizes, turns and
// positions. (Presentation has its own comparison of every target.)
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "platform/ddraw/direct3d_rasteriser.h"
#include "platform/vector/vector_target.h"

namespace {

// A texture of colour blocks and key blocks, so that footprints mix key and colour texels.
struct Texture {
    // The size is declared ahead of the texels, matching the order in which MakeTexture lists its
    // initialisers.
    int width;
    int height;
    std::vector<uint32_t> texels;
    // Points into the heap buffer of texels. Moving a Texture keeps that buffer and the view stays
    // good, while a copy's view would still point at the original's texels.
    RasterTexture view;
};

// Fills the picture with square blocks of 1 to 5 texels a side, every third diagonal of blocks
// being key. The same pattern is made whether or not keyed is set, so the unkeyed runs draw the
// zero texels as ordinary black.
Texture MakeTexture(std::mt19937& random, int width, int height, bool keyed) {
    Texture texture{width, height, std::vector<uint32_t>(static_cast<size_t>(width) * height), {}};
    const int block = 1 + static_cast<int>(random() % 5);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // With block 2, texel (4, 2) gives 2 + 1 = 3 and is key, while (2, 2) gives 1 + 1 = 2
            // and is colour. Texel (0, 0) is always key, which makes the 1x1 texture nothing but
            // key.
            const bool key = ((x / block + y / block) % 3) == 0;
            // The top byte is not part of the colour: it must never matter.
            const uint32_t top = random() & 0xFF000000u;
            // Setting bit 16 keeps a colour texel from equalling the key by chance: a random
            // 0x000000 becomes 0x010000.
            texture.texels[static_cast<size_t>(y) * width + x] =
                key ? top | 0x000000 : top | (random() & 0xFFFFFF) | 0x010000;
        }
    }
    texture.view = {texture.texels.data(), width, width, height, keyed, 0x000000};
    return texture;
}

// Builds a square of random size, turned about its centre, as a four-vertex strip. Texture
// coordinates run from 0 to coordinateScale along both sides, so a scale beyond 1 or below 0
// leaves the 0 to 1 range.
std::vector<RasterVertex> TurnedQuad(std::mt19937& random, int targetWidth, int targetHeight,
                                     uint32_t diffuse, float coordinateScale) {
    // The centre may lie up to 40 pixels outside the picture, so some quads are cut by an edge and
    // small ones can miss it altogether.
    std::uniform_real_distribution<float> position(-40.0f, static_cast<float>(targetWidth) + 40);
    std::uniform_real_distribution<float> vertical(-40.0f, static_cast<float>(targetHeight) + 40);
    std::uniform_real_distribution<float> size(0.5f, 130.0f);
    std::uniform_real_distribution<float> turn(0.0f, 6.3f);
    const float x = position(random), y = vertical(random), half = size(random) / 2;
    const float angle = turn(random), c = std::cos(angle), s = std::sin(angle);
    // Strip order: the two triangles are corners 0, 1, 2 and 1, 2, 3, sharing the diagonal from 1
    // to 2. Going round the outline instead would make them overlap.
    const float corners[4][2] = {{-half, -half}, {half, -half}, {-half, half}, {half, half}};
    std::vector<RasterVertex> strip;
    for (int k = 0; k < 4; ++k) {
        // The usual rotation: at a quarter turn, c = 0 and s = 1, the corner (-10, -10) lands at
        // (x + 10, y - 10). Bit 0 of k picks the horizontal coordinate and bit 1 the vertical one.
        strip.push_back({x + corners[k][0] * c - corners[k][1] * s,
                         y + corners[k][0] * s + corners[k][1] * c, 0.0f, 1.0f, diffuse, 0,
                         static_cast<float>(k & 1) * coordinateScale,
                         static_cast<float>(k >> 1) * coordinateScale});
    }
    return strip;
}

// Every Highway target this build has and this processor runs, against the scalar loops.
class VectorTargetTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (simd::VectorTargets().empty()) {
            GTEST_SKIP() << "this processor runs the scalar loops only";
        }
    }
    // The chosen loops outlast a test, and a failed ASSERT leaves the body early, so the default
    // is put back here rather than at the end of the body.
    void TearDown() override { simd::VectorTargetUse(simd::kWidestLoops); }
    // A fixed seed repeats the same generator sequence on each run, so a failing case named by the
    // trace can be drawn again.
    std::mt19937 random_{20240601};
};

TEST_F(VectorTargetTest, TranslucentKeyedQuadsMatchTheScalarSpans) {
    const int sizes[][2] = {{64, 64}, {1, 1}, {2, 2}, {13, 7}, {300, 2}, {5, 90}};
    // Taken in turn by draw % 4, three draws each. The last scale puts coordinates on a 300-texel
    // width as far out as 12,000,000 texels.
    const float coordinateScales[] = {1.0f, 3.5f, -2.0f, 40000.0f};
    // Odd sizes, so whole vectors cannot fill a full row: 203 is 12 vectors of 16 pixels with 11
    // left over.
    const int targetWidth = 203, targetHeight = 117;
    for (bool linear : {true, false}) {
        for (const auto& size : sizes) {
            for (bool keyed : {true, false}) {
                const Texture texture = MakeTexture(random_, size[0], size[1], keyed);
                for (int draw = 0; draw < 12; ++draw) {
                    // The first two draws pin the ends of the alpha range, fully transparent and
                    // fully opaque; the other ten are random.
                    const uint32_t alpha = draw == 0 ? 0 : draw == 1 ? 255 : random_() & 0xFF;
                    const float scale = coordinateScales[draw % 4];
                    const std::vector<RasterVertex> strip = TurnedQuad(
                        random_, targetWidth, targetHeight, alpha << 24 | 0xFFFFFF, scale);
                    SCOPED_TRACE(testing::Message()
                                 << (linear ? "linear" : "point") << " texture " << size[0] << "x"
                                 << size[1] << (keyed ? " keyed" : "") << " draw " << draw);
                    // Exactly sized rows: any read or write past the picture is caught by the
                    // address sanitizer.
                    std::vector<uint32_t> background(static_cast<size_t>(targetWidth) *
                                                     targetHeight);
                    // The top bytes are random as well and are part of the comparison, so both
                    // kinds of loop must leave the same value in the byte the format does not use.
                    for (uint32_t& pixel : background) {
                        pixel = random_();
                    }
                    // The pitch is in bytes, 203 * 4 = 812. The pixel pointer stays null until
                    // each draw points it at its own copy of the background.
                    RasterTarget target{nullptr, targetWidth * 4, targetWidth, targetHeight, {}};
                    DDPIXELFORMAT format{
                        sizeof(DDPIXELFORMAT), DDPF_RGB, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0};
                    ASSERT_TRUE(RasterPixelLayoutFrom(format, &target.layout));
                    const RasterState state{linear,
                                            true,
                                            true,
                                            D3DBLEND_SRCALPHA,
                                            D3DBLEND_INVSRCALPHA,
                                            D3DTOP_MODULATE,
                                            D3DTOP_SELECTARG2};

                    // The scalar result has to come first, since it is what each vector target is
                    // held against.
                    simd::VectorTargetUse(simd::kScalarLoops);
                    std::vector<uint32_t> expected = background;
                    target.pixels = reinterpret_cast<uint8_t*>(expected.data());
                    RasterDrawTriangleStrip(target, &texture.view, state, strip.data(), 4);
                    for (int64_t vectorTarget : simd::VectorTargets()) {
                        simd::VectorTargetUse(vectorTarget);
                        // Without this check a refused selection could leave the scalar loops
                        // running, and they would match themselves.
                        ASSERT_EQ(simd::VectorTargetInUse(), vectorTarget);
                        // Blending reads what is already there, so each target starts from the
                        // untouched background; drawing over an earlier result would blend twice.
                        std::vector<uint32_t> drawn = background;
                        target.pixels = reinterpret_cast<uint8_t*>(drawn.data());
                        RasterDrawTriangleStrip(target, &texture.view, state, strip.data(), 4);
                        // Compares the whole picture, not just the quad, so a stray write
                        // elsewhere inside it also fails.
                        ASSERT_EQ(drawn, expected) << simd::VectorTargetName(vectorTarget);
                    }
                }
            }
        }
    }
}

}  // namespace
