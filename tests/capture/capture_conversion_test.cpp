// The colour conversion of the capture's pictures: BT.709 in the video range, against the
// formulas and against FFmpeg's own converter.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "capture/picture_conversion.h"

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

// Runs small pictures of 0x00RRGGBB pixels through ConvertToYuv420 and checks the three planes it
// fills. Convert allocates a Planes of the right size, lends its buffers to the converter and
// returns it, and the tests then compare samples. Expected values come from the BT.709 formulas,
// from a second picture of the mean colour, or from libswscale. Width and height must be even,
// since the chroma planes hold one sample for each 2x2 block.
struct Planes {
    int width, height;
    std::vector<uint8_t> luma, blue, red;
    Planes(int w, int h)
        : width(w),
          height(h),
          luma(static_cast<size_t>(w) * h),
          blue(static_cast<size_t>(w / 2) * (h / 2)),
          red(static_cast<size_t>(w / 2) * (h / 2)) {}
    // The result points into this object's vectors, so it is valid only while the object lives and
    // they are not resized.
    capture::PlanarPicture Picture() {
        return {luma.data(), width, blue.data(), width / 2, red.data(), width / 2};
    }
};

// Rows are packed: the source pitch is in bytes, four for each pixel, with no padding.
Planes Convert(const std::vector<uint32_t>& pixels, int width, int height) {
    Planes planes(width, height);
    capture::ConvertToYuv420(pixels.data(), width * 4, width, height, planes.Picture());
    return planes;
}

TEST(CaptureConversion, FlatColoursFollowTheFormulas) {
    const uint32_t colours[] = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF,
                                0x808080, 0x123456, 0xFEDCBA, 0x7F00FF, 0xFF7F00};
    for (const uint32_t colour : colours) {
        // The unused top byte must not count.
        const std::vector<uint32_t> pixels(4 * 2, colour | 0xAB000000u);
        const Planes planes = Convert(pixels, 4, 2);
        const double r = (colour >> 16) & 0xFF, g = (colour >> 8) & 0xFF, b = colour & 0xFF;
        const double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
        // White has luma 255 and gives 16 + 219 = 235; black gives 16.
        const double y = 16 + 219 * luma / 255;
        // The divisors are 2 * (1 - 0.0722) and 2 * (1 - 0.2126), which bring the differences into
        // -127.5 to 127.5. Pure red has luma 54.213, so cr is 128 + 224 * 127.5 / 255 = 240.
        const double cb = 128 + 224 * ((b - luma) / 1.8556) / 255;
        const double cr = 128 + 224 * ((r - luma) / 1.5748) / 255;
        // A tolerance of 0.51 allows rounding to the nearest step and almost nothing more.
        for (const uint8_t value : planes.luma)
            EXPECT_NEAR(value, y, 0.51) << std::hex << colour;
        for (const uint8_t value : planes.blue)
            EXPECT_NEAR(value, cb, 0.51) << std::hex << colour;
        for (const uint8_t value : planes.red)
            EXPECT_NEAR(value, cr, 0.51) << std::hex << colour;
    }
}

TEST(CaptureConversion, ChromaIsTheMeanOfItsFourPixels) {
    // Red and blue in a checkerboard: each chroma sample sees two of each.
    const std::vector<uint32_t> pixels = {0xFF0000, 0x0000FF, 0x0000FF, 0xFF0000};
    const Planes mixed = Convert(pixels, 2, 2);
    const Planes purple = Convert(std::vector<uint32_t>(4, 0x800080), 2, 2);
    // Two of four pixels at 255 have a mean of 127.5, while the purple uses 128, hence the
    // tolerance of one step.
    EXPECT_NEAR(mixed.blue[0], purple.blue[0], 1);
    EXPECT_NEAR(mixed.red[0], purple.red[0], 1);
    // Luma is kept for each pixel, so neighbouring red and blue must still differ.
    EXPECT_NE(mixed.luma[0], mixed.luma[1]);
}

// Smooth pictures (no edge inside a 2x2 block) come out as FFmpeg converts them, within one step.
TEST(CaptureConversion, AgreesWithFfmpegsConverter) {
    const int width = 64, height = 48;
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Halving x and y gives all four pixels of a block the same colour, so the way chroma
            // is averaged cannot matter. The channels peak at 248, 230 and 224, so none spills
            // into its neighbour.
            const uint32_t r = static_cast<uint32_t>((x / 2) * 8);
            const uint32_t g = static_cast<uint32_t>((y / 2) * 10);
            const uint32_t b = static_cast<uint32_t>(((x / 2) * 5 + (y / 2) * 3) & 0xFF);
            pixels[static_cast<size_t>(y) * width + x] = r << 16 | g << 8 | b;
        }
    }
    const Planes ours = Convert(pixels, width, height);
    Planes theirs(width, height);
    // BGR0 names the byte order in memory, which is how a little-endian machine stores 0x00RRGGBB.
    SwsContext* context =
        sws_getContext(width, height, AV_PIX_FMT_BGR0, width, height, AV_PIX_FMT_YUV420P,
                       SWS_POINT | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    ASSERT_NE(context, nullptr);
    // The source is full range (1) and the result video range (0) with BT.709 coefficients;
    // without this call the defaults would be used. Brightness 0 and 1 << 16, which is 1.0 in
    // fixed point, leave the picture unadjusted.
    sws_setColorspaceDetails(context, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                             sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
    const uint8_t* const source[1] = {reinterpret_cast<const uint8_t*>(pixels.data())};
    const int sourcePitch[1] = {width * 4};
    uint8_t* const destination[3] = {theirs.luma.data(), theirs.blue.data(), theirs.red.data()};
    const int destinationPitch[3] = {width, width / 2, width / 2};
    sws_scale(context, source, sourcePitch, 0, height, destination, destinationPitch);
    sws_freeContext(context);
    // Stops at the first sample that differs, so one wrong coefficient does not print thousands of
    // failures.
    for (size_t i = 0; i < ours.luma.size(); ++i)
        ASSERT_NEAR(ours.luma[i], theirs.luma[i], 1) << "luma " << i;
    for (size_t i = 0; i < ours.blue.size(); ++i) {
        ASSERT_NEAR(ours.blue[i], theirs.blue[i], 1) << "blue " << i;
        ASSERT_NEAR(ours.red[i], theirs.red[i], 1) << "red " << i;
    }
}

}  // namespace
