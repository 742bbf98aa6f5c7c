// The software Direct3D 7 object and device: references, device creation, scenes, states,
// argument checks, lost surfaces, and drawing through the DirectDraw stand-in.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "d3d_memory_surface.h"
#include "platform/ddraw/ddraw.h"
#include "platform/host/host.h"

namespace {

using d3dtest::MemorySurface;
using d3dtest::Vertex;

// An owner that counts references and refuses everything else, so a Direct3D object that leaned on
// other DirectDraw methods would get an error. It lives on the test's stack; Release lowers the
// count and deletes nothing, which allows reading the count after the last release.
class CountingDirectDraw final : public IDirectDraw7 {
  public:
    HRESULT QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++references); }
    ULONG Release() override { return static_cast<ULONG>(--references); }
    HRESULT SetCooperativeLevel(HWND, DWORD) override { return E_NOTIMPL; }
    HRESULT SetDisplayMode(DWORD, DWORD, DWORD, DWORD, DWORD) override { return E_NOTIMPL; }
    HRESULT RestoreDisplayMode() override { return E_NOTIMPL; }
    HRESULT CreateSurface(DDSURFACEDESC2*, IDirectDrawSurface7**, IUnknown*) override {
        return E_NOTIMPL;
    }
    HRESULT GetMonitorFrequency(DWORD*) override { return E_NOTIMPL; }
    HRESULT RestoreAllSurfaces() override { return E_NOTIMPL; }

    // Starts at 1 for the test's own reference, so 2 means that the Direct3D object holds exactly
    // one.
    int references = 1;
};

// The caller receives one reference and must release it. A null owner is accepted and used where
// the owner's count is of no interest.
IDirect3D7* CreateDirect3D(IDirectDraw7* owner = nullptr) {
    IDirect3D7* direct3d = nullptr;
    EXPECT_EQ(Direct3DCreateSoftware(owner, &direct3d), D3D_OK);
    return direct3d;
}

// Strip order is top left, top right, bottom left, bottom right. That makes the triangles
// clockwise on the screen, the winding the device draws by default. The texture coordinates run
// from 0 to 1, so one square shows the whole texture once.
std::vector<RasterVertex> Square(float left, float top, float size, DWORD diffuse) {
    return {Vertex(left, top, 0, 0, diffuse), Vertex(left + size, top, 1, 0, diffuse),
            Vertex(left, top + size, 0, 1, diffuse),
            Vertex(left + size, top + size, 1, 1, diffuse)};
}

// Opens and closes its own scene, so it must not be called inside one. The vertices are taken by
// value because DrawPrimitive wants a pointer to non-const data. The draw's result is returned
// after EndScene, so a failed draw leaves no scene open.
HRESULT DrawStrip(IDirect3DDevice7* device, std::vector<RasterVertex> vertices) {
    EXPECT_EQ(device->BeginScene(), D3D_OK);
    const HRESULT result =
        device->DrawPrimitive(D3DPT_TRIANGLESTRIP, kRasterVertexFormat, vertices.data(),
                              static_cast<DWORD>(vertices.size()), 0);
    EXPECT_EQ(device->EndScene(), D3D_OK);
    return result;
}

// ---- The Direct3D object --------------------------------------------------------------------

