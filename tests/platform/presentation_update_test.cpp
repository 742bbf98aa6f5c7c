// A present that writes only what changed gives the same picture as a full present of the same
// frame, and says exactly which rectangles it wrote.
#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <algorithm>
#include <random>
#include <vector>

#include "platform/ddraw/presentation.h"

namespace {

DDGAMMARAMP RampFrom(int (*level)(int channel, int i)) {
    DDGAMMARAMP ramp{};
    for (int i = 0; i < 256; ++i) {
        ramp.red[i] = static_cast<WORD>(level(0, i) << 8);
        ramp.green[i] = static_cast<WORD>(level(1, i) << 8);
        ramp.blue[i] = static_cast<WORD>(level(2, i) << 8);
    }
    return ramp;
}

constexpr uint32_t kPoison = 0xDEADBEEF;

// An 800x600 source at some depth, with a pitch wider than its rows.
struct Picture {
    int width = 800;
    int height = 600;
    int bitsPerPixel = 32;
    int pitch = 0;
    std::vector<uint8_t> bytes;

    Picture(int bits, std::mt19937& random) : bitsPerPixel(bits) {
        pitch = width * bits / 8 + 16;
        bytes.resize(static_cast<size_t>(pitch) * height);
        for (uint8_t& byte : bytes)
            byte = static_cast<uint8_t>(random());
    }
    // Changes every byte of the pixels [x, x + columns) x [y, y + rows).
    void Change(int x, int y, int columns, int rows) {
        const int bytesPerPixel = bitsPerPixel / 8;
        for (int row = y; row < y + rows; ++row) {
            for (int i = x * bytesPerPixel; i < (x + columns) * bytesPerPixel; ++i)
                bytes[static_cast<size_t>(row) * pitch + i] ^= 0x5A;
        }
    }
};

struct Output {
    int width;
    int height;
    std::vector<uint32_t> pixels;
    Output(int w, int h) : width(w), height(h), pixels(static_cast<size_t>(w) * h, kPoison) {}
};

// previous: the picture of the scratch's previous present, or null.
void Update(const Picture& picture, const Picture* previous, const ddraw::GammaTables& tables,
            Output* output, bool kept, ddraw::ScaleScratch* scratch) {
    ddraw::PresentationUpdate(
        picture.bytes.data(), previous != nullptr ? previous->bytes.data() : nullptr, picture.pitch,
        picture.width, picture.height, picture.bitsPerPixel, tables, output->pixels.data(),
        output->width * 4, output->width, output->height, kept, scratch);
}

// The full present that a partial one must equal.
Output FullPresent(const Picture& picture, const ddraw::GammaTables& tables, int width,
                   int height) {
    Output output(width, height);
    if (width == picture.width && height == picture.height) {
        ddraw::PresentationConvert(picture.bytes.data(), picture.pitch, width, height,
                                   picture.bitsPerPixel, tables, output.pixels.data(), width * 4);
    } else {
        ddraw::ScaleScratch scratch;
        ddraw::PresentationScale(picture.bytes.data(), picture.pitch, picture.width, picture.height,
                                 picture.bitsPerPixel, tables, output.pixels.data(), width * 4,
                                 width, height, &scratch);
    }
    return output;
}

bool Inside(const std::vector<ddraw::OutputRectangle>& rectangles, int x, int y) {
    return std::any_of(rectangles.begin(), rectangles.end(), [&](const auto& r) {
        return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
    });
}

std::vector<std::vector<int>> AsLists(const std::vector<ddraw::OutputRectangle>& rectangles) {
    std::vector<std::vector<int>> lists;
    for (const auto& r : rectangles)
        lists.push_back({r.x, r.y, r.width, r.height});
    return lists;
}

class PresentationUpdate : public ::testing::Test {
  protected:
    void SetUp() override {
        ddraw::GammaTablesBuild(RampFrom([](int c, int i) { return std::min(i, 120 + 50 * c); }),
                                &fade_);
        ddraw::GammaTablesBuild(RampFrom([](int c, int i) { return (i * 97 + c * 31) & 255; }),
                                &lookup_);
    }
    std::mt19937 random_{20270104};
    ddraw::GammaTables fade_;
    ddraw::GammaTables lookup_;
};

// The scene: after a whole first frame, one pixel in the second tile of the top tile row, the
// last pixel, and a block across the fourth and fifth tiles of the sixth tile row change.
void ChangeScene(Picture* picture) {
    picture->Change(45, 10, 1, 1);
    picture->Change(799, 599, 1, 1);
    picture->Change(125, 205, 50, 6);
}

TEST_F(PresentationUpdate, At1440x1080SendsExactlyTheChangedTilesAndEqualsAFullPresent) {
    for (int bits : {32, 24, 16, 8}) {
        SCOPED_TRACE(testing::Message() << bits << " bits");
        Picture picture(bits, random_);
        ddraw::ScaleScratch scratch;
        Output shown(1440, 1080);
        Update(picture, nullptr, fade_, &shown, /*kept*/ false, &scratch);
        EXPECT_TRUE(scratch.changedEverything);
        EXPECT_EQ(AsLists(scratch.changed), (std::vector<std::vector<int>>{{0, 0, 1440, 1080}}));
        ASSERT_EQ(shown.pixels, FullPresent(picture, fade_, 1440, 1080).pixels);

        const Picture before = picture;
        ChangeScene(&picture);
        const Output expected = FullPresent(picture, fade_, 1440, 1080);
        // Everything outside the rectangles is poisoned: a write there would show.
        Output poisoned = shown;
        const std::vector<std::vector<int>> tiles = {
            {72, 0, 72, 72}, {216, 360, 144, 72}, {1368, 1008, 72, 72}};
        for (int y = 0; y < 1080; ++y) {
            for (int x = 0; x < 1440; ++x) {
                bool inTile = false;
                for (const auto& t : tiles)
                    inTile =
                        inTile || (x >= t[0] && x < t[0] + t[2] && y >= t[1] && y < t[1] + t[3]);
                if (!inTile)
                    poisoned.pixels[static_cast<size_t>(y) * 1440 + x] = kPoison;
            }
        }
        ddraw::ScaleScratch poisonedScratch = scratch;
        Update(picture, &before, fade_, &shown, /*kept*/ true, &scratch);
        EXPECT_FALSE(scratch.changedEverything);
        EXPECT_EQ(AsLists(scratch.changed), tiles);
        EXPECT_EQ(shown.pixels, expected.pixels);

        Update(picture, &before, fade_, &poisoned, /*kept*/ true, &poisonedScratch);
        for (int y = 0; y < 1080; ++y) {
            for (int x = 0; x < 1440; ++x) {
                const size_t i = static_cast<size_t>(y) * 1440 + x;
                const bool sent = Inside(poisonedScratch.changed, x, y);
                ASSERT_EQ(poisoned.pixels[i], sent ? expected.pixels[i] : kPoison)
                    << "at " << x << "," << y;
            }
        }

        // The same frame again: nothing to write, nothing to send.
        std::fill(poisoned.pixels.begin(), poisoned.pixels.end(), kPoison);
        Update(picture, &picture, fade_, &poisoned, /*kept*/ true, &poisonedScratch);
        EXPECT_FALSE(poisonedScratch.changedEverything);
        EXPECT_TRUE(poisonedScratch.changed.empty());
        EXPECT_TRUE(std::all_of(poisoned.pixels.begin(), poisoned.pixels.end(),
                                [](uint32_t pixel) { return pixel == kPoison; }));
    }
}

// Sizes where the tiles do not map onto whole output pixels, the picture's own size, and a
// shrink: the partial present still equals the full one, and every pixel that differs between
// the two frames' full presents lies in a rectangle sent.
TEST_F(PresentationUpdate, AtEverySizeEqualsAFullPresentAndCoversEveryChange) {
    struct Case {
        int width;
        int height;
    };
    const Case cases[] = {{1000, 701}, {960, 720}, {800, 600},
                          {1366, 768}, {500, 377}, {2560, 1440}};
    for (const Case& c : cases) {
        for (int bits : {32, 16}) {
            SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << ", " << bits);
            Picture picture(bits, random_);
            ddraw::ScaleScratch scratch;
            Output shown(c.width, c.height);
            Update(picture, nullptr, lookup_, &shown, false, &scratch);
            ASSERT_EQ(shown.pixels, FullPresent(picture, lookup_, c.width, c.height).pixels);
            for (int round = 0; round < 3; ++round) {
                const Picture before = picture;
                ChangeScene(&picture);
                // Tile edges, one of each kind: the last column of one, the first of the next.
                picture.Change(39 + round * 40, 79, 2, 2);
                Update(picture, &before, lookup_, &shown, true, &scratch);
                EXPECT_FALSE(scratch.changedEverything);
                const Output expected = FullPresent(picture, lookup_, c.width, c.height);
                ASSERT_EQ(shown.pixels, expected.pixels) << "round " << round;
            }
            // Against the frame before the last change.
            const Output last = FullPresent(picture, lookup_, c.width, c.height);
            const Picture before = picture;
            picture.Change(300, 300, 3, 3);
            Update(picture, &before, lookup_, &shown, true, &scratch);
            const Output now = FullPresent(picture, lookup_, c.width, c.height);
            int differing = 0;
            for (int y = 0; y < c.height; ++y) {
                for (int x = 0; x < c.width; ++x) {
                    const size_t i = static_cast<size_t>(y) * c.width + x;
                    if (last.pixels[i] == now.pixels[i])
                        continue;
                    ++differing;
                    ASSERT_TRUE(Inside(scratch.changed, x, y))
                        << "unsent change at " << x << "," << y;
                }
            }
            EXPECT_GT(differing, 0);
            EXPECT_EQ(shown.pixels, now.pixels);
        }
    }
}

