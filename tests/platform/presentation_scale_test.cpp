// The presentation's row kernels on every vector target equal their plain loops, and the scaling
// keeps pixels sharp and every source pixel's weight on screen.
#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "platform/ddraw/presentation.h"

namespace {

// Checks how pictures are converted, gamma-corrected and scaled for the screen. Ramps made here
// pass through GammaTablesBuild, and the tables then go to the row kernels, to PresentationConvert
// or to PresentationScale. The kernel tests first compute a row with the plain loops in
// ddraw::reference, then repeat it on one vector target after another and compare for equality.
// Scaling is driven by a ScaleAxis, which holds two source indices and a weight out of 256 for
// each output pixel. Outputs are mostly prefilled with 0xDEADBEEF, so a pixel left unwritten shows
// up as a difference.
DDGAMMARAMP RampFrom(int (*level)(int channel, int i)) {
    DDGAMMARAMP ramp{};
    for (int i = 0; i < 256; ++i) {
        // A ramp entry is 16 bits wide and the level goes in its high byte: level 255 becomes
        // 0xFF00. The low byte stays zero.
        ramp.red[i] = static_cast<WORD>(level(0, i) << 8);
        ramp.green[i] = static_cast<WORD>(level(1, i) << 8);
        ramp.blue[i] = static_cast<WORD>(level(2, i) << 8);
    }
    return ramp;
}

// All 32 bits are random, the unused top byte of X8R8G8B8 included, so the kernels also meet junk
// there. The generator is taken by reference, so that successive rows differ.
std::vector<uint32_t> RandomPixels(std::mt19937& random, int count) {
    std::vector<uint32_t> pixels(static_cast<size_t>(count));
    for (uint32_t& pixel : pixels)
        pixel = random();
    return pixels;
}

// The target choice is a process-wide Highway setting, so it has to be undone after use. The
// generator has a fixed seed and gtest builds a new fixture for each test, so a test sees the same
// pixels whichever tests ran before it.
class EveryTarget : public ::testing::Test {
  protected:
    // Zero lifts the restriction to one target. ForEachTarget does this itself, but a check that
    // throws would skip that reset and leave later tests on a single target.
    void TearDown() override { hwy::SetSupportedTargetsForTest(0); }

    // Runs check once on each vector target this processor runs and this build made.
    template <class Check>
    void ForEachTarget(Check check) {
        for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
            // From here the dispatched kernels choose among this one target, so check needs no
            // knowledge of which target it is testing.
            hwy::SetSupportedTargetsForTest(target);
            SCOPED_TRACE(hwy::TargetName(target));
            check();
        }
        hwy::SetSupportedTargetsForTest(0);
    }

    std::mt19937 random_{20251216};
};

// Lengths around every vector width, so that whole vectors and every tail length are met.
const int kWidths[] = {1, 3, 4, 7, 8, 15, 16, 17, 31, 33, 64, 65, 800};

TEST_F(EveryTarget, GammaLookUpAndClampEqualTheirLoops) {
    // The first ramp reverses the levels alike in all channels. The second scatters them and
    // shifts each channel by 31: level 1 becomes 97 in red, 128 in green and 159 in blue, so
    // tables used for the wrong channel give a different pixel.
    const DDGAMMARAMP ramps[] = {
        RampFrom([](int, int i) { return 255 - i; }),
        RampFrom([](int c, int i) { return (i * 97 + c * 31) & 255; }),
    };
    for (const DDGAMMARAMP& ramp : ramps) {
        ddraw::GammaTables tables;
        ddraw::GammaTablesBuild(ramp, &tables);
        for (int width : kWidths) {
            const std::vector<uint32_t> in = RandomPixels(random_, width);
            const uint32_t ceiling = random_();
            std::vector<uint32_t> looked(in.size()), clamped(in.size()), clampedRgba(in.size());
            // The expected rows are made once per width, outside the target loop, and all targets
            // are held to the same three results.
            ddraw::reference::LookUpRow(in.data(), looked.data(), width, tables);
            ddraw::reference::ClampRow(in.data(), clamped.data(), width, ceiling);
            ddraw::reference::ClampRowRgba(in.data(), clampedRgba.data(), width, ceiling);
            ForEachTarget([&] {
                std::vector<uint32_t> out(in.size(), 0xDEADBEEF);
                ddraw::LookUpRow(in.data(), out.data(), width, tables);
                EXPECT_EQ(out, looked) << "width " << width;
                // Without the refill, a pixel that the next kernel skips would keep the previous
                // kernel's result, which may happen to equal the expected one.
                std::fill(out.begin(), out.end(), 0xDEADBEEF);
                ddraw::ClampRow(in.data(), out.data(), width, ceiling);
                EXPECT_EQ(out, clamped) << "width " << width;
                std::fill(out.begin(), out.end(), 0xDEADBEEF);
                ddraw::ClampRowRgba(in.data(), out.data(), width, ceiling);
                EXPECT_EQ(out, clampedRgba) << "width " << width;
            });
        }
    }
}