TEST(Direct3DTest, HoldsItsOwnerUntilItsLastRelease) {
    CountingDirectDraw owner;
    IDirect3D7* direct3d = CreateDirect3D(&owner);
    ASSERT_NE(direct3d, nullptr);
    EXPECT_EQ(owner.references, 2);

    void* again = nullptr;
    // A successful query returns the same object with one more reference, which is why the first
    // Release below answers 1 and not 0.
    ASSERT_EQ(direct3d->QueryInterface(IID_IDirect3D7, &again), S_OK);
    EXPECT_EQ(again, direct3d);
    // Starts from a non-null value to prove that a refused query clears the pointer.
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(direct3d->QueryInterface(IID_IDirectDrawSurface7, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);

    EXPECT_EQ(direct3d->Release(), 1u);
    // References to the Direct3D object are not passed on to the owner: its count stays at 2 until
    // the last one goes.
    EXPECT_EQ(owner.references, 2);
    EXPECT_EQ(direct3d->Release(), 0u);
    EXPECT_EQ(owner.references, 1);
}

TEST(Direct3DTest, MakesOnlyTheHalDeviceAndOnlyOnRgbSurfaces) {
    struct Case {
        const GUID* deviceType;
        int bits;
        bool made;
    };
    // The HAL device needs a target of 16, 24 or 32 bits and refuses the 8-bit one. Other
    // identifiers are refused even on a 32-bit target, one of them not a device type at all.
    const Case cases[] = {
        {&IID_IDirect3DHALDevice, 32, true},  {&IID_IDirect3DHALDevice, 24, true},
        {&IID_IDirect3DHALDevice, 16, true},  {&IID_IDirect3DHALDevice, 8, false},
        {&IID_IDirect3DRGBDevice, 32, false}, {&IID_IDirectDraw7, 32, false},
    };
    IDirect3D7* direct3d = CreateDirect3D();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        MemorySurface target(8, 8, c.bits);
        // A bogus non-null value, so the failing rows show that CreateDevice sets the pointer to
        // null itself.
        IDirect3DDevice7* device = reinterpret_cast<IDirect3DDevice7*>(1);
        const HRESULT result = direct3d->CreateDevice(*c.deviceType, &target, &device);
        if (c.made) {
            ASSERT_EQ(result, D3D_OK);
            ASSERT_NE(device, nullptr);
            EXPECT_EQ(target.references, 2);
            device->Release();
        } else {
            EXPECT_NE(result, D3D_OK);
            EXPECT_EQ(device, nullptr);
        }
        // Holds for both outcomes: a released device gives its reference back, and a refused
        // creation must not leave a reference or a lock on the surface.
        EXPECT_EQ(target.references, 1);
        EXPECT_FALSE(target.locked);
    }
    IDirect3DDevice7* device = nullptr;
    // The device type is judged before the target. With a null target in both calls, the wrong
    // type gives E_NOINTERFACE and the right type gives DDERR_INVALIDPARAMS.
    EXPECT_EQ(direct3d->CreateDevice(IID_IDirect3DRGBDevice, nullptr, &device), E_NOINTERFACE);
    EXPECT_EQ(direct3d->CreateDevice(IID_IDirect3DHALDevice, nullptr, &device),
              DDERR_INVALIDPARAMS);
    direct3d->Release();
}

TEST(Direct3DTest, DeviceKeepsItsTargetAndItsDirect3DAlive) {
    CountingDirectDraw owner;
    MemorySurface target(8, 8);
    IDirect3D7* direct3d = CreateDirect3D(&owner);
    IDirect3DDevice7* device = nullptr;
    ASSERT_EQ(direct3d->CreateDevice(IID_IDirect3DHALDevice, &target, &device), D3D_OK);
    // The test gives up its Direct3D reference while the device lives. The owner stays at 2
    // because the device holds the Direct3D object, which in turn holds the owner; releasing the
    // device undoes the whole chain.
    direct3d->Release();
    EXPECT_EQ(owner.references, 2);
    EXPECT_EQ(target.references, 2);
    device->Release();
    EXPECT_EQ(owner.references, 1);
    EXPECT_EQ(target.references, 1);
}

// ---- The device -----------------------------------------------------------------------------

class Direct3DDeviceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        direct3d_ = CreateDirect3D();
        ASSERT_EQ(direct3d_->CreateDevice(IID_IDirect3DHALDevice, &target_, &device_), D3D_OK);
    }
    // The device goes before the Direct3D object that made it. A test that releases the device
    // itself sets device_ to null, so it is not released twice here.
    void TearDown() override {
        if (device_ != nullptr) {
            device_->Release();
        }
        direct3d_->Release();
    }

    // Textures outlive the device, which may still hold one when a test ends early.
    MemorySurface& Texture(int width, int height) {
        // Each surface is allocated on its own, so the returned reference stays valid when the
        // vector grows and moves its pointers.
        textures_.push_back(std::make_unique<MemorySurface>(width, height));
        return *textures_.back();
    }

    std::vector<std::unique_ptr<MemorySurface>> textures_;
    // Larger than the shapes drawn on it, 24 by 16 against at most 20 by 16, so the drawing tests
    // need no clipping at the edges.
    MemorySurface target_{24, 16};
    IDirect3D7* direct3d_ = nullptr;
    IDirect3DDevice7* device_ = nullptr;
};

TEST_F(Direct3DDeviceTest, ViewportCoversTheWholeTarget) {
    D3DVIEWPORT7 viewport{};
    ASSERT_EQ(device_->GetViewport(&viewport), D3D_OK);
    // No viewport has been set, so these values come from device creation: the target's full size
    // and a depth range of 0 to 1.
    EXPECT_EQ(viewport.dwX, 0u);
    EXPECT_EQ(viewport.dwY, 0u);
    EXPECT_EQ(viewport.dwWidth, 24u);
    EXPECT_EQ(viewport.dwHeight, 16u);
    EXPECT_EQ(viewport.dvMinZ, 0.0f);
    EXPECT_EQ(viewport.dvMaxZ, 1.0f);
}

