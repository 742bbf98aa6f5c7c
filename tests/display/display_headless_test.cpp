// The display over the real DirectDraw stand-in and the headless host: what is drawn is what
// the presenter receives.
#include <gtest/gtest.h>

#include "display/bmp_fixture.h"
#include "display/gamma_fade.h"
#include "display/multimedia_base.h"
#include "display/screen.h"
#include "display/sprite.h"
#include "platform/host/host.h"
#include "platform/win32/modules.h"
#include "runtime/memory.h"

namespace {

class DisplayHeadlessTest : public ::testing::Test {
  protected:
    // The host, modules and heaps are set up once for the suite, while SetUp and TearDown open and
    // close a screen around each test.
    static void SetUpTestSuite() {
        host::UseHeadless();
        PlatformRegisterStandardModules();
        ProgramHeapCreate();
        ObjectHeapCreate();
    }

    void SetUp() override {
        // The focus belongs to the host and outlives a test, so each test sets it before opening
        // the screen.
        host::HeadlessSetFocus(true);
        ASSERT_TRUE(ScreenInit());
        ASSERT_EQ(ScreenOpen(800, 600, 32, "Sprite"), 1);
    }

    void TearDown() override {
        // The shutdown comes before the blanking because it works on what is still open;
        // afterwards the next test starts from empty tables.
        ScreenShutdown();
        ScreenState = {};
        SpriteTable = {};
    }

    // Returns the pixel as 0xRRGGBB. A frame that is too small gives 0xDEADBEEF, whose top byte no
    // masked pixel can have, so the comparison fails without reading past the end.
    static uint32_t FramePixel(int x, int y) {
        int width = 0;
        int height = 0;
        const std::vector<uint32_t>& frame = host::HeadlessFrame(&width, &height);
        EXPECT_EQ(width, 800);
        EXPECT_EQ(height, 600);
        if (frame.size() < static_cast<size_t>(800 * 600)) {
            return 0xDEADBEEF;
        }
        return frame[static_cast<size_t>(y) * width + x] & 0xFFFFFF;
    }
};

TEST_F(DisplayHeadlessTest, ClearedScreenWithAClippedSpriteIsPresented) {
    EXPECT_EQ(ScreenState.pixelFormat, kPixel32BlueLow);
    const std::vector<uint8_t> red = bmp::Solid24(100, 50, 0x00, 0x00, 0xFF);
    ASSERT_NE(SpriteLoadMemory(1, red.data(), red.size(), kSpriteModePlain, ""), 0u);
    const uint64_t presented = host::HeadlessPresentCount();

    ScreenClear(255, 255, 255);
    // The 100 by 50 sprite at (-30, 580) loses its left 30 columns and its lower 30 rows on the
    // 800 by 600 screen. Columns 0 to 69 and rows 580 to 599 remain, and the pixels checked below
    // lie on both sides of these edges.
    SpriteDraw(1, -30, 580);
    ScreenFlip();

    EXPECT_EQ(host::HeadlessPresentCount(), presented + 1);
    EXPECT_EQ(FramePixel(0, 0), 0xFFFFFFu);
    EXPECT_EQ(FramePixel(0, 580), 0xFF0000u);
    EXPECT_EQ(FramePixel(69, 599), 0xFF0000u);
    EXPECT_EQ(FramePixel(70, 599), 0xFFFFFFu);
    EXPECT_EQ(FramePixel(0, 579), 0xFFFFFFu);
}

TEST_F(DisplayHeadlessTest, GammaFadeDarkensThePresentedPicture) {
    ASSERT_EQ(GammaFade(0, 0, 0, 1), 1);
    ASSERT_EQ(GammaFade(0, 0, 0, 0), 1);
    // The screen is cleared to white, so a black pixel in the presented frame must come from the
    // gamma levels.
    ScreenClear(255, 255, 255);
    ScreenFlip();
    EXPECT_EQ(FramePixel(400, 300), 0u);

    // Full levels give back the picture, all but the top step.
    ASSERT_EQ(GammaFade(255, 255, 255, 0), 1);
    ScreenClear(255, 255, 255);
    ScreenFlip();
    const uint32_t pixel = FramePixel(400, 300);
    EXPECT_GE(pixel & 0xFF, 0xFEu);
    EXPECT_GE((pixel >> 16) & 0xFF, 0xFEu);
}

// The file changes from blue to green after loading, so the colour drawn at the end tells a reload
// from pixels that were merely kept.
TEST_F(DisplayHeadlessTest, SwitchingAwayAndBackReloadsPlainSprites) {
    const bmp::TemporaryFolder folder;
    const std::string path = folder.File("ti.cng");
    bmp::WriteFile(path, bmp::Solid24(10, 10, 0xFF, 0x00, 0x00));
    ASSERT_NE(SpriteLoad(1, path.c_str(), kSpriteModePlain), 0u);
    // The repair reads the file again: a new colour in it shows the reload.
    bmp::WriteFile(path, bmp::Solid24(10, 10, 0x00, 0xFF, 0x00));

    host::HeadlessSetFocus(false);
    // Counted after the focus is gone and before the flip, to show that this flip presents
    // nothing.
    const uint64_t presented = host::HeadlessPresentCount();
    ScreenFlip();
    EXPECT_EQ(ScreenState.active, 0);
    EXPECT_EQ(host::HeadlessPresentCount(), presented);

    host::HeadlessSetFocus(true);
    ScreenFlip();
    EXPECT_EQ(ScreenState.active, 1);
    ASSERT_NE(SpriteTable.Find(1), nullptr);

    ScreenClear(0, 0, 0);
    SpriteDraw(1, 5, 5);
    ScreenFlip();
    EXPECT_EQ(FramePixel(5, 5), 0x00FF00u);
    // The sprite covers 5 to 14 in both directions, so (15, 15) is the first pixel outside its
    // corner and keeps the cleared black.
    EXPECT_EQ(FramePixel(15, 15), 0u);
}

}  // namespace
