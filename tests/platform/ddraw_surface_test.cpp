// The software DirectDraw object and its surfaces: modes, pixel formats, surface kinds, locks,
// colour fills, fast blits with clipping and colour keys, device contexts and surface loss.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/ddraw/ddraw.h"
#include "platform/host/host.h"

namespace {

// The tests create a DirectDraw object on the headless host, make surfaces through it and check
// the returned codes and the bytes in memory. Pixels are reached through a guard that locks a
// surface for as long as it lives, so a guard has to end before the same surface is locked again.
// The fixture's creation helpers record each surface reference they hand out, and teardown
// releases those references before the object itself. A display mode is set before surfaces are
// made, because a surface created without a pixel format takes the display's.
DDSURFACEDESC2 EmptyDescription() {
    DDSURFACEDESC2 description{};
    // All other fields start at zero, so a caller fills in only the fields it flags.
    description.dwSize = 124;
    return description;
}

// Reads and writes pixels of any depth through Lock, as the runtime does.
class Pixels {
  public:
    // Keeps the lock's result instead of failing, so a test can assert on it before touching
    // pixels. The surface is borrowed and has to outlive this guard.
    explicit Pixels(IDirectDrawSurface7* surface) : surface_(surface) {
        description_ = EmptyDescription();
        result_ = surface->Lock(nullptr, &description_, DDLOCK_WAIT, nullptr);
    }
    // Unlocks only what the constructor locked; otherwise a refused guard would end a lock that
    // somebody else holds.
    ~Pixels() {
        if (result_ == DD_OK)
            surface_->Unlock(nullptr);
    }
    HRESULT result() const { return result_; }
    const DDSURFACEDESC2& description() const { return description_; }
    // Steps by the pitch and not by width times pixel size, because rows are padded. Row, Get and
    // Set need a successful lock and do no bounds checks.
    uint8_t* Row(int y) const {
        return static_cast<uint8_t*>(description_.lpSurface) + y * description_.lPitch;
    }
    int BytesPerPixel() const { return description_.ddpfPixelFormat.dwRGBBitCount / 8; }
    // Starts from zero because fewer than four bytes may be copied: at 24 bits three bytes land in
    // the low end and the top byte stays zero.
    uint32_t Get(int x, int y) const {
        uint32_t value = 0;
        std::memcpy(&value, Row(y) + x * BytesPerPixel(), BytesPerPixel());
        return value;
    }
    // Drops the bytes that do not fit the depth. It can be const because it writes to the
    // surface's memory and not to the guard.
    void Set(int x, int y, uint32_t value) const {
        std::memcpy(Row(y) + x * BytesPerPixel(), &value, BytesPerPixel());
    }

  private:
    IDirectDrawSurface7* surface_;
    DDSURFACEDESC2 description_;
    // Decides in the destructor whether there is a lock to give back.
    HRESULT result_;
};

class DirectDrawTest : public ::testing::Test {
  protected:
    void SetUp() override {
        host::UseHeadless();
        host::HeadlessReset();
        void* object = nullptr;
        ASSERT_EQ(DirectDrawCreateEx(nullptr, &object, IID_IDirectDraw7, nullptr), DD_OK);
        directDraw_ = static_cast<IDirectDraw7*>(object);
    }

    // The object may already be null, when a test has released it itself. Each recorded entry
    // stands for one reference, so a primary and its back buffer are both released here.
    void TearDown() override {
        for (IDirectDrawSurface7* surface : surfaces_)
            surface->Release();
        if (directDraw_ != nullptr)
            directDraw_->Release();
    }

    // May be called repeatedly in one test. Surfaces from an earlier mode stay recorded and are
    // released only at teardown.
    void OpenMode(DWORD width, DWORD height, DWORD depth) {
        ASSERT_EQ(directDraw_->SetCooperativeLevel(nullptr, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN),
                  DD_OK);
        ASSERT_EQ(directDraw_->SetDisplayMode(width, height, depth, 0, 0), DD_OK);
    }

    // The runtime's flip chain: primary with one back buffer, both usable by Direct3D.
    void CreateFlipChain(IDirectDrawSurface7** primary, IDirectDrawSurface7** backBuffer) {
        DDSURFACEDESC2 description = EmptyDescription();
        description.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
        description.dwBackBufferCount = 1;
        description.ddsCaps.dwCaps =
            DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_3DDEVICE;
        ASSERT_EQ(directDraw_->CreateSurface(&description, primary, nullptr), DD_OK);
        // Recorded at once, so that the primary is still released if the back buffer request below
        // fails.
        surfaces_.push_back(*primary);
        DDSCAPS2 caps{};
        caps.dwCaps = DDSCAPS_BACKBUFFER | DDSCAPS_3DDEVICE;
        ASSERT_EQ((*primary)->GetAttachedSurface(&caps, backBuffer), DD_OK);
        surfaces_.push_back(*backBuffer);
    }

    // Returns the code unchecked for tests that expect a refusal. No pixel format is flagged, so
    // the surface gets the depth of the current mode.
    HRESULT TryCreate(DWORD width, DWORD height, DWORD caps, IDirectDrawSurface7** surface) {
        DDSURFACEDESC2 description = EmptyDescription();
        description.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
        description.dwWidth = width;
        description.dwHeight = height;
        description.ddsCaps.dwCaps = caps;
        const HRESULT result = directDraw_->CreateSurface(&description, surface, nullptr);
        // A refused creation leaves no surface to release, so only successes are recorded.
        if (result == DD_OK)
            surfaces_.push_back(*surface);
        return result;
    }

