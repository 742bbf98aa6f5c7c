/*
 * Converts 32-bit RGB pictures into planar 4:2:0 video in BT.709 colours and limited range, using
 * integers only. The weights are worked out at compile time as fixed-point numbers.
 * ConvertToYuv420 takes two rows at a time, writing one luma value per pixel and one pair of
 * chroma values per 2x2 block. Nothing is clamped, because the weights and offsets keep each
 * result within the video range.
 */
#include "capture/picture_conversion.h"

#include <cstddef>

namespace capture {

namespace {

constexpr int kShift = 14;
constexpr int kOne = 1 << kShift;

// BT.709: luma 0.2126 R + 0.7152 G + 0.0722 B, scaled from 0..255 to the video range.
constexpr double kLumaScale = 219.0 / 255.0;
constexpr double kChromaScale = 224.0 / 255.0;

// The cast cuts towards zero, so half is added away from zero to round negative weights properly
// too.
constexpr int Fixed(double value) {
    return static_cast<int>(value * kOne + (value < 0 ? -0.5 : 0.5));
}

constexpr int kYR = Fixed(0.2126 * kLumaScale);
constexpr int kYG = Fixed(0.7152 * kLumaScale);
constexpr int kYB = Fixed(0.0722 * kLumaScale);
// Cb = (B - Y) / 1.8556, Cr = (R - Y) / 1.5748.
constexpr int kUR = Fixed(-0.2126 / 1.8556 * kChromaScale);
constexpr int kUG = Fixed(-0.7152 / 1.8556 * kChromaScale);
// Blue's own weight in Cb is (1 - 0.0722) / 1.8556 = 0.5. The three rounded weights, -1649, -5547
// and 7196, add up to 0, so grey gives exactly 128.
constexpr int kUB = Fixed(0.5 * kChromaScale);
constexpr int kVR = Fixed(0.5 * kChromaScale);
constexpr int kVG = Fixed(-0.7152 / 1.5748 * kChromaScale);
constexpr int kVB = Fixed(-0.0722 / 1.5748 * kChromaScale);
// Adds the black level of 16 and half a unit for rounding. White gives (14071 * 255 + 270336) >>
// 14 = 235.
constexpr int kLumaOffset = (16 << kShift) + kOne / 2;
// The chroma sums cover four pixels.
constexpr int kChromaOffset = (128 << (kShift + 2)) + (kOne << 1);

inline uint8_t Luma(uint32_t pixel) {
    const int r = static_cast<int>((pixel >> 16) & 0xFF);
    const int g = static_cast<int>((pixel >> 8) & 0xFF);
    const int b = static_cast<int>(pixel & 0xFF);
    return static_cast<uint8_t>((kYR * r + kYG * g + kYB * b + kLumaOffset) >> kShift);
}

}  // namespace

// Width and height must be even: an odd height would read a row past the end, and an odd width
// would leave the last column out of the chroma.
void ConvertToYuv420(const uint32_t* pixels, int pitchBytes, int width, int height,
                     const PlanarPicture& out) {
    const int pitch = pitchBytes / 4;
    for (int y = 0; y < height; y += 2) {
        const uint32_t* top = pixels + static_cast<ptrdiff_t>(y) * pitch;
        const uint32_t* bottom = top + pitch;
        uint8_t* lumaTop = out.luma + static_cast<ptrdiff_t>(y) * out.lumaPitch;
        uint8_t* lumaBottom = lumaTop + out.lumaPitch;
        uint8_t* blue = out.blue + static_cast<ptrdiff_t>(y / 2) * out.bluePitch;
        uint8_t* red = out.red + static_cast<ptrdiff_t>(y / 2) * out.redPitch;
        for (int x = 0; x < width; ++x) {
            lumaTop[x] = Luma(top[x]);
            lumaBottom[x] = Luma(bottom[x]);
        }
        for (int x = 0; x < width / 2; ++x) {
            const uint32_t a = top[2 * x];
            const uint32_t b = top[2 * x + 1];
            const uint32_t c = bottom[2 * x];
            const uint32_t d = bottom[2 * x + 1];
            const int r = static_cast<int>(((a >> 16) & 0xFF) + ((b >> 16) & 0xFF) +
                                           ((c >> 16) & 0xFF) + ((d >> 16) & 0xFF));
            const int g = static_cast<int>(((a >> 8) & 0xFF) + ((b >> 8) & 0xFF) +
                                           ((c >> 8) & 0xFF) + ((d >> 8) & 0xFF));
            const int bl = static_cast<int>((a & 0xFF) + (b & 0xFF) + (c & 0xFF) + (d & 0xFF));
            // The sums are four times the average, so shifting by two more bits divides by 4. Pure
            // blue gives (7196 * 1020 + 8421376) >> 16 = 240, the top of the range.
            blue[x] = static_cast<uint8_t>((kUR * r + kUG * g + kUB * bl + kChromaOffset) >>
                                           (kShift + 2));
            red[x] = static_cast<uint8_t>((kVR * r + kVG * g + kVB * bl + kChromaOffset) >>
                                          (kShift + 2));
        }
    }
}

}  // namespace capture
