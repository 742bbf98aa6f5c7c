/*
 * Checks how bitmap rows become screen pixels. SpritePixelImport picks a conversion from the
 * source's bit count and the depth and pixelFormat in the global ScreenState, then writes rows
 * into a surface of a given pitch. SpriteExpandPalette turns 1-, 4- and 8-bit bitmap files into
 * 24-bit rows, and SpriteRowLength gives the padded length of a stored row. Buffers are filled
 * with 0xEE beforehand, so a byte that should stay untouched can be told from one that was
 * written.
 */
#include "display/pixel_import.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "display/bmp_fixture.h"
#include "display/screen.h"
#include "platform/vector/vector_target.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

using Bytes = std::vector<uint8_t>;

class PixelImportTest : public ::testing::Test {
  protected:
    // Screen format and vector target are global, so both go back to their defaults here, even
    // after a failed assertion, before another test runs.
    void TearDown() override {
        ScreenState = {};
        simd::VectorTargetUse(simd::kWidestLoops);
    }

    static void UseScreen(int32_t depth, int32_t pixelFormat) {
        ScreenState.depth = depth;
        ScreenState.pixelFormat = pixelFormat;
    }

    // Imports rows (stored back to back, stride as the source's bit count wants) into a surface
    // of pitch bytes per row, pre-filled with 0xEE so untouched bytes show.
    static Bytes Import(const Bytes& rows, int32_t width, int32_t height, int32_t bits,
                        bool bottomUp, int32_t pitch) {
        Bytes surface(static_cast<size_t>(pitch) * height, 0xEE);
        // The second pointer marks the end of the source, which the import needs to know where
        // reading must stop.
        const SpritePixelSource source = {
            rows.data(), rows.data() + rows.size(), width, height, bits, bottomUp};
        SpritePixelImport(source, surface.data(), pitch);
        return surface;
    }
};