    // Uses EXPECT because the ASSERT macros need a function that returns void. The caller must not
    // release the result, since the fixture holds that reference.
    IDirectDrawSurface7* Create(DWORD width, DWORD height, DWORD caps = DDSCAPS_OFFSCREENPLAIN) {
        IDirectDrawSurface7* surface = nullptr;
        EXPECT_EQ(TryCreate(width, height, caps, &surface), DD_OK);
        return surface;
    }

    // A null area fills the whole surface. A colour fill has no source, so the source surface and
    // its rectangle are null.
    static void Fill(IDirectDrawSurface7* surface, DWORD color, RECT* area = nullptr) {
        DDBLTFX effects{};
        effects.dwSize = sizeof(effects);
        effects.dwFillColor = color;
        ASSERT_EQ(surface->Blt(area, nullptr, nullptr, DDBLT_COLORFILL, &effects), DD_OK);
    }

    // Changes the focus and then pumps the host's events; the loss test runs both steps before it
    // expects surfaces to be lost.
    static void LoseFocus() {
        host::HeadlessSetFocus(false);
        host::PumpEvents();
    }

    static void RegainFocus() {
        host::HeadlessSetFocus(true);
        host::PumpEvents();
    }

    IDirectDraw7* directDraw_ = nullptr;
    // One entry for each reference that teardown has to give back.
    std::vector<IDirectDrawSurface7*> surfaces_;
};

// ---- The object ------------------------------------------------------------------------------

TEST(DirectDrawCreateTest, FailsWithoutDisplayAndSucceedsWithOne) {
    // This test does without the fixture, whose SetUp would already have created an object with a
    // display present.
    host::UseHeadless();
    host::HeadlessReset();
    host::HeadlessSetDisplayAvailable(false);
    // Starts from a pointer that is not null, so the null check below proves that the failed call
    // cleared it.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(DirectDrawCreateEx(nullptr, &object, IID_IDirectDraw7, nullptr), DDERR_GENERIC);
    EXPECT_EQ(object, nullptr);

    host::HeadlessSetDisplayAvailable(true);
    ASSERT_EQ(DirectDrawCreateEx(nullptr, &object, IID_IDirectDraw7, nullptr), DD_OK);
    ASSERT_NE(object, nullptr);
    auto* directDraw = static_cast<IDirectDraw7*>(object);
    void* same = nullptr;
    // Asking for the object's own interface returns the same pointer and adds a reference, which
    // the two releases at the end count down to 1 and 0.
    ASSERT_EQ(directDraw->QueryInterface(IID_IDirectDraw7, &same), S_OK);
    EXPECT_EQ(same, object);
    // A refused query clears the pointer and adds no reference, otherwise the first release below
    // would return 2.
    EXPECT_EQ(directDraw->QueryInterface(IID_IDirect3DHALDevice, &same), E_NOINTERFACE);
    EXPECT_EQ(same, nullptr);
    EXPECT_EQ(directDraw->Release(), 1u);
    EXPECT_EQ(directDraw->Release(), 0u);
}

TEST_F(DirectDrawTest, DisplayModeNeedsExclusiveModeAndASupportedDepthAndSize) {
    // The same mode is accepted once exclusive mode is held, so this refusal is about the
    // cooperative level alone.
    EXPECT_EQ(directDraw_->SetDisplayMode(800, 600, 32, 0, 0), DDERR_NOEXCLUSIVEMODE);
    ASSERT_EQ(directDraw_->SetCooperativeLevel(nullptr, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN), DD_OK);
    struct Case {
        DWORD width, height, depth;
        HRESULT expected;
    };
    // Depths of 8, 16, 24 and 32 are taken, and each side may run from 1 to 4096 inclusive. The
    // last four cases go just outside that range one side at a time.
    const Case cases[] = {
        {800, 600, 8, DD_OK},
        {800, 600, 16, DD_OK},
        {800, 600, 24, DD_OK},
        {800, 600, 32, DD_OK},
        {1, 1, 32, DD_OK},
        {4096, 4096, 16, DD_OK},
        {800, 600, 15, DDERR_INVALIDMODE},
        {800, 600, 0, DDERR_INVALIDMODE},
        {800, 600, 64, DDERR_INVALIDMODE},
        {0, 600, 32, DDERR_INVALIDMODE},
        {800, 0, 32, DDERR_INVALIDMODE},
        {4097, 600, 32, DDERR_INVALIDMODE},
        {800, 4097, 32, DDERR_INVALIDMODE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(directDraw_->SetDisplayMode(c.width, c.height, c.depth, 0, 0), c.expected)
            << c.width << "x" << c.height << "x" << c.depth;
    }
    // A rate the monitor does not run at is still taken; the monitor reports its own.
    host::HeadlessSetRefreshRate(60);
    EXPECT_EQ(directDraw_->SetDisplayMode(800, 600, 32, 100, 0), DD_OK);
    DWORD frequency = 0;
    EXPECT_EQ(directDraw_->GetMonitorFrequency(&frequency), DD_OK);
    EXPECT_EQ(frequency, 60u);

    // Going back to the normal level withdraws the right to set a mode, even a mode that was
    // accepted before.
    EXPECT_EQ(directDraw_->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DD_OK);
    EXPECT_EQ(directDraw_->SetDisplayMode(800, 600, 32, 0, 0), DDERR_NOEXCLUSIVEMODE);
}

TEST_F(DirectDrawTest, ExclusiveModeFailsWithoutDisplay) {
    // SetUp has already created the object, so here the display disappears between creation and
    // the request for exclusive mode.
    host::HeadlessSetDisplayAvailable(false);
    EXPECT_NE(directDraw_->SetCooperativeLevel(nullptr, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN), DD_OK);
}

// ---- Pixel formats ---------------------------------------------------------------------------

TEST_F(DirectDrawTest, PrimaryLockGivesTheModesPixelFormatAndAlignedPitch) {
    struct Case {
        DWORD depth;
        DWORD flags, red, green, blue;
        // Row bytes rounded up to a multiple of 16: at 24 bits 801 * 3 is 2403, which becomes
        // 2416.
        LONG pitch;
    };
    // 801 pixels wide, so every depth needs row padding to reach a multiple of 16 bytes.
    const Case cases[] = {
        {8, DDPF_PALETTEINDEXED8, 0, 0, 0, 816},
        {16, DDPF_RGB, 0xF800, 0x07E0, 0x001F, 1616},
        {24, DDPF_RGB, 0x00FF0000, 0x0000FF00, 0x000000FF, 2416},
        {32, DDPF_RGB, 0x00FF0000, 0x0000FF00, 0x000000FF, 3216},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        OpenMode(801, 3, c.depth);
        IDirectDrawSurface7* primary = nullptr;
        IDirectDrawSurface7* backBuffer = nullptr;
        CreateFlipChain(&primary, &backBuffer);
        // Both surfaces of the chain must report the same format and pitch. The guard inside the
        // loop unlocks each surface before the next pass.
        for (IDirectDrawSurface7* surface : {primary, backBuffer}) {
            Pixels pixels(surface);
            ASSERT_EQ(pixels.result(), DD_OK);
            const DDSURFACEDESC2& description = pixels.description();
            EXPECT_EQ(description.dwSize, 124u);
            EXPECT_EQ(description.dwWidth, 801u);
            EXPECT_EQ(description.dwHeight, 3u);
            EXPECT_EQ(description.lPitch, c.pitch);
            // The start of the pixels is aligned as well as the pitch, so every row of these
            // surfaces begins on a 16-byte boundary.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(description.lpSurface) % 16, 0u);
            EXPECT_EQ(description.ddpfPixelFormat.dwRGBBitCount, c.depth);
            // Tests for the expected bit only, leaving room for other flags to be set with it.
            EXPECT_NE(description.ddpfPixelFormat.dwFlags & c.flags, 0u);
            EXPECT_EQ(description.ddpfPixelFormat.dwRBitMask, c.red);
            EXPECT_EQ(description.ddpfPixelFormat.dwGBitMask, c.green);
            EXPECT_EQ(description.ddpfPixelFormat.dwBBitMask, c.blue);
            EXPECT_NE(description.ddsCaps.dwCaps & DDSCAPS_3DDEVICE, 0u);
        }
        // A plain surface without a pixel format takes the display's.
        Pixels plain(Create(5, 5));
        ASSERT_EQ(plain.result(), DD_OK);
        EXPECT_EQ(plain.description().ddpfPixelFormat.dwRGBBitCount, c.depth);
        EXPECT_EQ(plain.description().ddpfPixelFormat.dwGBitMask, c.green);
    }
}

// ---- Surface creation ------------------------------------------------------------------------

TEST_F(DirectDrawTest, FlipChainHandsOutItsBackBuffer) {
    OpenMode(64, 32, 32);
    IDirectDrawSurface7* primary = nullptr;
    IDirectDrawSurface7* backBuffer = nullptr;
    CreateFlipChain(&primary, &backBuffer);
    EXPECT_NE(primary, backBuffer);

    DDSURFACEDESC2 description = EmptyDescription();
    ASSERT_EQ(primary->GetSurfaceDesc(&description), DD_OK);
    EXPECT_NE(description.ddsCaps.dwCaps & DDSCAPS_PRIMARYSURFACE, 0u);
    EXPECT_EQ(description.dwWidth, 64u);
    EXPECT_EQ(description.dwHeight, 32u);
    ASSERT_EQ(backBuffer->GetSurfaceDesc(&description), DD_OK);
    EXPECT_NE(description.ddsCaps.dwCaps & DDSCAPS_BACKBUFFER, 0u);

    // Each hand-out is a reference of its own.
    IDirectDrawSurface7* again = nullptr;
    DDSCAPS2 caps{};
    caps.dwCaps = DDSCAPS_BACKBUFFER;
    ASSERT_EQ(primary->GetAttachedSurface(&caps, &again), DD_OK);
    EXPECT_EQ(again, backBuffer);
    // Three references existed: this one, the one CreateFlipChain recorded and one that was not
    // handed to the test. Releasing this one leaves two.
    EXPECT_EQ(again->Release(), 2u);

    // The requested caps have to match the attached surface. On a mismatch the pointer, which
    // still held the back buffer, is cleared.
    caps.dwCaps = DDSCAPS_TEXTURE;
    EXPECT_EQ(primary->GetAttachedSurface(&caps, &again), DDERR_NOTFOUND);
    EXPECT_EQ(again, nullptr);
    caps.dwCaps = DDSCAPS_BACKBUFFER;
    // The chain is followed from the primary only; asking the back buffer for a back buffer finds
    // nothing.
    EXPECT_EQ(backBuffer->GetAttachedSurface(&caps, &again), DDERR_NOTFOUND);
}

TEST_F(DirectDrawTest, PrimaryNeedsADisplayModeAndOneBackBuffer) {
    DDSURFACEDESC2 description = EmptyDescription();
    description.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
    description.dwBackBufferCount = 1;
    description.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX;
    // A non-null start value shows that the refused call writes null.
    IDirectDrawSurface7* surface = reinterpret_cast<IDirectDrawSurface7*>(1);
    // The description is complete, so what is lacking at this point is the display mode.
    EXPECT_NE(directDraw_->CreateSurface(&description, &surface, nullptr), DD_OK);
    EXPECT_EQ(surface, nullptr);

    OpenMode(64, 32, 16);
    // With a mode set, a flip chain that asks for zero back buffers is still refused.
    description.dwBackBufferCount = 0;
    EXPECT_EQ(directDraw_->CreateSurface(&description, &surface, nullptr), DDERR_INVALIDPARAMS);
    EXPECT_EQ(surface, nullptr);
}

TEST_F(DirectDrawTest, OffscreenSystemMemoryAndTextureSurfacesAreZeroedAndSized) {
    OpenMode(800, 600, 32);
    for (DWORD caps :
         {DDSCAPS_OFFSCREENPLAIN, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY, DDSCAPS_TEXTURE}) {
        SCOPED_TRACE(caps);
        IDirectDrawSurface7* surface = Create(37, 11, caps);
        ASSERT_NE(surface, nullptr);
        Pixels pixels(surface);
        ASSERT_EQ(pixels.result(), DD_OK);
        EXPECT_EQ(pixels.description().dwWidth, 37u);
        EXPECT_EQ(pixels.description().dwHeight, 11u);
        // Compares only the requested bits, so the surface may report more caps than it was asked
        // for.
        EXPECT_EQ(pixels.description().ddsCaps.dwCaps & caps, caps);
        // 37 pixels of 4 bytes make 148, rounded up to 160.
        EXPECT_EQ(pixels.description().lPitch, 160);
        for (int y = 0; y < 11; ++y) {
            // Runs over the whole pitch, so the 12 padding bytes at the end of each row must be
            // zero too.
            for (LONG byte = 0; byte < pixels.description().lPitch; ++byte) {
                ASSERT_EQ(pixels.Row(y)[byte], 0) << y << "," << byte;
            }
        }
    }
}

TEST_F(DirectDrawTest, SurfaceTakesAPixelFormatItIsGiven) {
    OpenMode(800, 600, 32);
    DDSURFACEDESC2 description = EmptyDescription();
    description.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    description.dwWidth = 3;
    description.dwHeight = 3;
    description.ddsCaps.dwCaps = DDSCAPS_TEXTURE;
    description.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
    // Only the kind and the bit count are given. The surface supplies the masks itself, and the
    // green mask checked below is that of 5-6-5.
    description.ddpfPixelFormat.dwFlags = DDPF_RGB;
    description.ddpfPixelFormat.dwRGBBitCount = 16;
    IDirectDrawSurface7* texture = nullptr;
    ASSERT_EQ(directDraw_->CreateSurface(&description, &texture, nullptr), DD_OK);
    surfaces_.push_back(texture);
    {
        Pixels pixels(texture);
        EXPECT_EQ(pixels.description().ddpfPixelFormat.dwRGBBitCount, 16u);
        EXPECT_EQ(pixels.description().ddpfPixelFormat.dwGBitMask, 0x07E0u);
        // Three pixels of 2 bytes make 6, rounded up to 16. The guard's block ends before the
        // copy, so the texture is not locked while it is the source.
        EXPECT_EQ(pixels.description().lPitch, 16);
    }
    // Copies between different depths are not converted.
    EXPECT_EQ(Create(3, 3)->BltFast(0, 0, texture, nullptr, DDBLTFAST_WAIT), DDERR_UNSUPPORTED);

    // The rest of the description is the one accepted above, so the bit count of 12 alone causes
    // the refusal.
    description.ddpfPixelFormat.dwRGBBitCount = 12;
    IDirectDrawSurface7* refused = reinterpret_cast<IDirectDrawSurface7*>(1);
    EXPECT_EQ(directDraw_->CreateSurface(&description, &refused, nullptr), DDERR_INVALIDPARAMS);
    EXPECT_EQ(refused, nullptr);
}

TEST_F(DirectDrawTest, SurfaceSizesOutsideTheLimitsAreRefused) {
    OpenMode(800, 600, 32);
    struct Case {
        DWORD width, height;
        HRESULT expected;
    };
    // Each side may run from 1 to 16384. The limit does not depend on the mode: a surface 16384
    // wide is accepted on an 800 by 600 display.
    const Case cases[] = {{0, 10, DDERR_INVALIDPARAMS},
                          {10, 0, DDERR_INVALIDPARAMS},
                          {16385, 1, DDERR_INVALIDPARAMS},
                          {1, 16385, DDERR_INVALIDPARAMS},
                          {16384, 1, DD_OK},
                          {1, 1, DD_OK}};
    for (const Case& c : cases) {
        // Reset for each case, so that the null check below cannot pass on a pointer left from an
        // earlier one.
        IDirectDrawSurface7* surface = reinterpret_cast<IDirectDrawSurface7*>(1);
        EXPECT_EQ(TryCreate(c.width, c.height, DDSCAPS_OFFSCREENPLAIN, &surface), c.expected)
            << c.width << "x" << c.height;
        if (c.expected != DD_OK) {
            EXPECT_EQ(surface, nullptr);
        }
    }
}

TEST_F(DirectDrawTest, SurfacesOutliveTheirDirectDrawObject) {
    OpenMode(16, 16, 32);
    IDirectDrawSurface7* primary = nullptr;
    IDirectDrawSurface7* backBuffer = nullptr;
    CreateFlipChain(&primary, &backBuffer);
    IDirectDrawSurface7* plain = Create(4, 4);
    // The count reaches zero although three surfaces exist, so surfaces do not show up in the
    // object's own reference count.
    EXPECT_EQ(directDraw_->Release(), 0u);
    // Keeps TearDown from releasing the object a second time; the surfaces are still released
    // there.
    directDraw_ = nullptr;

    // From here the surfaces work alone: a fill, a copy between two of them and a flip must all
    // succeed without the object.
    Fill(backBuffer, 0x123456);
    EXPECT_EQ(plain->BltFast(0, 0, backBuffer, nullptr, DDBLTFAST_WAIT), DD_OK);
    EXPECT_EQ(primary->Flip(nullptr, DDFLIP_WAIT), DD_OK);
    // The temporary guard lives until the end of this statement, so its lock covers the read.
    EXPECT_EQ(Pixels(plain).Get(3, 3), 0x123456u);
}

// ---- Locks -----------------------------------------------------------------------------------

TEST_F(DirectDrawTest, LockOfARectangleGivesItsFirstByteAndLocksTheSurface) {
    OpenMode(800, 600, 16);
    IDirectDrawSurface7* surface = Create(20, 10);
    DDSURFACEDESC2 whole = EmptyDescription();
    ASSERT_EQ(surface->Lock(nullptr, &whole, DDLOCK_WAIT, nullptr), DD_OK);
    DDSURFACEDESC2 again = EmptyDescription();
    // DDLOCK_WAIT does not make the second lock wait; it is refused at once as busy.
    EXPECT_EQ(surface->Lock(nullptr, &again, DDLOCK_WAIT, nullptr), DDERR_SURFACEBUSY);
    ASSERT_EQ(surface->Unlock(nullptr), DD_OK);
    // Locks do not nest, so one unlock ends the lock and the next has nothing to end.
    EXPECT_EQ(surface->Unlock(nullptr), DDERR_NOTLOCKED);

    RECT area{3, 2, 7, 9};
    DDSURFACEDESC2 part = EmptyDescription();
    ASSERT_EQ(surface->Lock(&area, &part, DDLOCK_WAIT, nullptr), DD_OK);
    // The first byte of pixel (3, 2) is two rows and three 2-byte pixels in. With 20 pixels the
    // pitch is 48, so the offset is 2 * 48 + 6 = 102. The comparison also requires the pixels to
    // stay at the same address between locks.
    EXPECT_EQ(static_cast<uint8_t*>(part.lpSurface),
              static_cast<uint8_t*>(whole.lpSurface) + 2 * whole.lPitch + 3 * 2);
    EXPECT_EQ(part.lPitch, whole.lPitch);
    ASSERT_EQ(surface->Unlock(&area), DD_OK);

    // On a surface of 20 by 10 these are a negative left edge, a right edge and a bottom edge one
    // too far, an empty width and reversed edges. A lock refuses them where a colour fill would
    // clip.
    for (RECT outside : {RECT{-1, 0, 5, 5}, RECT{0, 0, 21, 5}, RECT{0, 0, 5, 11}, RECT{5, 5, 5, 6},
                         RECT{6, 5, 5, 6}}) {
        EXPECT_EQ(surface->Lock(&outside, &part, DDLOCK_WAIT, nullptr), DDERR_INVALIDPARAMS);
    }
}

// ---- Colour fill -----------------------------------------------------------------------------

TEST_F(DirectDrawTest, ColorFillCoversTheClippedRectangleOnly) {
    struct Case {
        DWORD depth;
        DWORD background, color, expected;
    };
    // The colours carry extra high bits at 8, 16 and 24 bits, which the fill has to drop:
    // 0xABCDEF42 leaves 0x42 in an 8-bit pixel.
    const Case cases[] = {
        {8, 0x11, 0xABCDEF42, 0x42},
        {16, 0x1111, 0xABCDF81F, 0xF81F},
        {24, 0x111111, 0xAB123456, 0x123456},
        {32, 0x11111111, 0x00FF8040, 0x00FF8040},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        OpenMode(640, 480, c.depth);
        IDirectDrawSurface7* surface = Create(10, 8);
        Fill(surface, c.background);
        // Reaches past the left and bottom edges. Clipped to the surface of 10 by 8 it covers
        // columns 0 to 5 and rows 3 to 7.
        RECT area{-5, 3, 6, 500};
        Fill(surface, c.color, &area);
        // Starts exactly at the right edge, so nothing is left after clipping. Fill still asserts
        // DD_OK, and no pixel may change.
        RECT beyond{10, 0, 20, 8};
        Fill(surface, c.color, &beyond);

        Pixels pixels(surface);
        ASSERT_EQ(pixels.result(), DD_OK);
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 10; ++x) {
                const bool inside = x < 6 && y >= 3;
                // Cuts the background to the depth, as the fill does. 32 bits are handled apart
                // because shifting a 32-bit value by 32 is undefined.
                const uint32_t background =
                    c.depth == 32 ? c.background : c.background & ((1u << c.depth) - 1);
                ASSERT_EQ(pixels.Get(x, y), inside ? c.expected : background) << x << "," << y;
            }
            // Nothing lands in the row padding.
            for (LONG byte = 10 * pixels.BytesPerPixel(); byte < pixels.description().lPitch;
                 ++byte) {
                // At 24 bits ten pixels take 30 bytes of a 32-byte row, so bytes 30 and 31 must
                // still hold the zeros from creation.
                ASSERT_EQ(pixels.Row(y)[byte], 0) << y << "," << byte;
            }
        }
    }
}