// X8R8G8B8 with red and blue exchanged and an opaque alpha: the same pixel in a canvas's order.
uint32_t AsRgba(uint32_t pixel) {
    // For example 0x00112233 becomes 0xFF332211. The input's top byte is dropped, not carried
    // over.
    return 0xFF000000u | ((pixel & 0xFFu) << 16) | (pixel & 0xFF00u) | ((pixel >> 16) & 0xFFu);
}

TEST_F(EveryTarget, CanvasOrderIsTheSamePictureWithRedAndBlueExchangedAndOpaque) {
    struct Case {
        const char* name;
        DDGAMMARAMP ramp;
    };
    // The fade caps red at 90, green at 130 and blue at 170 and leaves lower levels alone, so a
    // ceiling per channel describes it. The last ramp sends level 1 to 97, which no ceiling can
    // do.
    const Case ramps[] = {
        {"identity", RampFrom([](int, int i) { return i; })},
        {"fade (ceilings)", RampFrom([](int c, int i) { return std::min(i, 90 + 40 * c); })},
        {"table lookup", RampFrom([](int c, int i) { return (i * 97 + c * 31) & 255; })},
    };
    // 37 is no multiple of 4, 8 or 16, so a row ends in a partial vector at those widths.
    const int width = 37;
    const int height = 3;
    for (const Case& ramp : ramps) {
        ddraw::GammaTables xrgb, rgba;
        ddraw::GammaTablesBuild(ramp.ramp, &xrgb);
        ddraw::GammaTablesBuild(ramp.ramp, &rgba, /*rgba*/ true);
        for (int depth : {8, 16, 24, 32}) {
            SCOPED_TRACE(testing::Message() << ramp.name << ", " << depth << " bits");
            // The pitch is sized for 32 bits at each depth, so shallower rows carry padding: at 8
            // bits only 37 of the 148 bytes are pixels. The conversion must step by pitch, not by
            // the width in bytes.
            const int pitch = width * 4;
            std::vector<uint8_t> source(static_cast<size_t>(pitch) * height);
            for (uint8_t& byte : source)
                byte = static_cast<uint8_t>(random_());
            std::vector<uint32_t> expected(static_cast<size_t>(width) * height);
            // This runs before a target is forced, so the rgba results of each target are compared
            // with one common picture.
            ddraw::PresentationConvert(source.data(), pitch, width, height, depth, xrgb,
                                       expected.data(), width * 4);
            for (uint32_t& pixel : expected)
                pixel = AsRgba(pixel);
            ForEachTarget([&] {
                std::vector<uint32_t> out(expected.size(), 0xDEADBEEF);
                ddraw::PresentationConvert(source.data(), pitch, width, height, depth, rgba,
                                           out.data(), width * 4);
                EXPECT_EQ(out, expected);
                // Scaled, each channel is blended on its own: the order and alpha survive.
                std::vector<uint32_t> scaledXrgb(static_cast<size_t>(61) * 5), scaled(scaledXrgb);
                // 37x3 to 61x5 is a whole factor in neither direction, so blending happens both
                // across and down. Each call has its own scratch, so nothing can pass from one
                // scaling to the other.
                ddraw::ScaleScratch scratchXrgb, scratch;
                ddraw::PresentationScale(source.data(), pitch, width, height, depth, xrgb,
                                         scaledXrgb.data(), 61 * 4, 61, 5, &scratchXrgb);
                ddraw::PresentationScale(source.data(), pitch, width, height, depth, rgba,
                                         scaled.data(), 61 * 4, 61, 5, &scratch);
                // The exchange comes after scaling here, while the rgba tables apply it before.
                // Both agree only if no channel leaks into another and blending two opaque alphas
                // gives 0xFF again.
                for (uint32_t& pixel : scaledXrgb)
                    pixel = AsRgba(pixel);
                EXPECT_EQ(scaled, scaledXrgb);
            });
        }
    }
}