TEST_F(Direct3DDeviceTest, ScenesDoNotNest) {
    EXPECT_EQ(device_->EndScene(), D3DERR_SCENE_NOT_IN_SCENE);
    EXPECT_EQ(device_->BeginScene(), D3D_OK);
    // A refused BeginScene leaves the open scene as it is: the next EndScene succeeds, and the one
    // after it finds no scene.
    EXPECT_EQ(device_->BeginScene(), D3DERR_SCENE_IN_SCENE);
    EXPECT_EQ(device_->EndScene(), D3D_OK);
    EXPECT_EQ(device_->EndScene(), D3DERR_SCENE_NOT_IN_SCENE);
}

TEST_F(Direct3DDeviceTest, DrawsOnlyInsideAScene) {
    std::vector<RasterVertex> square = Square(0, 0, 8, 0xFFFFFFFF);
    EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, kRasterVertexFormat, square.data(), 4, 0),
              D3DERR_SCENE_NOT_IN_SCENE);
    // No lock was taken, so the call was refused before it reached the surface and not merely
    // drawn without effect.
    EXPECT_EQ(target_.locks, 0);
    EXPECT_EQ(target_.Pixel(1, 1), 0u);
    EXPECT_EQ(DrawStrip(device_, square), D3D_OK);
    // With no texture set, the vertex colour alone is drawn, and its alpha byte does not arrive in
    // the pixel.
    EXPECT_EQ(target_.Pixel(1, 1), 0xFFFFFFu);
    EXPECT_FALSE(target_.locked);
}

TEST_F(Direct3DDeviceTest, RejectsWhatItCannotDraw) {
    std::vector<RasterVertex> square = Square(0, 0, 8, 0xFFFFFFFF);
    struct Case {
        DWORD type;
        DWORD format;
        void* vertices;
        DWORD count;
    };
    const DWORD kTriangleList = 4, kTriangleFan = 6, kPointList = 1;
    // Each row spoils one argument of an otherwise valid call: three other primitive types, a
    // vertex format other than kRasterVertexFormat, two vertices where a triangle needs three, and
    // a null pointer.
    const Case cases[] = {
        {kTriangleList, kRasterVertexFormat, square.data(), 3},
        {kTriangleFan, kRasterVertexFormat, square.data(), 4},
        {kPointList, kRasterVertexFormat, square.data(), 4},
        {D3DPT_TRIANGLESTRIP, D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1, square.data(), 4},
        {D3DPT_TRIANGLESTRIP, kRasterVertexFormat, square.data(), 2},
        {D3DPT_TRIANGLESTRIP, kRasterVertexFormat, nullptr, 4},
    };
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    for (const Case& c : cases) {
        EXPECT_EQ(device_->DrawPrimitive(c.type, c.format, c.vertices, c.count, 0),
                  DDERR_INVALIDPARAMS);
    }
    EXPECT_EQ(target_.locks, 0);
    // The counterpart to the rows above: three vertices are the smallest strip and are accepted.
    // It runs in the same scene, which shows that the refusals did not end it.
    EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLESTRIP, kRasterVertexFormat, square.data(), 3, 0),
              D3D_OK);
    device_->EndScene();
}

TEST_F(Direct3DDeviceTest, HoldsAReferenceToTheCurrentTextureOnly) {
    MemorySurface& first = Texture(4, 4);
    MemorySurface& second = Texture(4, 4);
    ASSERT_EQ(device_->SetTexture(0, &first), D3D_OK);
    EXPECT_EQ(first.references, 2);
    // Setting the current texture again must leave the count at 2. Adding a reference each time
    // would leak one for every repeated call.
    ASSERT_EQ(device_->SetTexture(0, &first), D3D_OK);
    EXPECT_EQ(first.references, 2);
    ASSERT_EQ(device_->SetTexture(0, &second), D3D_OK);
    EXPECT_EQ(first.references, 1);
    EXPECT_EQ(second.references, 2);
    // Null unbinds the texture and gives its reference back without putting another in its place.
    ASSERT_EQ(device_->SetTexture(0, nullptr), D3D_OK);
    EXPECT_EQ(second.references, 1);
    ASSERT_EQ(device_->SetTexture(0, &first), D3D_OK);
    // Releasing the device with a texture still set must free both the texture and the target. The
    // pointer is cleared so that TearDown skips it.
    device_->Release();
    device_ = nullptr;
    EXPECT_EQ(first.references, 1);
    EXPECT_EQ(target_.references, 1);
}