// ---- Fast blits ------------------------------------------------------------------------------

TEST_F(DirectDrawTest, BltFastCopiesTheRectangleClippedToTheDestination) {
    for (DWORD depth : {16u, 24u, 32u}) {
        SCOPED_TRACE(depth);
        OpenMode(640, 480, depth);
        IDirectDrawSurface7* source = Create(8, 6);
        {
            Pixels pixels(source);
            for (int y = 0; y < 6; ++y) {
                // Each value encodes its own position, so a misplaced pixel is recognisable.
                // Values start at 0x100 and need at least 2 bytes per pixel, which the depths of
                // the loop provide.
                for (int x = 0; x < 8; ++x)
                    pixels.Set(x, y, 0x100 + 16 * y + x);
            }
        }
        IDirectDrawSurface7* destination = Create(10, 10);
        // Three columns and two rows fit.
        RECT area{1, 1, 6, 5};
        // The area is 5 columns by 4 rows, but from (7, 8) only 3 by 2 remain on a destination of
        // 10 by 10.
        ASSERT_EQ(destination->BltFast(7, 8, source, &area, DDBLTFAST_WAIT), DD_OK);
        {
            Pixels pixels(destination);
            for (int y = 0; y < 10; ++y) {
                for (int x = 0; x < 10; ++x) {
                    const bool copied = x >= 7 && y >= 8;
                    // Undoes the offset between the two places: destination (7, 8) comes from
                    // source (1, 1), so 0x111 is expected there.
                    const uint32_t expected = copied ? 0x100 + 16 * (y - 7) + (x - 6) : 0;
                    ASSERT_EQ(pixels.Get(x, y), expected) << x << "," << y;
                }
            }
        }
        // A null rectangle is the whole source; a start outside the destination writes nothing.
        ASSERT_EQ(destination->BltFast(0, 0, source, nullptr, DDBLTFAST_WAIT), DD_OK);
        // Column 10 is the first one outside the destination. Unlike a bad source rectangle, this
        // is a success that copies nothing.
        EXPECT_EQ(destination->BltFast(10, 0, source, nullptr, DDBLTFAST_WAIT), DD_OK);
        // The unsigned parameter turns -3 into a huge row number, which has to count as outside
        // and not be added to the address.
        EXPECT_EQ(destination->BltFast(0, static_cast<DWORD>(-3), source, nullptr, 0), DD_OK);
        {
            Pixels pixels(destination);
            // The last pixel of the 8 by 6 source, 0x157. Its neighbours to the right and below
            // lie outside both copies and must still be zero.
            EXPECT_EQ(pixels.Get(7, 5), 0x100u + 16 * 5 + 7);
            EXPECT_EQ(pixels.Get(8, 5), 0u);
            EXPECT_EQ(pixels.Get(0, 6), 0u);
        }
        for (RECT outside :
             {RECT{-1, 0, 2, 2}, RECT{0, 0, 9, 2}, RECT{0, 0, 2, 7}, RECT{3, 0, 2, 2}}) {
            // The source rectangle is not clipped. A negative edge, one column or one row too
            // many, and reversed edges are each refused.
            EXPECT_EQ(destination->BltFast(0, 0, source, &outside, DDBLTFAST_WAIT),
                      DDERR_INVALIDPARAMS);
        }
    }
}