TEST_F(EveryTarget, ScalingAndBlendingEqualTheirLoops) {
    for (int width : kWidths) {
        for (const bool scattered : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << "width " << width << (scattered ? ", scattered" : ", enlarging"));
            // The source is about two thirds of the output: 800 pixels come from 533. Width 1
            // would give 0, hence the lower bound of 1, which also keeps the modulo below from
            // dividing by zero.
            const int sourceWidth = std::max(1, width * 2 / 3);
            // The slack after the picture's pixels may be read, never shown.
            const std::vector<uint32_t> in =
                RandomPixels(random_, sourceWidth + ddraw::kScaleRowSlack);
            ddraw::ScaleAxis axis;
            ddraw::ScaleAxisBuild(sourceWidth, width, &axis);
            // Scattered indices replace the built ones: first may lie after second or far from it.
            // A kernel that relies on neighbouring or rising indices passes the enlarging case and
            // fails this one.
            if (scattered) {
                for (int i = 0; i < width; ++i) {
                    const auto pick = [&] {
                        return static_cast<int32_t>(random_() % static_cast<uint32_t>(sourceWidth));
                    };
                    axis.first[static_cast<size_t>(i)] = pick();
                    axis.second[static_cast<size_t>(i)] = pick();
                    // Modulo 257 gives 0 to 256, both ends included. At 256 the second pixel
                    // counts alone, a weight that does not fit in a byte.
                    axis.weight[static_cast<size_t>(i)] = random_() % 257;
                }
            }
            const std::vector<uint32_t> other = RandomPixels(random_, width);
            const std::vector<uint32_t> more = RandomPixels(random_, width);
            const uint32_t rowWeight = random_() % 257;
            std::vector<uint32_t> scaled(static_cast<size_t>(width));
            std::vector<uint32_t> blended(scaled.size());
            ddraw::reference::ScaleRow(in.data(), axis.first.data(), axis.second.data(),
                                       axis.weight.data(), scaled.data(), width);
            ddraw::reference::BlendRows(other.data(), more.data(), rowWeight, blended.data(),
                                        width);
            ForEachTarget([&] {
                std::vector<uint32_t> out(scaled.size(), 0xDEADBEEF);
                ddraw::ScaleRow(in.data(), axis.first.data(), axis.second.data(),
                                axis.weight.data(), out.data(), width);
                EXPECT_EQ(out, scaled);
                std::fill(out.begin(), out.end(), 0xDEADBEEF);
                ddraw::BlendRows(other.data(), more.data(), rowWeight, out.data(), width);
                EXPECT_EQ(out, blended);
            });
        }
    }
}

TEST(PresentationBlend, WeighsEachChannelApartAndRounds) {
    struct Case {
        uint32_t a;
        uint32_t b;
        uint32_t weight;
        uint32_t expected;
    };
    // The weight is b's share out of 256 and a gets the rest. Halves round up: 255 * 128 / 256 is
    // 127.5 and gives 0x80. In the last case red is (16 * 64 + 48 * 192) / 256 = 40, or 0x28.
    const Case cases[] = {
        {0x00FF8040, 0x00000000, 0, 0x00FF8040},
        {0x00FF8040, 0x00000000, 256, 0x00000000},
        {0x00FFFFFF, 0x00000000, 128, 0x00808080},
        {0x00000000, 0x00FFFFFF, 64, 0x00404040},
        // A full channel beside an empty one must not carry into it.
        {0x00FF00FF, 0x0000FF00, 128, 0x00808080},
        {0x00102030, 0x00302010, 192, 0x00282018},
    };
    for (const Case& c : cases) {
        uint32_t out = 0;
        ddraw::BlendRows(&c.a, &c.b, c.weight, &out, 1);
        EXPECT_EQ(out, c.expected) << std::hex << c.a << " " << c.b << " " << std::dec << c.weight;
    }
}

// Per source pixel, its total weight over the output, in 1/256 of an output pixel.
std::vector<double> WeightsOnScreen(const ddraw::ScaleAxis& axis, int sourceLength) {
    std::vector<double> total(static_cast<size_t>(sourceLength), 0.0);
    for (size_t i = 0; i < axis.first.size(); ++i) {
        // Each output pixel hands out exactly 256, split between its two source pixels, so the
        // totals add up to 256 times the output length.
        total[static_cast<size_t>(axis.first[i])] += 256 - axis.weight[i];
        total[static_cast<size_t>(axis.second[i])] += axis.weight[i];
    }
    return total;
}