TEST_F(Direct3DDeviceTest, ReportsALostSurfaceAndLeavesNothingLocked) {
    MemorySurface& texture = Texture(4, 4);
    texture.Fill(0xFF0000);
    ASSERT_EQ(device_->SetTexture(0, &texture), D3D_OK);
    const std::vector<RasterVertex> square = Square(0, 0, 8, 0xFFFFFFFF);

    // Each of the two surfaces is lost in turn. Whichever lock fails, the draw must report it and
    // undo a lock it already holds on the other surface.
    texture.lost = true;
    EXPECT_EQ(DrawStrip(device_, square), DDERR_SURFACELOST);
    texture.lost = false;
    target_.lost = true;
    EXPECT_EQ(DrawStrip(device_, square), DDERR_SURFACELOST);
    EXPECT_FALSE(texture.locked);
    EXPECT_FALSE(target_.locked);
    target_.lost = false;
    // The target is still black, so neither failed draw wrote a pixel, not even the one where just
    // the texture was lost.
    EXPECT_EQ(target_.Pixel(1, 1), 0u);

    // Once both surfaces are back the same draw works without setting the texture again. White
    // vertices leave the texel colour unchanged, hence pure red.
    EXPECT_EQ(DrawStrip(device_, square), D3D_OK);
    EXPECT_EQ(target_.Pixel(1, 1), 0xFF0000u);
    EXPECT_FALSE(texture.locked);
    EXPECT_FALSE(target_.locked);
}

TEST_F(Direct3DDeviceTest, StartsOpaqueAndUnkeyedUntilTheStatesSaySo) {
    // A 2x1 texture: a red texel and a black key texel, drawn 8 pixels wide at half alpha.
    MemorySurface& texture = Texture(2, 1);
    texture.SetPixel(0, 0, 0xFF0000);
    texture.SetPixel(1, 0, 0x000000);
    DDCOLORKEY key = {0, 0};
    texture.SetColorKey(DDCKEY_SRCBLT, &key);
    ASSERT_EQ(device_->SetTexture(0, &texture), D3D_OK);
    // Two texels over 8 pixels give 4 pixels each: x = 1 lies in the red half and x = 6 in the
    // black one. The alpha byte 0x80 is 128 of 255.
    const std::vector<RasterVertex> strip = Square(0, 0, 8, 0x80FFFFFF);
    target_.Fill(0x0000FF);

    // On a new device the alpha and the colour key have no effect although both are present, so
    // even the black key texel covers the blue.
    ASSERT_EQ(DrawStrip(device_, strip), D3D_OK);
    EXPECT_EQ(target_.Pixel(1, 1), 0xFF0000u);
    EXPECT_EQ(target_.Pixel(6, 1), 0x000000u);

    target_.Fill(0x0000FF);
    // States the software device does not act on are still accepted.
    const DWORD kZEnable = 7;
    EXPECT_EQ(device_->SetRenderState(kZEnable, 0), D3D_OK);
    EXPECT_EQ(device_->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, TRUE), D3D_OK);
    EXPECT_EQ(device_->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA), D3D_OK);
    EXPECT_EQ(device_->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_INVSRCALPHA), D3D_OK);
    EXPECT_EQ(device_->SetRenderState(D3DRENDERSTATE_COLORKEYENABLE, TRUE), D3D_OK);
    EXPECT_EQ(device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2), D3D_OK);
    ASSERT_EQ(DrawStrip(device_, strip), D3D_OK);
    // Red keeps 255 * 128 / 255 = 128 = 0x80, and the blue behind it keeps 255 * 127 / 255 = 127 =
    // 0x7F.
    EXPECT_EQ(target_.Pixel(1, 1), 0x80007Fu);
    // The key texel is skipped, so the blue fill stays unblended here.
    EXPECT_EQ(target_.Pixel(6, 1), 0x0000FFu);

    // Alpha taken from the texture, which has none: opaque again.
    EXPECT_EQ(device_->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1), D3D_OK);
    // The target is not filled again, so the half-red from the last draw lies underneath. Getting
    // pure red back shows that blending, still enabled, now works with full alpha.
    ASSERT_EQ(DrawStrip(device_, strip), D3D_OK);
    EXPECT_EQ(target_.Pixel(1, 1), 0xFF0000u);
}