TEST_F(DirectDrawTest, BltFastWithinOneSurfaceHandlesOverlap) {
    OpenMode(640, 480, 32);
    IDirectDrawSurface7* surface = Create(4, 6);
    {
        Pixels pixels(surface);
        for (int y = 0; y < 6; ++y) {
            for (int x = 0; x < 4; ++x)
                pixels.Set(x, y, 10 * y + x);
        }
    }
    // Rows 0 to 3 go to rows 2 to 5, so rows 2 and 3 are both read and written. A plain copy from
    // the top down would overwrite row 2 before reading it, and row 4 would end up with 0 to 3
    // where 20 to 23 belong.
    RECT area{0, 0, 4, 4};
    ASSERT_EQ(surface->BltFast(0, 2, surface, &area, DDBLTFAST_WAIT), DD_OK);
    Pixels pixels(surface);
    for (int y = 2; y < 6; ++y) {
        for (int x = 0; x < 4; ++x)
            ASSERT_EQ(pixels.Get(x, y), 10u * (y - 2) + x);
    }
}

TEST_F(DirectDrawTest, BltFastSkipsSourceKeyPixelsOnlyWhenAsked) {
    struct Case {
        DWORD depth;
        uint32_t key, keyed, opaque;
    };
    // At 32 bits the unused byte does not take part in the comparison.
    const Case cases[] = {
        {16, 0xF81F, 0xF81F, 0x1234},
        {24, 0x000000, 0x000000, 0x010203},
        {32, 0x000000, 0xAB000000, 0x00010203},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        OpenMode(640, 480, c.depth);
        IDirectDrawSurface7* source = Create(4, 1);
        DDCOLORKEY key{};
        // A new surface has no key, and asking for one is an error, not a key of zero. That
        // matters here because zero is a real key in two of the cases.
        EXPECT_EQ(source->GetColorKey(DDCKEY_SRCBLT, &key), DDERR_NOCOLORKEY);
        // Low and high are equal, so the key is a single colour.
        key.dwColorSpaceLowValue = c.key;
        key.dwColorSpaceHighValue = c.key;
        ASSERT_EQ(source->SetColorKey(DDCKEY_SRCBLT, &key), DD_OK);
        // Starts at 1, a value none of the keys has, so the comparison shows that the call wrote
        // the key.
        DDCOLORKEY read{1, 1};
        ASSERT_EQ(source->GetColorKey(DDCKEY_SRCBLT, &read), DD_OK);
        EXPECT_EQ(read.dwColorSpaceLowValue, c.key);
        {
            Pixels pixels(source);
            pixels.Set(0, 0, c.keyed);
            pixels.Set(1, 0, c.opaque);
            pixels.Set(2, 0, c.keyed);
            pixels.Set(3, 0, c.opaque);
        }
        IDirectDrawSurface7* keyedCopy = Create(4, 1);
        IDirectDrawSurface7* plainCopy = Create(4, 1);
        // A background that is neither the key nor the opaque colour, so a skipped pixel can be
        // told from a copied one.
        Fill(keyedCopy, 0x5555);
        Fill(plainCopy, 0x5555);
        ASSERT_EQ(keyedCopy->BltFast(0, 0, source, nullptr, DDBLTFAST_WAIT | DDBLTFAST_SRCCOLORKEY),
                  DD_OK);
        ASSERT_EQ(plainCopy->BltFast(0, 0, source, nullptr, DDBLTFAST_WAIT), DD_OK);
        Pixels keyedPixels(keyedCopy);
        Pixels plainPixels(plainCopy);
        for (int x = 0; x < 4; ++x) {
            // Keyed pixels sit in the even columns. With the flag they keep the background.
            // Without it they are copied whole although the source has a key, so at 32 bits
            // 0xAB000000 arrives with its top byte.
            const bool transparent = x % 2 == 0;
            EXPECT_EQ(keyedPixels.Get(x, 0), transparent ? 0x5555u : c.opaque) << x;
            EXPECT_EQ(plainPixels.Get(x, 0), transparent ? c.keyed : c.opaque) << x;
        }
    }
}