TEST(PresentationScaleAxis, KeepsEverySourcePixelsWeightAndBlendsOnlyAtEdges) {
    struct Case {
        int source;
        int output;
    };
    // 1280x720 and 1920x1080 screens show 800x600 at 960x720 and 1440x1080.
    const Case cases[] = {{800, 960}, {600, 720},  {800, 1440}, {600, 1080},
                          {800, 800}, {800, 1600}, {640, 1366}, {3, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.source << " to " << c.output);
        ddraw::ScaleAxis axis;
        ddraw::ScaleAxisBuild(c.source, c.output, &axis);
        ASSERT_EQ(axis.first.size(), static_cast<size_t>(c.output));
        // An even spread gives each source pixel the same share: from 800 to 960 that is 256 * 1.2
        // = 307.2. A source pixel dropped or shown too wide falls outside the tolerance below.
        const double share = 256.0 * c.output / c.source;
        const std::vector<double> total = WeightsOnScreen(axis, c.source);
        for (int i = 0; i < c.source; ++i) {
            // Rounding each blend to 1/256 moves a pixel's weight by at most one step.
            EXPECT_NEAR(total[static_cast<size_t>(i)], share, 1.0) << "source pixel " << i;
        }
        // A nonzero weight marks an output pixel that straddles the edge between two source
        // pixels. From 3 to 7 the inner edges lie at 2.33 and 4.67, so two pixels at most may
        // blend.
        int blends = 0;
        for (int i = 0; i < c.output; ++i) {
            ASSERT_GE(axis.first[static_cast<size_t>(i)], 0);
            ASSERT_LT(axis.second[static_cast<size_t>(i)], c.source);
            if (axis.weight[static_cast<size_t>(i)] != 0)
                ++blends;
        }
        // Sharp: at most one blended output pixel per source edge.
        EXPECT_LE(blends, c.source - 1);
        // With a whole factor, such as 800 to 1600, the source edges fall between output pixels
        // and nothing straddles them.
        if (c.output % c.source == 0) {
            EXPECT_EQ(blends, 0) << "a whole factor is a plain repetition";
        }
    }
}

// The expected picture is built step by step: convert with gamma, scale the two source rows
// across, then blend them down. PresentationScale must match this order exactly, since rounding
// makes other orders differ.
TEST(PresentationScale, ShowsTheConvertedPictureScaledWithItsGamma) {
    // A 4x2 picture at 32 bits with a ramp that halves every level, shown at 6x3.
    const uint32_t picture[8] = {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00FFFFFF,
                                 0x00000000, 0x00808080, 0x00FFFFFF, 0x00404040};
    ddraw::GammaTables tables;
    ddraw::GammaTablesBuild(RampFrom([](int, int i) { return i / 2; }), &tables);
    std::vector<uint32_t> converted(8);
    ddraw::PresentationConvert(reinterpret_cast<const uint8_t*>(picture), 16, 4, 2, 32, tables,
                               converted.data(), 16);
    const int pitch = 8;  // wider than the picture: the columns beyond stay untouched
    std::vector<uint32_t> shown(static_cast<size_t>(pitch) * 3, 0xDEADBEEF);
    ddraw::ScaleScratch scratch;
    ddraw::PresentationScale(reinterpret_cast<const uint8_t*>(picture), 16, 4, 2, 32, tables,
                             shown.data(), pitch * 4, 6, 3, &scratch);
    ddraw::ScaleAxis columns, rows;
    ddraw::ScaleAxisBuild(4, 6, &columns);
    ddraw::ScaleAxisBuild(2, 3, &rows);
    for (int y = 0; y < 3; ++y) {
        // Three output rows over two source rows give each source row one and a half, so the
        // middle row mixes both. The converted rows are packed, so source row n starts at pixel 4
        // * n.
        std::vector<uint32_t> upper(6), lower(6), expected(6);
        const int first = rows.first[static_cast<size_t>(y)];
        const int second = rows.second[static_cast<size_t>(y)];
        ddraw::reference::ScaleRow(converted.data() + 4 * first, columns.first.data(),
                                   columns.second.data(), columns.weight.data(), upper.data(), 6);
        ddraw::reference::ScaleRow(converted.data() + 4 * second, columns.first.data(),
                                   columns.second.data(), columns.weight.data(), lower.data(), 6);
        ddraw::reference::BlendRows(upper.data(), lower.data(), rows.weight[static_cast<size_t>(y)],
                                    expected.data(), 6);
        for (int x = 0; x < pitch; ++x) {
            const uint32_t want = x < 6 ? expected[static_cast<size_t>(x)] : 0xDEADBEEF;
            EXPECT_EQ(shown[static_cast<size_t>(y * pitch + x)], want) << x << "," << y;
        }
    }
    // The top-left pixel is the red one at half level, unblended.
    EXPECT_EQ(shown[0], 0x007F0000u);
}

}  // namespace