// ---- Texture filters ------------------------------------------------------------------------

// A checkerboard of red and blue texels: any other colour drawn from it was filtered.
MemorySurface& Checkerboard(MemorySurface& texture) {
    // Neighbours differ in both directions, so a filter that mixes adjacent texels produces a
    // colour that is neither red nor blue. The texture is returned so that the call can wrap its
    // creation.
    for (int y = 0; y < texture.height; ++y) {
        for (int x = 0; x < texture.width; ++x) {
            texture.SetPixel(x, y, (x + y) % 2 == 0 ? 0xFF0000 : 0x0000FF);
        }
    }
    return texture;
}

// Pixels of the target inside the rectangle that are neither a texel colour nor the black
// background.
int FilteredPixels(const MemorySurface& target, int left, int top, int right, int bottom) {
    // The right and bottom edges are exclusive. Black counts as not drawn, so a caller who needs
    // to know that something was drawn has to check that separately.
    int filtered = 0;
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            const uint32_t pixel = target.Pixel(x, y) & 0xFFFFFF;
            // The comparison adds 1 or 0. The top byte was masked off above, so it cannot make a
            // plain texel look filtered.
            filtered += pixel != 0xFF0000 && pixel != 0x0000FF && pixel != 0;
        }
    }
    return filtered;
}

TEST_F(Direct3DDeviceTest, SamplesWithTheMinificationFilterWhereATexelIsSmallerThanAPixel) {
    struct Case {
        int width;
        int height;
        // 0 leaves the filter at the device's default.
        DWORD magnification;
        DWORD minification;
        bool filtered;
    };
    // The texture is 8 by 8 texels.
    const Case cases[] = {
        {6, 6, D3DTFG_LINEAR, 0, false},
        {6, 6, 0, 0, false},
        {6, 6, D3DTFG_LINEAR, D3DTFN_LINEAR, true},
        {6, 6, D3DTFG_POINT, D3DTFN_LINEAR, true},
        {16, 16, D3DTFG_LINEAR, 0, true},
        {16, 16, D3DTFG_POINT, D3DTFN_LINEAR, false},
        {16, 16, 0, D3DTFN_LINEAR, false},
        // Crowded in one direction only is minified.
        {16, 6, D3DTFG_LINEAR, D3DTFN_POINT, false},
        {6, 16, D3DTFG_LINEAR, D3DTFN_POINT, false},
        // One texel per pixel is not yet minified.
        {8, 8, D3DTFG_LINEAR, D3DTFN_POINT, true},
    };
    // Drawn 6 pixels wide, 8 texels give about 1.33 texels per pixel and the minification filter
    // applies. At 16 pixels it is 0.5 per pixel and the magnification filter applies; exactly 1
    // still counts as magnified.
    MemorySurface& texture = Checkerboard(Texture(8, 8));
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.magnification
                                        << " " << c.minification);
        // A new device for each row, because filters set by an earlier row would otherwise hide
        // the defaults that the 0 entries are there to show.
        IDirect3DDevice7* device = nullptr;
        ASSERT_EQ(direct3d_->CreateDevice(IID_IDirect3DHALDevice, &target_, &device), D3D_OK);
        if (c.magnification != 0) {
            device->SetTextureStageState(0, D3DTSS_MAGFILTER, c.magnification);
        }
        // The rows with 0 show that both filters start without smoothing: 6 by 6 with no
        // minification filter set and 16 by 16 with no magnification filter set come out
        // unfiltered.
        if (c.minification != 0) {
            device->SetTextureStageState(0, D3DTSS_MINFILTER, c.minification);
        }
        device->SetTexture(0, &texture);
        target_.Fill(0);
        const auto width = static_cast<float>(c.width);
        const auto height = static_cast<float>(c.height);
        ASSERT_EQ(DrawStrip(device, {Vertex(0, 0, 0, 0), Vertex(width, 0, 1, 0),
                                     Vertex(0, height, 0, 1), Vertex(width, height, 1, 1)}),
                  D3D_OK);
        // Guards the rows that expect no filtered pixels: an empty black target would also give a
        // count of 0.
        EXPECT_NE(target_.Pixel(0, 0), 0u);
        const int filtered = FilteredPixels(target_, 0, 0, c.width, c.height);
        if (c.filtered) {
            // A loose lower bound, since a filtered sample may still land on a pure texel colour.
            // For 6 by 6 it asks for more than 4 pixels, for 16 by 16 more than 32.
            EXPECT_GT(filtered, c.width * c.height / 8);
        } else {
            EXPECT_EQ(filtered, 0);
        }
        device->Release();
    }
}

