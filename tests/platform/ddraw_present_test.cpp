// Flipping the software DirectDraw chain: the back buffer reaches the host's picture as
// X8R8G8B8 at every depth, with the gamma ramp in effect applied on the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/ddraw/ddraw.h"
#include "platform/host/host.h"

namespace {

// Each test gets its own DirectDraw object on the headless host, while the surfaces stay null
// until the test calls OpenChain. A test then draws raw values with DrawRow, flips, and compares
// what Frame returns with pixels worked out by hand.
class FlipTest : public ::testing::Test {
  protected:
    void SetUp() override {
        host::UseHeadless();
        host::HeadlessReset();
        void* object = nullptr;
        ASSERT_EQ(DirectDrawCreateEx(nullptr, &object, IID_IDirectDraw7, nullptr), DD_OK);
        directDraw_ = static_cast<IDirectDraw7*>(object);
    }

    // The surfaces go before the object that made them. CloseChain accepts null pointers, so a
    // test that never opened a chain ends here the same way.
    void TearDown() override {
        CloseChain();
        directDraw_->Release();
    }

    // Closes the earlier chain first, so one test can walk through several modes. The display mode
    // must be set before the surface is created, since the primary takes its size and depth from
    // it.
    void OpenChain(DWORD width, DWORD height, DWORD depth) {
        CloseChain();
        ASSERT_EQ(directDraw_->SetCooperativeLevel(nullptr, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN),
                  DD_OK);
        ASSERT_EQ(directDraw_->SetDisplayMode(width, height, depth, 0, 0), DD_OK);
        DDSURFACEDESC2 description{};
        description.dwSize = 124;
        // Only the capabilities and the back buffer count are marked as filled in; no size or
        // pixel format is given, because a primary surface has those of the display mode.
        description.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
        description.dwBackBufferCount = 1;
        description.ddsCaps.dwCaps =
            DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_3DDEVICE;
        ASSERT_EQ(directDraw_->CreateSurface(&description, &primary_, nullptr), DD_OK);
        DDSCAPS2 caps{};
        caps.dwCaps = DDSCAPS_BACKBUFFER | DDSCAPS_3DDEVICE;
        // The attached surface comes with a reference of its own, which CloseChain gives back
        // separately from the primary's.
        ASSERT_EQ(primary_->GetAttachedSurface(&caps, &backBuffer_), DD_OK);
    }

    // Sets both pointers to null after releasing them, because OpenChain and TearDown both call
    // this and a second release of the same reference must not happen.
    void CloseChain() {
        if (backBuffer_ != nullptr)
            backBuffer_->Release();
        if (primary_ != nullptr)
            primary_->Release();
        backBuffer_ = nullptr;
        primary_ = nullptr;
    }

    // Writes one row of raw pixel values into the back buffer.
    void DrawRow(int y, const std::vector<uint32_t>& values) {
        DDSURFACEDESC2 description{};
        description.dwSize = 124;
        ASSERT_EQ(backBuffer_->Lock(nullptr, &description, DDLOCK_WAIT, nullptr), DD_OK);
        // Taken from the locked surface, so one helper serves every depth: 8 bits give 1 byte a
        // pixel, 16 give 2, 24 give 3 and 32 give 4.
        const int bytes = description.ddpfPixelFormat.dwRGBBitCount / 8;
        // Rows are lPitch bytes apart, which may be more than the pixels fill: six pixels at 24
        // bits take 18 bytes.
        uint8_t* row = static_cast<uint8_t*>(description.lpSurface) + y * description.lPitch;
        // Copies the low bytes of each value, which relies on a little-endian machine: 0x123456 at
        // 24 bits is stored as 56 34 12. The row must not be given more values than the surface is
        // wide, as nothing here cuts it off.
        for (size_t x = 0; x < values.size(); ++x)
            std::memcpy(row + x * bytes, &values[x], bytes);
        backBuffer_->Unlock(nullptr);
    }

    // The gamma control is another interface of the primary surface, so a chain must be open. Its
    // reference is released at once, yet the ramp stays in effect for the flips that follow.
    void SetRamp(const DDGAMMARAMP& ramp) {
        void* gamma = nullptr;
        ASSERT_EQ(primary_->QueryInterface(IID_IDirectDrawGammaControl, &gamma), S_OK);
        auto* control = static_cast<IDirectDrawGammaControl*>(gamma);
        // SetGammaRamp takes a pointer to a ramp it could change, so it gets a copy and the
        // caller's table stays as it was.
        DDGAMMARAMP copy = ramp;
        EXPECT_EQ(control->SetGammaRamp(0, &copy), DD_OK);
        control->Release();
    }