// ---- Device contexts -------------------------------------------------------------------------

TEST_F(DirectDrawTest, DeviceContextRectangleDrawsBlackAt32Bits) {
    OpenMode(16, 8, 32);
    IDirectDrawSurface7* primary = nullptr;
    IDirectDrawSurface7* backBuffer = nullptr;
    CreateFlipChain(&primary, &backBuffer);
    Fill(backBuffer, 0xFFFFFF);

    HDC dc = nullptr;
    ASSERT_EQ(backBuffer->GetDC(&dc), DD_OK);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(dc->width, 16);
    EXPECT_EQ(dc->height, 8);
    EXPECT_EQ(dc->bitsPerPixel, 32);
    // An open device context holds the surface as a lock does, so a lock taken meanwhile reports
    // busy.
    DDSURFACEDESC2 description = EmptyDescription();
    EXPECT_EQ(backBuffer->Lock(nullptr, &description, DDLOCK_WAIT, nullptr), DDERR_SURFACEBUSY);
    SelectObject(dc, GetStockObject(BLACK_BRUSH));
    // Right and bottom are exclusive: columns 2 to 9 and rows 3 to 7 turn black, including the
    // outline, for which no pen is selected here.
    EXPECT_TRUE(Rectangle(dc, 2, 3, 10, 8));
    ASSERT_EQ(backBuffer->ReleaseDC(dc), DD_OK);
    // The first release ended the hold, so a second one with the same context is refused as an
    // unlock without a lock would be.
    EXPECT_EQ(backBuffer->ReleaseDC(dc), DDERR_NOTLOCKED);

    Pixels pixels(backBuffer);
    ASSERT_EQ(pixels.result(), DD_OK);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 16; ++x) {
            const bool black = x >= 2 && x < 10 && y >= 3;
            ASSERT_EQ(pixels.Get(x, y), black ? 0u : 0xFFFFFFu) << x << "," << y;
        }
    }
}