TEST_F(Direct3DDeviceTest, EachTriangleOfAStripChoosesItsOwnFilter) {
    MemorySurface& texture = Checkerboard(Texture(8, 8));
    // The minification filter stays at its unfiltered default, so mixed colours can come just from
    // a triangle that counts as magnified.
    device_->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTFG_LINEAR);
    device_->SetTexture(0, &texture);
    // The first triangle spreads the texture over 16 pixels; the second crowds four times as
    // many texels into the same space.
    const std::vector<RasterVertex> strip = {Vertex(0, 0, 0, 0), Vertex(16, 0, 1, 0),
                                             Vertex(0, 16, 0, 1), Vertex(16, 16, 4, 4)};
    // The first triangle has 8 texels over 16 pixels, 0.5 per pixel. Along the bottom edge of the
    // second, u runs from 0 to 4, which is 32 texels over 16 pixels or 2 per pixel, so it is
    // minified.
    ASSERT_EQ(DrawStrip(device_, strip), D3D_OK);
    // The shared edge runs from (16, 0) to (0, 16), so the sum x + y tells which triangle a pixel
    // is counted for.
    int firstFiltered = 0, secondFiltered = 0, drawn = 0;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
            // A rectangle of one pixel turns the counting helper into a yes or no for that pixel.
            const int filtered = FilteredPixels(target_, x, y, x + 1, y + 1);
            drawn += target_.Pixel(x, y) != 0;
            (x + y < 16 ? firstFiltered : secondFiltered) += filtered;
        }
    }
    // Red, blue and their mixtures are all non-zero, so a black pixel would be a gap, for example
    // along the shared edge.
    EXPECT_EQ(drawn, 16 * 16);
    // The first triangle covers about half of the 256 pixels, so more than 16 mixed ones cannot
    // come from a few pixels at its border. One filter chosen for the whole strip would fail this
    // check or the next.
    EXPECT_GT(firstFiltered, 16);
    EXPECT_EQ(secondFiltered, 0);
}

// ---- Culling --------------------------------------------------------------------------------

TEST_F(Direct3DDeviceTest, CullsTrianglesByTheirWindingOnTheScreen) {
    // Clockwise on the screen, where y grows downwards: right along the top, then down.
    const std::vector<RasterVertex> clockwise = Square(0, 0, 8, 0xFFFFFFFF);
    // The same square started from its top right corner, which mirrors the order and so reverses
    // the winding.
    const std::vector<RasterVertex> counterClockwise = {Vertex(8, 0), Vertex(0, 0), Vertex(8, 8),
                                                        Vertex(0, 8)};
    // Strips of four triangles: every second one is read backwards and keeps the winding.
    const std::vector<RasterVertex> clockwiseBand = {Vertex(0, 8), Vertex(0, 0),  Vertex(8, 8),
                                                     Vertex(8, 0), Vertex(16, 8), Vertex(16, 0)};
    // The same band with the upper and lower vertex of each pair swapped, which turns every
    // triangle round.
    const std::vector<RasterVertex> counterClockwiseBand = {
        Vertex(0, 0), Vertex(0, 8), Vertex(8, 0), Vertex(8, 8), Vertex(16, 0), Vertex(16, 8)};
    struct Case {
        const std::vector<RasterVertex>* strip;
        // 0 leaves the cull mode at the device's default.
        DWORD cullMode;
        int drawn;
    };
    // Full coverage is 8 * 8 = 64 pixels for a square and 16 * 8 = 128 for a band. A band that
    // came out at 64 would mean that every second triangle had been judged with the wrong winding.
    // The rows with 0 match the D3DCULL_CCW rows, so that is the default mode.
    const Case cases[] = {
        {&clockwise, 0, 64},
        {&counterClockwise, 0, 0},
        {&clockwiseBand, 0, 128},
        {&counterClockwiseBand, 0, 0},
        {&clockwise, D3DCULL_CCW, 64},
        {&counterClockwise, D3DCULL_CCW, 0},
        {&clockwise, D3DCULL_CW, 0},
        {&counterClockwise, D3DCULL_CW, 64},
        {&clockwiseBand, D3DCULL_CW, 0},
        {&counterClockwiseBand, D3DCULL_CW, 128},
        {&clockwise, D3DCULL_NONE, 64},
        {&counterClockwise, D3DCULL_NONE, 64},
        {&counterClockwiseBand, D3DCULL_NONE, 128},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        // A new device for each row, so that the rows without a cull mode see the default and not
        // the mode set by the row before.
        IDirect3DDevice7* device = nullptr;
        ASSERT_EQ(direct3d_->CreateDevice(IID_IDirect3DHALDevice, &target_, &device), D3D_OK);
        if (c.cullMode != 0) {
            ASSERT_EQ(device->SetRenderState(D3DRENDERSTATE_CULLMODE, c.cullMode), D3D_OK);
        }
        target_.Fill(0);
        // Culling is not an error: the draw answers D3D_OK even when not a single triangle is
        // left.
        EXPECT_EQ(DrawStrip(device, *c.strip), D3D_OK);
        // Counts over the whole target and not just the shape, so pixels drawn outside it would
        // fail the comparison too.
        int drawn = 0;
        for (int y = 0; y < target_.height; ++y) {
            for (int x = 0; x < target_.width; ++x) {
                drawn += target_.Pixel(x, y) != 0;
            }
        }
        EXPECT_EQ(drawn, c.drawn);
        device->Release();
    }
}