// Channels are cut or shifted, never rounded or stretched. On 565 the 24-bit pixel 0x10, 0x20,
// 0x30 gives blue 0x10 >> 3 = 2, green 0x20 >> 2 = 8 and red 0x30 >> 3 = 6, so 6 << 11 | 8 << 5 |
// 2 = 0x3102, stored as 0x02, 0x31. On 555 green is also shifted by 3, which gives 0x1882.
TEST_F(PixelImportTest, ConvertsOnePixelForEveryScreenAndSource) {
    // A 16-bit source is read as 5-5-5. On 565 its green 31 becomes 62, leaving the lowest green
    // bit clear, so 0x7FFF turns into 0xFFDF. On 24 and 32 bits each field is shifted up by 3: 31
    // gives 0xF8, not 0xFF, and 0x0421, with 1 in each field, gives 0x08 three times.
    struct Case {
        const char* what;
        int32_t depth;
        int32_t pixelFormat;
        int32_t bits;
        Bytes source;  // one pixel plus its row's padding
        Bytes expected;
    } const cases[] = {
        {"8 on 8", 8, kPixelPalette8, 8, {0x5A, 1, 2, 3}, {0x5A}},
        {"16 on 555", 16, kPixel555, 16, {0xFF, 0x7F, 0, 0}, {0xFF, 0x7F}},
        {"16 on 565", 16, kPixel565, 16, {0xFF, 0x7F, 0, 0}, {0xDF, 0xFF}},
        {"24 on 555", 16, kPixel555, 24, {0x10, 0x20, 0x30, 0}, {0x82, 0x18}},
        {"24 on 565", 16, kPixel565, 24, {0x10, 0x20, 0x30, 0}, {0x02, 0x31}},
        {"32 on 565", 16, kPixel565, 32, {0x10, 0x20, 0x30, 0x99}, {0x02, 0x31}},
        {"16 on 24", 24, kPixel24BlueLow, 16, {0xFF, 0x7F, 0, 0}, {0xF8, 0xF8, 0xF8}},
        {"24 on 24", 24, kPixel24BlueLow, 24, {1, 2, 3, 4}, {1, 2, 3}},
        // Byte order stays blue, green, red even where red is the low byte.
        {"24 on 24 red low", 24, kPixel24RedLow, 24, {1, 2, 3, 4}, {1, 2, 3}},
        {"32 on 24", 24, kPixel24BlueLow, 32, {1, 2, 3, 4}, {1, 2, 3}},
        {"16 on 32", 32, kPixel32BlueLow, 16, {0xFF, 0x7F, 0, 0}, {0xF8, 0xF8, 0xF8, 0}},
        {"16 fields on 32", 32, kPixel32BlueLow, 16, {0x21, 0x04, 0, 0}, {0x08, 0x08, 0x08, 0}},
        {"24 on 32", 32, kPixel32BlueLow, 24, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {"32 on 32", 32, kPixel32BlueLow, 32, {1, 2, 3, 4}, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        UseScreen(c.depth, c.pixelFormat);
        const Bytes surface = Import(c.source, 1, 1, c.bits, true, 8);
        EXPECT_THAT(Bytes(surface.begin(), surface.begin() + c.expected.size()),
                    ElementsAreArray(c.expected))
            << c.what;
        // The surface row is 8 bytes and a pixel takes at most 4, so the byte after the pixel
        // exists and must still hold the fill.
        EXPECT_EQ(surface[c.expected.size()], 0xEE) << c.what << ": wrote past the pixel";
    }
}

TEST_F(PixelImportTest, UnsuitedCombinationsWriteNothing) {
    // An 8-bit source suits only an 8-bit screen, a 24-bit source has no palette index to give to
    // one, and 12 is no supported depth. These pairs are skipped without touching the surface.
    for (const auto& [depth, bits] : {std::pair{8, 24}, {16, 8}, {32, 8}, {12, 24}}) {
        UseScreen(depth, 0);
        const Bytes surface = Import({1, 2, 3, 4}, 1, 1, bits, true, 8);
        EXPECT_THAT(surface, ::testing::Each(0xEE)) << depth << " from " << bits;
    }
}

TEST_F(PixelImportTest, SixteenBitRowsOfFiveSkipTheirPadding) {
    // 5 pixels of 0x7FFF: 10 bytes used of each 12-byte row.
    Bytes rows;
    for (int r = 0; r < 2; ++r) {
        for (int x = 0; x < 5; ++x) {
            rows.insert(rows.end(), {0xFF, 0x7F});
        }
        // The padding is black, so a reader that went on at byte 10 instead of 12 would start the
        // second row with a 0 pixel.
        rows.insert(rows.end(), {0x00, 0x00});
    }
    UseScreen(32, kPixel32BlueLow);
    const Bytes surface = Import(rows, 5, 2, 16, true, 24);
    for (int r = 0; r < 2; ++r) {
        for (int x = 0; x < 5; ++x) {
            EXPECT_THAT(
                Bytes(surface.begin() + r * 24 + 4 * x, surface.begin() + r * 24 + 4 * x + 4),
                ElementsAre(0xF8, 0xF8, 0xF8, 0x00))
                << r << "," << x;
        }
        // Five 32-bit pixels fill 20 of the 24 bytes of pitch; the rest of the row stays as it
        // was.
        EXPECT_EQ(surface[r * 24 + 20], 0xEE);
    }
}

TEST_F(PixelImportTest, BottomUpRowsStandUprightAndTopDownRowsStayInOrder) {
    // Two 2-pixel 24-bit rows of 8 bytes each; the first stored row is blue-ish, the second red.
    const Bytes rows = {0xB0, 0, 0, 0xB1, 0, 0, 0x99, 0x99, 0, 0, 0xA0, 0, 0, 0xA1, 0x99, 0x99};
    UseScreen(32, kPixel32BlueLow);
    const Bytes upright = Import(rows, 2, 2, 24, true, 8);
    // Byte 8 starts the second surface row, where a bottom-up source's first stored row belongs.
    EXPECT_EQ(upright[8], 0xB0) << "first stored row at the bottom";
    EXPECT_EQ(upright[2], 0xA0) << "last stored row at the top";
    const Bytes topDown = Import(rows, 2, 2, 24, false, 8);
    EXPECT_EQ(topDown[0], 0xB0);
    // Second row, second pixel, red byte: 8 + 4 + 2 = 14.
    EXPECT_EQ(topDown[8 + 6], 0xA1);
}

// Five 24-bit pixels take 15 bytes, padded to 16. Source step and surface pitch are equal here,
// but rows are still copied by their used length: the 0x77 in the padding byte must not reach the
// surface.
TEST_F(PixelImportTest, DecodedRowsOfFiveUseSixteenByteSteps) {
    Bytes rows(16 * 2 + 16, 0x77);  // two rows and the spare one
    for (int r = 0; r < 2; ++r) {
        for (int x = 0; x < 5; ++x) {
            rows[r * 16 + 3 * x] = static_cast<uint8_t>(10 * r + x);
        }
    }
    UseScreen(24, kPixel24BlueLow);
    const Bytes surface = Import(rows, 5, 2, 24, false, 16);
    for (int r = 0; r < 2; ++r) {
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(surface[r * 16 + 3 * x], 10 * r + x);
        }
        EXPECT_EQ(surface[r * 16 + 15], 0xEE);
    }
}

TEST_F(PixelImportTest, FourthByteOfATwentyFourBitSourceEndsInsideTheSource) {
    // Width 4: no padding, so the last pixel of the last stored row is the source's last byte.
    const Bytes rows = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    // Exact size: reading past it is caught by the address sanitizer.
    auto* exact = new uint8_t[rows.size()];
    std::copy(rows.begin(), rows.end(), exact);
    // On a 32-bit screen the fourth byte of a pixel is simply the next source byte, here the blue
    // of the following pixel. The last pixel has no byte after it and gets 0 instead of a read
    // past the end.
    UseScreen(32, kPixel32BlueLow);
    Bytes surface(16, 0xEE);
    SpritePixelImport({exact, exact + rows.size(), 4, 1, 24, true}, surface.data(), 16);
    delete[] exact;
    EXPECT_THAT(surface, ElementsAre(1, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 10, 10, 11, 12, 0));
}

// On every vector target the processor runs, and with the scalar loop alone.
TEST_F(PixelImportTest, TwentyFourBitRowsOfEveryWidthGiveEachPixelItsFourSourceBytes) {
    UseScreen(32, kPixel32BlueLow);
    std::vector<int64_t> targets = simd::VectorTargets();
    // The scalar loop is added by hand so that it is run as a target of its own.
    targets.push_back(simd::kScalarLoops);
    for (int64_t target : targets) {
        simd::VectorTargetUse(target);
        for (int32_t width : {1, 2, 5, 6, 7, 8, 9, 10, 11, 17, 18, 33, 64, 800}) {
            SCOPED_TRACE(testing::Message()
                         << simd::VectorTargetName(target) << ", width " << width);
            const int32_t height = 3;
            const auto rowLength = static_cast<size_t>(SpriteRowLength(width, 24));
            // Exact size: a read past the last row is caught by the address sanitizer.
            std::vector<uint8_t> rows(rowLength * height);
            for (size_t i = 0; i < rows.size(); ++i) {
                // Since 7 is odd, values repeat only after 256 bytes, so a byte taken from a
                // nearby wrong offset shows up.
                rows[i] = static_cast<uint8_t>(i * 7 + 1);
            }
            auto* exact = new uint8_t[rows.size()];
            std::copy(rows.begin(), rows.end(), exact);
            Bytes surface(static_cast<size_t>(width) * 4 * height, 0xEE);
            // A top-down source with no gap between surface rows, so a write running past one row
            // damages the start of the next.
            SpritePixelImport({exact, exact + rows.size(), width, height, 24, false},
                              surface.data(), width * 4);
            delete[] exact;
            for (int32_t r = 0; r < height; ++r) {
                for (int32_t x = 0; x < width; ++x) {
                    const size_t from = r * rowLength + 3 * static_cast<size_t>(x);
                    const uint8_t* pixel =
                        surface.data() + (static_cast<size_t>(r) * width + x) * 4;
                    ASSERT_EQ(pixel[0], rows[from]) << r << "," << x;
                    ASSERT_EQ(pixel[1], rows[from + 1]) << r << "," << x;
                    ASSERT_EQ(pixel[2], rows[from + 2]) << r << "," << x;
                    // After the last pixel of a row comes its padding or, for widths divisible by
                    // 4 such as 8 or 64, the first byte of the next row. Only the very last byte
                    // of the source has no successor, and then the fourth byte is 0.
                    ASSERT_EQ(pixel[3], from + 3 < rows.size() ? rows[from + 3] : 0)
                        << r << "," << x;
                }
            }
        }
    }
}

// Expanded rows keep their stored order, bottom row first; nothing is flipped at this stage. Bit 7
// is the leftmost pixel, so 0x81 sets pixels 0 and 7 to colour 1, white.
TEST_F(PixelImportTest, ExpandsOneBitRowsFromBit7Down) {
    // 8 by 2, black and white: bottom row 0b10000001, top row 0b01111110.
    const Bytes file = bmp::Make(8, 2, 1, {0x000000, 0xFFFFFF}, {{0x81}, {0x7E}});
    const int32_t rowStep = 24;
    Bytes buffer(rowStep * 3, 0xEE);
    SpriteExpandPalette(file.data(), file.size(), buffer.data(), rowStep);
    for (int x = 0; x < 8; ++x) {
        const uint8_t bottom = (x == 0 || x == 7) ? 0xFF : 0x00;
        EXPECT_THAT(Bytes(buffer.begin() + 3 * x, buffer.begin() + 3 * x + 3),
                    ElementsAre(bottom, bottom, bottom))
            << "row 0 pixel " << x;
        const uint8_t top = 0xFF - bottom;
        EXPECT_THAT(Bytes(buffer.begin() + 24 + 3 * x, buffer.begin() + 24 + 3 * x + 3),
                    ElementsAre(top, top, top))
            << "row 1 pixel " << x;
    }
    // The buffer has a spare third row, from byte 2 * 24 = 48, which must stay untouched.
    EXPECT_EQ(buffer[48], 0xEE);
}

// 0x12 holds pixels 1 and 2 and the high nibble of 0x0F pixel 0. The low nibble F lies past the
// width and must be ignored, which leaves bytes 9 to 11 at the fill.
TEST_F(PixelImportTest, ExpandsFourBitRowsHighNibbleFirst) {
    // 3 pixels: 2 bytes used of a 4-byte row; the expanded row is 12 bytes with 9 used.
    const Bytes file = bmp::Make(3, 1, 4, {0x000000, 0x112233, 0x445566}, {{0x12, 0x0F}});
    // File header, info header, three 4-byte colours and one padded row: the table is shorter than
    // the 16 entries four bits could address.
    ASSERT_EQ(file.size(), 14u + 40 + 12 + 4);
    Bytes buffer(12 * 2, 0xEE);
    SpriteExpandPalette(file.data(), file.size(), buffer.data(), 12);
    EXPECT_THAT(
        Bytes(buffer.begin(), buffer.begin() + 12),
        ElementsAre(0x33, 0x22, 0x11, 0x66, 0x55, 0x44, 0x00, 0x00, 0x00, 0xEE, 0xEE, 0xEE));
}

// Table entries are stored blue first, so 0x010203 comes out as 3, 2, 1. Without the limit, index
// 2 would take the row bytes themselves for a colour.
TEST_F(PixelImportTest, ExpandsEightBitRowsAndBlackensIndicesBeyondTheTable) {
    // Two colours in the table; indices 2 and 255 have no entry before the rows.
    const Bytes file = bmp::Make(4, 1, 8, {0x0A0B0C, 0x010203}, {{1, 0, 2, 255}});
    Bytes buffer(12 * 2, 0xEE);
    SpriteExpandPalette(file.data(), file.size(), buffer.data(), 12);
    EXPECT_THAT(Bytes(buffer.begin(), buffer.begin() + 12),
                ElementsAre(0x03, 0x02, 0x01, 0x0C, 0x0B, 0x0A, 0, 0, 0, 0, 0, 0));
}

TEST_F(PixelImportTest, ExpansionIgnoresDeepOrDamagedFiles) {
    for (uint16_t bits : {uint16_t{16}, uint16_t{2}}) {
        Bytes file = bmp::Make(2, 1, 8, {0xFFFFFF}, {{0, 0}});
        // The file is built as a valid 8-bit one and only its bit count is changed, so that field
        // alone causes the refusal.
        bmp::Put16(file, bmp::kBitCount, bits);
        Bytes buffer(8 * 2, 0xEE);
        SpriteExpandPalette(file.data(), file.size(), buffer.data(), 8);
        EXPECT_THAT(buffer, ::testing::Each(0xEE)) << bits;
    }
}

// Bits are rounded up to whole 32-bit units: 33 pixels of 1 bit need 33 bits, hence two units or 8
// bytes, and 5 of 24 bits need 120 bits, hence four units or 16 bytes.
TEST(SpriteRowLengthTest, PadsEveryDepthToFourBytes) {
    struct Case {
        int32_t width;
        int32_t bits;
        int64_t length;
    } const cases[] = {
        {8, 1, 4},   {33, 1, 8},  {3, 4, 4},          {9, 4, 8},   {5, 8, 8},
        {4, 8, 4},   {5, 16, 12}, {4, 16, 8},         {5, 24, 16}, {4, 24, 12},
        {3, 24, 12}, {5, 32, 20}, {16384, 24, 49152},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SpriteRowLength(c.width, c.bits), c.length) << c.width << "x" << c.bits;
    }
    // The work buffer's step for width 5 equals the 24-bit row length of the same width, so
    // expanded rows can be imported as an ordinary 24-bit source.
    EXPECT_EQ(SpriteWorkRowStep(5), 16);
}

}  // namespace