    // Returned by value, so a picture that a test keeps does not change with a later flip.
    static std::vector<uint32_t> Frame(int* width = nullptr, int* height = nullptr) {
        return host::HeadlessFrame(width, height);
    }

    IDirectDraw7* directDraw_ = nullptr;
    // These pointers keep their roles across a flip while the pictures behind them change places:
    // after it, primary_ reads what was drawn through backBuffer_.
    IDirectDrawSurface7* primary_ = nullptr;
    IDirectDrawSurface7* backBuffer_ = nullptr;
};

// Fills each channel from its own curve, called with the levels 0 to 255, so that a test can tell
// the channels apart.
DDGAMMARAMP RampOf(WORD (*red)(int), WORD (*green)(int), WORD (*blue)(int)) {
    DDGAMMARAMP ramp{};
    for (int i = 0; i < 256; ++i) {
        ramp.red[i] = red(i);
        ramp.green[i] = green(i);
        ramp.blue[i] = blue(i);
    }
    return ramp;
}

// Spreads 0 to 255 over the whole 16-bit range: 255 gives 65535, and 0x80 gives 0x8080, whose top
// byte is the level itself.
WORD Identity(int i) {
    return static_cast<WORD>(257 * i);
}
WORD Zero(int) {
    return 0;
}
// The top byte is half the level, rounded down: 255 gives 0x7F80 and is shown as 0x7F, while 1
// gives 0x0080 and is shown as 0.
WORD Half(int i) {
    return static_cast<WORD>(128 * i);
}
// What the demo's fade leaves: 256 * i, which must still show every level unchanged.
WORD Faded(int i) {
    // Level 255 gives 0xFF00, short of full scale, but the top byte is still 0xFF.
    return static_cast<WORD>(256 * i);
}

// The refusal has to come from SetDisplayMode, as the cooperative level is accepted before it. The
// second attempt on the same object shows that the refusal does not stick.
TEST_F(FlipTest, ADisplayThatCannotShowPicturesOffersNoMode) {
    host::HeadlessSetPresentAvailable(false);
    ASSERT_EQ(directDraw_->SetCooperativeLevel(nullptr, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN), DD_OK);
    EXPECT_NE(directDraw_->SetDisplayMode(800, 600, 32, 0, 0), DD_OK);
    host::HeadlessSetPresentAvailable(true);
    EXPECT_EQ(directDraw_->SetDisplayMode(800, 600, 32, 0, 0), DD_OK);
}

TEST_F(FlipTest, BackBufferIsPresentedAsX8R8G8B8AtEveryDepth) {
    struct Case {
        DWORD depth;
        std::vector<uint32_t> drawn;
        std::vector<uint32_t> shown;
    };
    // Narrow channels are widened by repeating their bits. At 8 bits 0x49 holds red 2, green 2 and
    // blue 1, which become 0x49, 0x49 and 0x55. At 16 bits 0x8410 holds 16, 32 and 16, which
    // become 0x84, 0x82 and 0x84.
    const Case cases[] = {
        // The fixed palette: red in bits 5 to 7, green in 2 to 4, blue in 0 and 1.
        {8,
         {0x00, 0xE0, 0x1C, 0x03, 0xFF, 0x49},
         {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x494955}},
        // 5-6-5 widened by repeating the top bits.
        {16,
         {0x0000, 0xF800, 0x07E0, 0x001F, 0xFFFF, 0x8410},
         {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x848284}},
        {24,
         {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x123456},
         {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x123456}},
        // The unused byte never reaches the picture.
        {32,
         {0x00000000, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFFFFFFFF, 0xAB123456},
         {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF, 0x123456}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        OpenChain(6, 3, c.depth);
        // Only the middle of three rows is drawn, so a picture shifted by a row or read with the
        // wrong pitch shows up in the rows that must stay black.
        DrawRow(1, c.drawn);
        // The count runs on through the four depths, so the test looks at the difference and not
        // at the total.
        const uint64_t presented = host::HeadlessPresentCount();
        ASSERT_EQ(primary_->Flip(nullptr, DDFLIP_WAIT), DD_OK);
        EXPECT_EQ(host::HeadlessPresentCount(), presented + 1);
        int width = 0;
        int height = 0;
        const std::vector<uint32_t> frame = Frame(&width, &height);
        ASSERT_EQ(width, 6);
        ASSERT_EQ(height, 3);
        // The size is asserted before the loop, which indexes up to 17.
        ASSERT_EQ(frame.size(), 18u);
        for (int x = 0; x < 6; ++x) {
            EXPECT_EQ(frame[x], 0u) << x;
            EXPECT_EQ(frame[6 + x], c.shown[x]) << x;
            EXPECT_EQ(frame[12 + x], 0u) << x;
        }
    }
}

TEST_F(FlipTest, FlipExchangesFrontAndBackBuffers) {
    OpenChain(4, 2, 32);
    DrawRow(0, {1, 2, 3, 4});
    ASSERT_EQ(primary_->Flip(nullptr, DDFLIP_WAIT), DD_OK);
    DDSURFACEDESC2 description{};
    description.dwSize = 124;
    ASSERT_EQ(primary_->Lock(nullptr, &description, DDLOCK_WAIT, nullptr), DD_OK);
    // Read through the primary pointer, though the value was written through the back buffer's:
    // the last of the four pixels drawn.
    EXPECT_EQ(static_cast<uint32_t*>(description.lpSurface)[3], 4u);
    primary_->Unlock(nullptr);

    // The next picture drawn into the back buffer is the one shown by the next flip.
    DrawRow(0, {5, 6, 7, 8});
    // Here the back buffer is named as the flip's target, where the first flip passed null; with a
    // single back buffer both mean the same surface.
    ASSERT_EQ(primary_->Flip(backBuffer_, DDFLIP_WAIT), DD_OK);
    EXPECT_EQ(Frame()[0], 5u);
}

TEST_F(FlipTest, FlipWithoutVerticalSyncStillPresents) {
    OpenChain(2, 2, 32);
    DrawRow(0, {0x102030, 0x405060});
    const uint64_t presented = host::HeadlessPresentCount();
    ASSERT_EQ(primary_->Flip(nullptr, DDFLIP_WAIT | DDFLIP_NOVSYNC), DD_OK);
    EXPECT_EQ(host::HeadlessPresentCount(), presented + 1);
    EXPECT_EQ(Frame()[1], 0x405060u);
}

TEST_F(FlipTest, OnlyTheUnlockedPrimaryFlips) {
    OpenChain(2, 2, 32);
    // No particular error code is required here, only that the flip does not succeed.
    EXPECT_NE(backBuffer_->Flip(nullptr, DDFLIP_WAIT), DD_OK);
    DDSURFACEDESC2 description{};
    description.dwSize = 124;
    ASSERT_EQ(backBuffer_->Lock(nullptr, &description, DDLOCK_WAIT, nullptr), DD_OK);
    const uint64_t presented = host::HeadlessPresentCount();
    // A lock on the back buffer blocks the flip of the whole chain. The answer is an error even
    // with DDFLIP_WAIT, and the unchanged count shows that nothing was presented.
    EXPECT_EQ(primary_->Flip(nullptr, DDFLIP_WAIT), DDERR_SURFACEBUSY);
    EXPECT_EQ(host::HeadlessPresentCount(), presented);
    backBuffer_->Unlock(nullptr);
}

TEST_F(FlipTest, GammaRampIsAppliedToThePresentedPicture) {
    struct Case {
        const char* name;
        DDGAMMARAMP ramp;
        uint32_t shown[4];
    };
    // Worked for 0x806040: "half" gives 0x40, 0x30 and 0x20, and "per channel" gives red 0, green
    // unchanged at 0x60 and blue 0x20. Since "half" follows "zero", it also shows that a ramp
    // replaces the one before it instead of adding to it.
    const Case cases[] = {
        {"identity",
         RampOf(Identity, Identity, Identity),
         {0x000000, 0xFFFFFF, 0x806040, 0x0102FE}},
        {"zero", RampOf(Zero, Zero, Zero), {0, 0, 0, 0}},
        {"half", RampOf(Half, Half, Half), {0x000000, 0x7F7F7F, 0x403020, 0x00017F}},
        {"faded", RampOf(Faded, Faded, Faded), {0x000000, 0xFFFFFF, 0x806040, 0x0102FE}},
        {"per channel", RampOf(Zero, Identity, Half), {0x000000, 0x00FF7F, 0x006020, 0x00027F}},
    };
    // Both depths hold 8 bits a channel, so no widening mixes into the expected values.
    for (DWORD depth : {24u, 32u}) {
        OpenChain(4, 1, depth);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << depth << " " << c.name);
            SetRamp(c.ramp);
            // Drawn anew for each ramp, because the flip before it exchanged the buffers.
            DrawRow(0, {0x000000, 0xFFFFFF, 0x806040, 0x0102FE});
            ASSERT_EQ(primary_->Flip(nullptr, DDFLIP_WAIT), DD_OK);
            const std::vector<uint32_t> frame = Frame();
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(frame[x], c.shown[x]) << x;
        }
    }
}