TEST_F(Direct3DDeviceTest, CullsEachTriangleOfAFoldedStripOnItsOwn) {
    // The second triangle folds back over the first and so runs the other way round.
    const std::vector<RasterVertex> strip = {Vertex(8, 8), Vertex(16, 8), Vertex(8, 16),
                                             Vertex(20, 0)};
    struct Case {
        DWORD cullMode;
        bool firstDrawn;
        bool secondDrawn;
    };
    // The first triangle turns clockwise: its edges (8, 0) and (0, 8) have the cross product 64.
    // The second, read as (8, 16), (16, 8), (20, 0), has edges (8, -8) and (12, -16) with -128 +
    // 96 = -32, so it turns the other way. Judging the strip by its first triangle alone would get
    // the second wrong.
    const Case cases[] = {
        {D3DCULL_CCW, true, false}, {D3DCULL_CW, false, true}, {D3DCULL_NONE, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cullMode);
        // Every row sets the mode explicitly, so the fixture's device can be reused; the target is
        // cleared so that no triangle from the row before remains.
        device_->SetRenderState(D3DRENDERSTATE_CULLMODE, c.cullMode);
        target_.Fill(0);
        ASSERT_EQ(DrawStrip(device_, strip), D3D_OK);
        // (9, 9) lies in the first triangle only, (17, 5) in the second only.
        EXPECT_EQ(target_.Pixel(9, 9) != 0, c.firstDrawn);
        EXPECT_EQ(target_.Pixel(17, 5) != 0, c.secondDrawn);
    }
}

// ---- Over the DirectDraw stand-in -----------------------------------------------------------

