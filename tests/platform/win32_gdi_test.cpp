/*
 * Draws black rectangles through a DeviceContext laid over plain memory and then examines the
 * whole buffer byte by byte. That covers clipping, swapped corners, several pixel sizes and the
 * row padding. Brush selection is tested apart, on a context without memory.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/win32/win32.h"

namespace {

struct RectangleCase {
    int bitsPerPixel;
    RECT area;
    RECT expected;  // what must turn black once clipped to the 6 x 4 context
};

TEST(Gdi, RectangleFillsBlackInsideTheContextOnly) {
    // The last case gives its corners in reverse: 5,3 to 2,0 must fill the same area as 2,0 to
    // 5,3.
    const RectangleCase cases[] = {
        {16, {1, 1, 4, 3}, {1, 1, 4, 3}},      {32, {1, 1, 4, 3}, {1, 1, 4, 3}},
        {32, {-5, 2, 100, 100}, {0, 2, 6, 4}}, {24, {0, 0, 6, 4}, {0, 0, 6, 4}},
        {8, {5, 3, 2, 0}, {2, 0, 5, 3}},
    };
    constexpr int kWidth = 6;
    constexpr int kHeight = 4;
    for (const RectangleCase& c : cases) {
        const int bytes = c.bitsPerPixel / 8;
        const int pitch = kWidth * bytes + 5;  // rows padded beyond the pixels
        std::vector<uint8_t> memory(pitch * kHeight + 1, 0xEE);
        DeviceContext dc{memory.data(), pitch, kWidth, kHeight, c.bitsPerPixel, nullptr};
        SelectObject(&dc, GetStockObject(BLACK_BRUSH));
        ASSERT_TRUE(Rectangle(&dc, c.area.left, c.area.top, c.area.right, c.area.bottom));
        // At 16 bits the pitch is 17, so byte 19 is row 1, offset 2, pixel 1. Padding and the
        // extra last byte must keep 0xEE.
        for (int offset = 0; offset < static_cast<int>(memory.size()); ++offset) {
            const int y = offset / pitch;
            const int x = (offset % pitch) / bytes;
            const bool inside = y < kHeight && offset % pitch < kWidth * bytes &&
                                x >= c.expected.left && x < c.expected.right &&
                                y >= c.expected.top && y < c.expected.bottom;
            ASSERT_EQ(memory[offset], inside ? 0 : 0xEE)
                << c.bitsPerPixel << " bits, byte " << offset;
        }
    }
}

TEST(Gdi, SelectObjectReturnsThePreviousBrush) {
    DeviceContext dc{nullptr, 0, 0, 0, 32, nullptr};
    HGDIOBJ black = GetStockObject(BLACK_BRUSH);
    ASSERT_NE(black, nullptr);
    EXPECT_EQ(SelectObject(&dc, black), nullptr);
    EXPECT_EQ(SelectObject(&dc, black), black);
    EXPECT_FALSE(Rectangle(&dc, 0, 0, 1, 1)) << "no memory behind the context";
}

}  // namespace