TEST_F(FlipTest, GammaRampAppliesAfterWideningAt16And8Bits) {
    OpenChain(2, 1, 16);
    // Widening comes first: 0x8410 becomes 0x848284, then red is halved to 0x42, green is cleared
    // and blue stays 0x84.
    SetRamp(RampOf(Half, Zero, Identity));
    DrawRow(0, {0xFFFF, 0x8410});
    ASSERT_EQ(primary_->Flip(nullptr, DDFLIP_WAIT), DD_OK);
    std::vector<uint32_t> frame = Frame();
    EXPECT_EQ(frame[0], 0x7F00FFu);
    EXPECT_EQ(frame[1], 0x420084u);

    // The ramp belongs to the display: a new chain in another mode keeps it.
    OpenChain(2, 1, 8);
    // 0xFF widens to white and 0xE3 to 0xFF00FF. They differ only in green, which the ramp clears,
    // so both show as 0x7F00FF.
    DrawRow(0, {0xFF, 0xE3});
    ASSERT_EQ(primary_->Flip(nullptr, DDFLIP_WAIT), DD_OK);
    frame = Frame();
    EXPECT_EQ(frame[0], 0x7F00FFu);
    EXPECT_EQ(frame[1], 0x7F00FFu);
}

// A flip compares the new picture with the front buffer it replaces, which the previous flip
// showed; whatever wrote to that front buffer since (a fill, a lock) makes the flip
// show everything, so the picture is never left with the earlier frame's pixels.
TEST_F(FlipTest, AFrontBufferWrittenBetweenFlipsIsNotTakenForThePicturesShown) {
    enum class Writer { kNone, kFill, kLock };
    const struct {
        const char* name;
        Writer writer;
    } cases[] = {
        {"nothing", Writer::kNone}, {"a colour fill", Writer::kFill}, {"a lock", Writer::kLock}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenChain(800, 600, 32);
        DDBLTFX fill{};
        fill.dwSize = sizeof fill;
        // Frame 1, shown: black. Then the front buffer turns white without a flip.
        fill.dwFillColor = 0;
        ASSERT_EQ(backBuffer_->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fill), DD_OK);
        ASSERT_EQ(primary_->Flip(nullptr, DDFLIP_WAIT), DD_OK);
        ASSERT_EQ(Frame()[0], 0u);
        fill.dwFillColor = 0xFFFFFF;
        switch (c.writer) {
            // The plain case: the front buffer still holds the black that was shown, so comparing
            // with it gives the right answer.
            case Writer::kNone:
                break;
            case Writer::kFill:
                ASSERT_EQ(primary_->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fill), DD_OK);
                break;
            case Writer::kLock: {
                DDSURFACEDESC2 description{};
                description.dwSize = 124;
                ASSERT_EQ(primary_->Lock(nullptr, &description, DDLOCK_WAIT, nullptr), DD_OK);
                for (int y = 0; y < 600; ++y) {
                    auto* row = static_cast<uint8_t*>(description.lpSurface) +
                                static_cast<ptrdiff_t>(y) * description.lPitch;
                    // The same value as the colour fill, unused byte included, so both writers
                    // leave a front buffer equal to frame 2.
                    const uint32_t white = 0xFFFFFF;
                    for (int x = 0; x < 800; ++x)
                        std::memcpy(row + 4 * x, &white, 4);
                }
                primary_->Unlock(nullptr);
                break;
            }
        }
        // Frame 2: white. Compared with the white front buffer it would seem unchanged.
        ASSERT_EQ(backBuffer_->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fill), DD_OK);
        ASSERT_EQ(primary_->Flip(nullptr, DDFLIP_WAIT), DD_OK);
        const std::vector<uint32_t> frame = Frame();
        ASSERT_EQ(frame.size(), 800u * 600);
        EXPECT_TRUE(std::all_of(frame.begin(), frame.end(),
                                [](uint32_t pixel) { return pixel == 0xFFFFFFu; }));
        // Frame 3: one pixel black again; the rest stays as frame 2 showed it.
        DrawRow(300, std::vector<uint32_t>(800, 0xFFFFFF));
        fill.dwFillColor = 0xFFFFFF;
        // Fills the whole back buffer, whose contents after an exchange are those of an older
        // picture, so that frame 3 differs from frame 2 in one pixel only.
        ASSERT_EQ(backBuffer_->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fill), DD_OK);
        // Two values reach columns 0 and 1 of row 300; the black one is pixel 300 * 800 + 1 =
        // 240001 of the frame.
        DrawRow(300, {0xFFFFFF, 0});
        ASSERT_EQ(primary_->Flip(nullptr, DDFLIP_WAIT), DD_OK);
        const std::vector<uint32_t> third = Frame();
        // Stops at the first wrong pixel, which keeps a failure from printing up to 480000 lines.
        for (size_t i = 0; i < third.size(); ++i)
            ASSERT_EQ(third[i], i == 300 * 800 + 1 ? 0u : 0xFFFFFFu) << "pixel " << i;
    }
}

}  // namespace