TEST(Direct3DOverDirectDrawTest, DrawsAKeyedTextureIntoTheBackBuffer) {
    host::UseHeadless();
    host::HeadlessReset();
    void* object = nullptr;
    ASSERT_EQ(DirectDrawCreateEx(nullptr, &object, IID_IDirectDraw7, nullptr), DD_OK);
    auto* directDraw = static_cast<IDirectDraw7*>(object);
    // DirectDraw wants exclusive full-screen mode before the display mode is changed and a
    // flipping primary surface is created, so these steps keep this order.
    ASSERT_EQ(directDraw->SetCooperativeLevel(nullptr, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN), DD_OK);
    ASSERT_EQ(directDraw->SetDisplayMode(64, 48, 32, 0, 0), DD_OK);

    DDSURFACEDESC2 description{};
    description.dwSize = sizeof description;
    // The flags tell which fields of the description are filled in; the back buffer count is read
    // because its flag is set.
    description.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
    description.dwBackBufferCount = 1;
    description.ddsCaps.dwCaps =
        DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_3DDEVICE;
    IDirectDrawSurface7* primary = nullptr;
    ASSERT_EQ(directDraw->CreateSurface(&description, &primary, nullptr), DD_OK);
    DDSCAPS2 caps{};
    caps.dwCaps = DDSCAPS_BACKBUFFER;
    IDirectDrawSurface7* backBuffer = nullptr;
    // The back buffer belongs to the primary's flip chain and is looked up, not created. The
    // lookup adds a reference, which is released separately at the end.
    ASSERT_EQ(primary->GetAttachedSurface(&caps, &backBuffer), DD_OK);

    // Cleared before reuse, so the caps and back buffer count of the primary do not leak into the
    // texture's description.
    description = {};
    description.dwSize = sizeof description;
    // No pixel format is given, so the texture takes the format of the 32-bit display, and the
    // fill colours below can be written as plain RGB values.
    description.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    description.dwWidth = 4;
    description.dwHeight = 4;
    description.ddsCaps.dwCaps = DDSCAPS_TEXTURE;
    IDirectDrawSurface7* texture = nullptr;
    ASSERT_EQ(directDraw->CreateSurface(&description, &texture, nullptr), DD_OK);
    DDBLTFX fill{};
    fill.dwSize = sizeof fill;
    fill.dwFillColor = 0;
    ASSERT_EQ(texture->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fill), DD_OK);
    // The right and bottom edges are exclusive, so this is the 2 by 2 block in the middle of the 4
    // by 4 texture. A border of black texels, one wide, remains around it.
    RECT inner = {1, 1, 3, 3};
    fill.dwFillColor = 0xFF0000;
    ASSERT_EQ(texture->Blt(&inner, nullptr, nullptr, DDBLT_COLORFILL, &fill), DD_OK);
    // Low and high value are both 0, so black alone is the key, which makes the border transparent
    // once keying is enabled.
    DDCOLORKEY key = {0, 0};
    ASSERT_EQ(texture->SetColorKey(DDCKEY_SRCBLT, &key), DD_OK);
    // White behind the texture keeps three cases apart: white where nothing is drawn, red from the
    // inner block, and black if a key texel gets through.
    fill.dwFillColor = 0xFFFFFF;
    ASSERT_EQ(backBuffer->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fill), DD_OK);

    void* interface = nullptr;
    // The Direct3D object is obtained from the DirectDraw object itself, so this test covers the
    // whole path from DirectDrawCreateEx to a drawn pixel.
    ASSERT_EQ(directDraw->QueryInterface(IID_IDirect3D7, &interface), DD_OK);
    auto* direct3d = static_cast<IDirect3D7*>(interface);
    IDirect3DDevice7* device = nullptr;
    ASSERT_EQ(direct3d->CreateDevice(IID_IDirect3DHALDevice, backBuffer, &device), D3D_OK);
    device->SetRenderState(D3DRENDERSTATE_COLORKEYENABLE, TRUE);
    // Four texels over 32 pixels give 8 pixels per texel, so the texture is magnified and this
    // filter is the one in use.
    device->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTFG_LINEAR);
    ASSERT_EQ(device->SetTexture(0, texture), D3D_OK);
    ASSERT_EQ(DrawStrip(device, Square(8, 8, 32, 0xFFFFFFFF)), D3D_OK);

    DDSURFACEDESC2 locked{};
    locked.dwSize = sizeof locked;
    ASSERT_EQ(backBuffer->Lock(nullptr, &locked, DDLOCK_WAIT, nullptr), DD_OK);
    int red = 0;
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) {
            uint32_t pixel;
            // Rows are stepped by lPitch, which may be larger than 64 * 4 bytes. Copying the 4
            // bytes reads the pixel without treating the byte buffer as an array of integers.
            std::memcpy(&pixel, static_cast<uint8_t*>(locked.lpSurface) + y * locked.lPitch + x * 4,
                        4);
            pixel &= 0xFFFFFF;
            // A dark red here would mean that the filter had mixed the key's black into the edge.
            // Blending is off, so a pixel is either pure red or untouched white.
            ASSERT_TRUE(pixel == 0xFFFFFF || pixel == 0xFF0000) << x << "," << y;
            red += pixel == 0xFF0000;
        }
    }
    backBuffer->Unlock(nullptr);
    // The texture's inner half is 16 by 16 pixels on the screen; filtering widens it by up to
    // half a texel (4 pixels) on each side, in red, never in the key's black.
    EXPECT_GE(red, 16 * 16);
    // The upper limit is the 16 pixels of the inner block plus 4 on either side, 24 in each
    // direction. Drawing the whole square in red would give 32 * 32 and fail.
    EXPECT_LE(red, 24 * 24);

    // Each pointer obtained above holds one reference. The device goes first because it still
    // holds the texture and the back buffer, and the DirectDraw object that made the surfaces goes
    // last.
    device->Release();
    direct3d->Release();
    texture->Release();
    backBuffer->Release();
    primary->Release();
    directDraw->Release();
}

}  // namespace