// ---- Surface loss ----------------------------------------------------------------------------

TEST_F(DirectDrawTest, FocusLossLosesEverySurfaceUntilRestored) {
    OpenMode(16, 8, 32);
    IDirectDrawSurface7* primary = nullptr;
    IDirectDrawSurface7* backBuffer = nullptr;
    CreateFlipChain(&primary, &backBuffer);
    IDirectDrawSurface7* sprite = Create(4, 4);
    IDirectDrawSurface7* texture = Create(4, 4, DDSCAPS_TEXTURE);

    // Runs the same operations on every surface and expects one result from all of them, so it
    // serves both the working and the lost state. Whatever succeeds is undone at once, because a
    // lock or context left open would make the next call report busy.
    auto expectLost = [&](HRESULT expected) {
        for (IDirectDrawSurface7* surface : {primary, backBuffer, sprite, texture}) {
            EXPECT_EQ(surface->IsLost(), expected);
            DDSURFACEDESC2 description = EmptyDescription();
            const HRESULT locked = surface->Lock(nullptr, &description, DDLOCK_WAIT, nullptr);
            EXPECT_EQ(locked, expected);
            if (locked == DD_OK)
                surface->Unlock(nullptr);
            HDC dc = nullptr;
            const HRESULT got = surface->GetDC(&dc);
            EXPECT_EQ(got, expected);
            if (got == DD_OK)
                surface->ReleaseDC(dc);
            DDBLTFX effects{};
            effects.dwSize = sizeof(effects);
            // The effects are zeroed apart from the size, so a successful pass fills the surface
            // with colour zero.
            EXPECT_EQ(surface->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &effects), expected);
        }
        EXPECT_EQ(backBuffer->BltFast(0, 0, sprite, nullptr, DDBLTFAST_WAIT), expected);
        // The flip comes after the loop, when no surface of the chain is locked any more.
        EXPECT_EQ(primary->Flip(nullptr, DDFLIP_WAIT), expected);
    };

    // A first pass with everything working shows that the later failures come from the loss of
    // focus.
    expectLost(DD_OK);
    LoseFocus();
    expectLost(DDERR_SURFACELOST);
    // Without focus nothing can be restored.
    EXPECT_NE(directDraw_->RestoreAllSurfaces(), DD_OK);
    // Neither way of restoring works yet: the call on the object above and this one on a single
    // surface both fail.
    EXPECT_NE(sprite->Restore(), DD_OK);
    RegainFocus();
    // Getting the focus back does not revive anything by itself; the surfaces stay lost until they
    // are restored.
    expectLost(DDERR_SURFACELOST);
    ASSERT_EQ(directDraw_->RestoreAllSurfaces(), DD_OK);
    expectLost(DD_OK);

    // A single surface comes back on its own Restore; a primary brings its back buffer along.
    LoseFocus();
    // Losing and regaining the focus at once leaves all four surfaces lost but restorable, which
    // the single restores below need.
    RegainFocus();
    ASSERT_EQ(sprite->Restore(), DD_OK);
    EXPECT_EQ(sprite->IsLost(), DD_OK);
    // Restoring the sprite leaves other surfaces alone, so the texture is still lost.
    EXPECT_EQ(texture->IsLost(), DDERR_SURFACELOST);
    ASSERT_EQ(primary->Restore(), DD_OK);
    EXPECT_EQ(backBuffer->IsLost(), DD_OK);
    // The flip needs both buffers, so it works only because the primary's restore revived the back
    // buffer as well.
    EXPECT_EQ(primary->Flip(nullptr, DDFLIP_WAIT), DD_OK);
}