// What makes a present write everything, though the source is the same.
TEST_F(PresentationUpdate, WritesEverythingWhereThePreviousOutputCannotBeTrusted) {
    struct Case {
        const char* name;
        bool kept;
        bool previousKnown;
        bool newTables;
        bool newDepth;
        bool newSize;
    };
    const Case cases[] = {
        {"destination not kept (a new framebuffer)", false, true, false, false, false},
        {"previous picture not known (the front buffer drawn on, restored)", true, false, false,
         false, false},
        {"gamma ramp changed", true, true, true, false, false},
        {"depth changed", true, true, false, true, false},
        {"output size changed", true, true, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Picture picture(32, random_);
        ddraw::ScaleScratch scratch;
        Output first(1440, 1080);
        Update(picture, nullptr, fade_, &first, false, &scratch);
        Picture next = picture;
        if (c.newDepth) {
            next.bitsPerPixel = 24;
        }
        const ddraw::GammaTables& tables = c.newTables ? lookup_ : fade_;
        Output shown(c.newSize ? 1000 : 1440, c.newSize ? 700 : 1080);
        Update(next, c.previousKnown ? &picture : nullptr, tables, &shown, c.kept, &scratch);
        EXPECT_TRUE(scratch.changedEverything);
        EXPECT_EQ(AsLists(scratch.changed),
                  (std::vector<std::vector<int>>{{0, 0, shown.width, shown.height}}));
        EXPECT_EQ(shown.pixels, FullPresent(next, tables, shown.width, shown.height).pixels);
    }
}

// A new scratch (a new DirectDraw object) has shown nothing yet.
TEST_F(PresentationUpdate, AFirstPresentWritesEverything) {
    Picture picture(32, random_);
    ddraw::ScaleScratch scratch;
    Output shown(1440, 1080);
    Update(picture, &picture, fade_, &shown, true, &scratch);
    EXPECT_TRUE(scratch.changedEverything);
    EXPECT_EQ(shown.pixels, FullPresent(picture, fade_, 1440, 1080).pixels);
}

TEST(PresentationRowChanges, EveryTargetEqualsItsLoop) {
    std::mt19937 random(77);
    struct Case {
        int rowBytes;
        int segmentBytes;
    };
    // 800 pixels of each depth in 40-pixel tiles, short rows and segments around vector widths.
    const Case cases[] = {{3200, 160}, {2400, 120}, {1600, 80}, {800, 40}, {1, 1},
                          {63, 7},     {64, 64},    {65, 64},   {130, 65}, {2048, 32}};
    for (const Case& c : cases) {
        for (int trial = 0; trial < 24; ++trial) {
            SCOPED_TRACE(testing::Message()
                         << c.rowBytes << " bytes in " << c.segmentBytes << ", trial " << trial);
            std::vector<uint8_t> in(static_cast<size_t>(c.rowBytes));
            for (uint8_t& byte : in)
                byte = static_cast<uint8_t>(random());
            std::vector<uint8_t> previous = in;
            // A few bytes differ, anywhere: the last byte of the row too.
            for (int i = 0; i < trial % 4; ++i) {
                const size_t at = trial % 3 == 0 ? static_cast<size_t>(c.rowBytes - 1)
                                                 : random() % static_cast<size_t>(c.rowBytes);
                previous[at] ^= static_cast<uint8_t>(1u << (random() % 8));
            }
            // Segments already known stay known, compared or not.
            const uint64_t known = trial % 2 == 0 ? 0 : random() & random();
            const uint64_t expected = ddraw::reference::RowChanges(
                in.data(), previous.data(), c.rowBytes, c.segmentBytes, known);
            for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
                hwy::SetSupportedTargetsForTest(target);
                SCOPED_TRACE(hwy::TargetName(target));
                EXPECT_EQ(ddraw::RowChanges(in.data(), previous.data(), c.rowBytes, c.segmentBytes,
                                            known),
                          expected);
            }
            hwy::SetSupportedTargetsForTest(0);
        }
    }
}

TEST(PresentationRowChanges, NamesEachChangedSegment) {
    const std::vector<uint8_t> in(3200, 7);
    std::vector<uint8_t> previous(3200, 7);
    EXPECT_EQ(ddraw::RowChanges(in.data(), previous.data(), 3200, 160, 0), 0u);
    previous[0] = 1;     // segment 0
    previous[159] = 1;   // segment 0, its last byte
    previous[160] = 1;   // segment 1, its first byte
    previous[3199] = 1;  // segment 19
    const uint64_t changed = (uint64_t{1} << 0) | (uint64_t{1} << 1) | (uint64_t{1} << 19);
    EXPECT_EQ(ddraw::RowChanges(in.data(), previous.data(), 3200, 160, 0), changed);
    EXPECT_EQ(ddraw::RowChanges(in.data(), previous.data(), 3200, 160, uint64_t{1} << 7),
              changed | (uint64_t{1} << 7));
}

}  // namespace