// ---- Gamma control ---------------------------------------------------------------------------

TEST_F(DirectDrawTest, GammaControlBelongsToThePrimaryAndStartsAsIdentity) {
    OpenMode(16, 8, 32);
    IDirectDrawSurface7* primary = nullptr;
    IDirectDrawSurface7* backBuffer = nullptr;
    CreateFlipChain(&primary, &backBuffer);
    void* gamma = reinterpret_cast<void*>(1);
    // The back buffer belongs to the same chain, but it has no gamma control, and the refused
    // query clears the pointer.
    EXPECT_EQ(backBuffer->QueryInterface(IID_IDirectDrawGammaControl, &gamma), E_NOINTERFACE);
    EXPECT_EQ(gamma, nullptr);
    EXPECT_EQ(Create(4, 4)->QueryInterface(IID_IDirectDrawGammaControl, &gamma), E_NOINTERFACE);

    ASSERT_EQ(primary->QueryInterface(IID_IDirectDrawGammaControl, &gamma), S_OK);
    auto* control = static_cast<IDirectDrawGammaControl*>(gamma);
    DDGAMMARAMP ramp{};
    ASSERT_EQ(control->GetGammaRamp(0, &ramp), DD_OK);
    // 257 * i spreads the levels over the full 16-bit range, from 0 to 65535 at 255.
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(ramp.red[i], 257 * i);
        ASSERT_EQ(ramp.green[i], 257 * i);
        ASSERT_EQ(ramp.blue[i], 257 * i);
    }
    // Changes a single entry, which was 1799, so the comparison below also shows that the other
    // entries survive the round trip.
    ramp.green[7] = 1234;
    ASSERT_EQ(control->SetGammaRamp(0, &ramp), DD_OK);
    DDGAMMARAMP read{};
    ASSERT_EQ(control->GetGammaRamp(0, &read), DD_OK);
    // Compares all three channels at once, byte for byte.
    EXPECT_EQ(std::memcmp(&read, &ramp, sizeof(ramp)), 0);
    // The control shares the primary's reference count.
    EXPECT_EQ(control->Release(), 1u);
}

}  // namespace
