// The software Direct3D 7: one device type, rendering into a DirectDraw surface through the
// surface's public methods only, so it works over any DirectDraw implementation.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/ddraw/ddraw.h"
#include "platform/ddraw/direct3d_rasteriser.h"

namespace {

// Turns Direct3D 7 calls into runs of triangles for RasterDrawTriangleStrip. The root object
// checks a target surface and creates a device; the device stores render states, filters and a
// texture, which take effect at the next DrawPrimitive. Between BeginScene and EndScene,
// DrawPrimitive locks the texture, then the target, describes both to the rasteriser, and lets
// DrawStrip sort the triangles by culling and filter before it unlocks both. A device holds
// references to its target, its texture and the root object, which in turn holds one to its
// DirectDraw owner.
constexpr DWORD kDescribed = DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;

// DirectDraw requires dwSize to be set before a call. The zeroed dwFlags let callers see which
// members a surface really filled in.
DDSURFACEDESC2 EmptyDescription() {
    DDSURFACEDESC2 description;
    std::memset(&description, 0, sizeof description);
    description.dwSize = sizeof description;
    return description;
}

// Size and pixel format of a surface, from its lock description, or from GetSurfaceDesc where
// the lock left them out.
HRESULT CompleteDescription(IDirectDrawSurface7* surface, DDSURFACEDESC2* locked) {
    if ((locked->dwFlags & kDescribed) == kDescribed) {
        return DD_OK;
    }
    DDSURFACEDESC2 description = EmptyDescription();
    const HRESULT result = surface->GetSurfaceDesc(&description);
    if (result != DD_OK) {
        return result;
    }
    // Values from the lock win, and the query fills only the gaps. The flags stay as the lock left
    // them, as do the pitch and the surface pointer, which describe the locked memory.
    if ((locked->dwFlags & DDSD_WIDTH) == 0) {
        locked->dwWidth = description.dwWidth;
    }
    if ((locked->dwFlags & DDSD_HEIGHT) == 0) {
        locked->dwHeight = description.dwHeight;
    }
    if ((locked->dwFlags & DDSD_PIXELFORMAT) == 0) {
        locked->ddpfPixelFormat = description.ddpfPixelFormat;
    }
    return DD_OK;
}

// The texture as the rasteriser reads it, its texels converted when the surface is not
// X8R8G8B8; the work buffer belongs to the device and only ever grows.
HRESULT PrepareTexture(const DDSURFACEDESC2& locked, bool keyed, DWORD key,
                       std::vector<uint32_t>* work, RasterTexture* texture) {
    RasterPixelLayout layout;
    if (!RasterPixelLayoutFrom(locked.ddpfPixelFormat, &layout) || locked.lpSurface == nullptr ||
        locked.dwWidth == 0 || locked.dwHeight == 0) {
        return DDERR_INVALIDPARAMS;
    }
    const auto* pixels = static_cast<const uint8_t*>(locked.lpSurface);
    texture->width = static_cast<int32_t>(locked.dwWidth);
    texture->height = static_cast<int32_t>(locked.dwHeight);
    texture->keyed = keyed;
    // The key arrives in the surface's own pixel format, so it passes through the same conversion
    // as the texels to stay comparable with them.
    texture->key = keyed ? RasterPixelToColor(layout, key) : 0;
    // Texels are read in place only when the pitch is a whole number of them, because the
    // rasteriser counts pitch in texels: 1024 bytes become 256, while 1026 bytes force a
    // conversion. The result then points into locked memory, so the surface must stay locked until
    // drawing ends.
    if (layout.xrgb8888 && locked.lPitch % 4 == 0 &&
        reinterpret_cast<uintptr_t>(pixels) % alignof(uint32_t) == 0) {
        texture->texels = reinterpret_cast<const uint32_t*>(pixels);
        texture->pitch = locked.lPitch / 4;
        return DD_OK;
    }
    const size_t width = locked.dwWidth;
    const size_t height = locked.dwHeight;
    if (work->size() < width * height) {
        work->resize(width * height);
    }
    for (size_t y = 0; y < height; ++y) {
        // The row offset is computed with signed numbers, so a negative pitch steps backwards
        // through memory.
        const uint8_t* row = pixels + static_cast<ptrdiff_t>(y) * locked.lPitch;
        uint32_t* out = work->data() + y * width;
        for (size_t x = 0; x < width; ++x) {
            out[x] =
                RasterPixelToColor(layout, RasterReadPixel(layout, row + x * layout.bytesPerPixel));
        }
    }
    texture->texels = work->data();
    // Rows are packed at this texture's width, whatever size the buffer has grown to: a 64 by 64
    // texture uses the first 4096 entries even after a larger one.
    texture->pitch = texture->width;
    return DD_OK;
}

// Copies the vertex out because the caller's array need not be aligned for RasterVertex. There is
// no bounds check here; DrawStrip keeps index below the vertex count.
RasterVertex StripVertex(const unsigned char* vertices, DWORD index) {
    RasterVertex vertex;
    std::memcpy(&vertex, vertices + static_cast<size_t>(index) * sizeof vertex, sizeof vertex);
    return vertex;
}

// Twice the signed screen area of the triangle; with y growing downwards it is positive when
// the vertices run clockwise as the viewer sees them.
double ScreenArea(const RasterVertex& a, const RasterVertex& b, const RasterVertex& c) {
    // For (0,0), (10,0), (0,10) this gives 10 * 10 - 0 * 0 = 100, a clockwise triangle of area 50.
    // The casts make the subtractions run in double.
    return (static_cast<double>(b.x) - a.x) * (static_cast<double>(c.y) - a.y) -
           (static_cast<double>(c.x) - a.x) * (static_cast<double>(b.y) - a.y);
}

// A zero area is never culled here, and neither is a NaN one, since both comparisons fail; the
// rasteriser rejects such triangles itself. Any mode other than the two named keeps everything.
bool Culled(DWORD cullMode, double area) {
    switch (cullMode) {
        case D3DCULL_CW:
            return area > 0;
        case D3DCULL_CCW:
            return area < 0;
        default:
            return false;
    }
}

// Transformed vertices map the texture affinely over a triangle, so the texels that one pixel
// step crosses are the same all over it and one filter serves the whole triangle: the
// minification filter when a step in x or in y crosses more than one texel, else the
// magnification filter.
bool Minified(const RasterVertex& a, const RasterVertex& b, const RasterVertex& c,
              const RasterTexture& texture) {
    const double x1 = static_cast<double>(b.x) - a.x;
    const double y1 = static_cast<double>(b.y) - a.y;
    const double x2 = static_cast<double>(c.x) - a.x;
    const double y2 = static_cast<double>(c.y) - a.y;
    const double determinant = x1 * y2 - x2 * y1;
    // Without a determinant the steps below cannot be divided out, so a degenerate triangle counts
    // as not minified.
    if (determinant == 0) {
        return false;
    }
    const double u1 = (static_cast<double>(b.tu) - a.tu) * texture.width;
    const double u2 = (static_cast<double>(c.tu) - a.tu) * texture.width;
    const double v1 = (static_cast<double>(b.tv) - a.tv) * texture.height;
    const double v2 = (static_cast<double>(c.tv) - a.tv) * texture.height;
    // Solves the two edge equations for the change in texel position per pixel in x and in y. With
    // 64 texels across 32 pixels uStepX is 2; across 128 pixels it is 0.5.
    const double uStepX = (u1 * y2 - u2 * y1) / determinant;
    const double vStepX = (v1 * y2 - v2 * y1) / determinant;
    const double uStepY = (u2 * x1 - u1 * x2) / determinant;
    const double vStepY = (v2 * x1 - v1 * x2) / determinant;
    // Squared lengths are compared, which spares the square roots. A texture drawn at exactly one
    // texel per pixel gives 1.0 and so takes the magnification filter.
    return std::max(uStepX * uStepX + vStepX * vStepX, uStepY * uStepY + vStepY * vStepY) > 1.0;
}

class SoftwareDirect3D;

// Reference counted, starting with the creator's one reference. The destructor is private, so the
// object ends through Release and must live on the heap.
class SoftwareDevice final : public IDirect3DDevice7 {
  public:
    SoftwareDevice(SoftwareDirect3D* direct3d, IDirectDrawSurface7* target,
                   const DDSURFACEDESC2& description);

    HRESULT QueryInterface(REFIID, void** object) override {
        if (object != nullptr) {
            *object = nullptr;
        }
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override;

    // Reports the whole target at the size it had when the device was created. Drawing does not
    // use these numbers; it takes the size from each lock.
    HRESULT GetViewport(D3DVIEWPORT7* viewport) override {
        if (viewport == nullptr) {
            return DDERR_INVALIDPARAMS;
        }
        *viewport = {0, 0, width_, height_, 0.0f, 1.0f};
        return D3D_OK;
    }

    // Scenes do not nest: a second call fails and leaves the first scene open. The flag gates
    // DrawPrimitive, which finishes its work before returning, so EndScene has nothing to flush.
    HRESULT BeginScene() override {
        if (inScene_) {
            return D3DERR_SCENE_IN_SCENE;
        }
        inScene_ = true;
        return D3D_OK;
    }

    HRESULT EndScene() override {
        if (!inScene_) {
            return D3DERR_SCENE_NOT_IN_SCENE;
        }
        inScene_ = false;
        return D3D_OK;
    }

    // States not listed are accepted and dropped, so the caller gets D3D_OK for them too. Blend
    // factors are stored unchecked and interpreted by the rasteriser.
    HRESULT SetRenderState(DWORD state, DWORD value) override {
        switch (state) {
            case D3DRENDERSTATE_ALPHABLENDENABLE:
                rasterState_.alphaBlend = value != 0;
                break;
            case D3DRENDERSTATE_SRCBLEND:
                rasterState_.sourceBlend = value;
                break;
            case D3DRENDERSTATE_DESTBLEND:
                rasterState_.destinationBlend = value;
                break;
            // Keying needs both this state and a source colour key on the bound texture; either
            // one alone leaves all texels drawn.
            case D3DRENDERSTATE_COLORKEYENABLE:
                rasterState_.colorKey = value != 0;
                break;
            case D3DRENDERSTATE_CULLMODE:
                cullMode_ = value;
                break;
            default:
                break;
        }
        return D3D_OK;
    }

    HRESULT SetTextureStageState(DWORD stage, DWORD type, DWORD value) override {
        if (stage >= kStages) {
            return DDERR_INVALIDPARAMS;
        }
        // Stages 1 to 7 are accepted without effect, and 8 or above is refused.
        if (stage != 0) {
            return D3D_OK;
        }
        switch (type) {
            case D3DTSS_MAGFILTER:
                // Every filter other than point counts as linear, including the cubic and
                // anisotropic ones.
                magnifyLinear_ = value != D3DTFG_POINT;
                break;
            case D3DTSS_MINFILTER:
                minifyLinear_ = value != D3DTFN_POINT;
                break;
            case D3DTSS_COLOROP:
                rasterState_.colorOperation = value;
                break;
            case D3DTSS_ALPHAOP:
                rasterState_.alphaOperation = value;
                break;
            default:
                break;
        }
        return D3D_OK;
    }

    HRESULT SetTexture(DWORD stage, IDirectDrawSurface7* texture) override {
        if (stage != 0) {
            // Clearing an unused stage succeeds, but binding a texture there is refused, since it
            // would not be drawn.
            return stage < kStages && texture == nullptr ? D3D_OK : DDERR_INVALIDPARAMS;
        }
        // The new texture is referenced before the old one is released. If the same texture is
        // bound again and the device holds its last reference, the other order would destroy it in
        // between.
        if (texture != nullptr) {
            texture->AddRef();
        }
        if (texture_ != nullptr) {
            texture_->Release();
        }
        texture_ = texture;
        return D3D_OK;
    }

    HRESULT DrawPrimitive(DWORD primitiveType, DWORD vertexFormat, void* vertices,
                          DWORD vertexCount, DWORD flags) override;

  private:
    ~SoftwareDevice() override;

    void DrawStrip(const RasterTarget& target, const RasterTexture* texture, const void* vertices,
                   DWORD count);

    static constexpr DWORD kStages = 8;

    ULONG references_ = 1;
    SoftwareDirect3D* direct3d_;
    IDirectDrawSurface7* target_;
    // Null means untextured drawing; otherwise the device owns one reference.
    IDirectDrawSurface7* texture_ = nullptr;
    DWORD width_;
    DWORD height_;
    bool inScene_ = false;
    // The states a new device starts with: no blending, no key, point sampling both ways,
    // modulate, counter-clockwise triangles culled.
    RasterState rasterState_ = {
        false, false, false, D3DBLEND_ONE, D3DBLEND_ZERO, D3DTOP_MODULATE, D3DTOP_SELECTARG1};
    // The filters are kept apart from rasterState_, because DrawStrip picks one per triangle and
    // sets the linear member in a copy.
    bool magnifyLinear_ = false;
    bool minifyLinear_ = false;
    DWORD cullMode_ = D3DCULL_CCW;
    // Holds converted texels during a draw and is reused by the next one, which saves an
    // allocation per strip.
    std::vector<uint32_t> textureWork_;
};

// Stays alive while any device it created does, since each device references it. The owner may be
// null, in which case no reference is taken or released.
class SoftwareDirect3D final : public IDirect3D7 {
  public:
    explicit SoftwareDirect3D(IDirectDraw7* owner) : owner_(owner) {
        if (owner_ != nullptr) {
            owner_->AddRef();
        }
    }

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (iid == IID_IDirect3D7) {
            AddRef();
            *object = static_cast<IDirect3D7*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++references_; }
    ULONG Release() override {
        // The count is kept in a local because the member no longer exists after the delete.
        const ULONG left = --references_;
        if (left == 0) {
            delete this;
        }
        return left;
    }

    HRESULT CreateDevice(REFCLSID deviceType, IDirectDrawSurface7* target,
                         IDirect3DDevice7** device) override {
        if (device == nullptr) {
            return DDERR_INVALIDPARAMS;
        }
        *device = nullptr;
        // Programs that ask for the hardware device get this one; other device types are refused.
        if (!(deviceType == IID_IDirect3DHALDevice)) {
            return E_NOINTERFACE;
        }
        if (target == nullptr) {
            return DDERR_INVALIDPARAMS;
        }
        DDSURFACEDESC2 description = EmptyDescription();
        HRESULT result = target->GetSurfaceDesc(&description);
        if (result != DD_OK) {
            return result;
        }
        if ((description.dwFlags & DDSD_PIXELFORMAT) == 0) {
            // Some surfaces tell their pixel format only when locked.
            DDSURFACEDESC2 locked = EmptyDescription();
            result = target->Lock(nullptr, &locked, DDLOCK_WAIT, nullptr);
            if (result != DD_OK) {
                return result;
            }
            // The lock served only to read the description, so it ends at once.
            target->Unlock(nullptr);
            description.ddpfPixelFormat = locked.ddpfPixelFormat;
        }
        // The layout itself is thrown away. Testing it here makes an unsupported format fail at
        // creation; DrawPrimitive derives the layout again from each lock.
        RasterPixelLayout layout;
        if (!RasterPixelLayoutFrom(description.ddpfPixelFormat, &layout) ||
            description.dwWidth == 0 || description.dwHeight == 0) {
            return DDERR_UNSUPPORTED;
        }
        *device = new SoftwareDevice(this, target, description);
        return D3D_OK;
    }

  private:
    ~SoftwareDirect3D() override {
        if (owner_ != nullptr) {
            owner_->Release();
        }
    }

    ULONG references_ = 1;
    IDirectDraw7* owner_;
};

SoftwareDevice::SoftwareDevice(SoftwareDirect3D* direct3d, IDirectDrawSurface7* target,
                               const DDSURFACEDESC2& description)
    : direct3d_(direct3d),
      target_(target),
      width_(description.dwWidth),
      height_(description.dwHeight) {
    direct3d_->AddRef();
    target_->AddRef();
}

SoftwareDevice::~SoftwareDevice() {
    if (texture_ != nullptr) {
        texture_->Release();
    }
    // The surfaces are released before direct3d_, whose release may destroy the root object and
    // drop its reference to the DirectDraw owner.
    target_->Release();
    direct3d_->Release();
}

ULONG SoftwareDevice::Release() {
    const ULONG left = --references_;
    if (left == 0) {
        delete this;
    }
    return left;
}

HRESULT SoftwareDevice::DrawPrimitive(DWORD primitiveType, DWORD vertexFormat, void* vertices,
                                      DWORD vertexCount, DWORD) {
    if (!inScene_) {
        return D3DERR_SCENE_NOT_IN_SCENE;
    }
    // At least three vertices are needed, also because DrawStrip computes count - 2 unsigned and
    // always examines triangle 0.
    if (primitiveType != D3DPT_TRIANGLESTRIP || vertexFormat != kRasterVertexFormat ||
        vertices == nullptr || vertexCount < 3) {
        return DDERR_INVALIDPARAMS;
    }

    // The texture is locked once for the whole strip.
    RasterTexture texture{};
    if (texture_ != nullptr) {
        DDCOLORKEY key{};
        // A failing GetColorKey means the texture has no key and is not an error. Of the key's
        // range only the low value is used.
        const bool keyed = texture_->GetColorKey(DDCKEY_SRCBLT, &key) == DD_OK;
        DDSURFACEDESC2 locked = EmptyDescription();
        HRESULT result = texture_->Lock(nullptr, &locked, DDLOCK_WAIT, nullptr);
        if (result != DD_OK) {
            return result;
        }
        result = CompleteDescription(texture_, &locked);
        if (result == DD_OK) {
            result =
                PrepareTexture(locked, keyed, key.dwColorSpaceLowValue, &textureWork_, &texture);
        }
        // The target is not locked yet, so this early return has just the texture to unlock.
        if (result != DD_OK) {
            texture_->Unlock(nullptr);
            return result;
        }
    }

    DDSURFACEDESC2 locked = EmptyDescription();
    HRESULT result = target_->Lock(nullptr, &locked, DDLOCK_WAIT, nullptr);
    // From here on failures fall through instead of returning, so that each surface locked so far
    // is unlocked exactly once.
    if (result == DD_OK) {
        result = CompleteDescription(target_, &locked);
        RasterTarget target{static_cast<uint8_t*>(locked.lpSurface),
                            locked.lPitch,
                            static_cast<int32_t>(locked.dwWidth),
                            static_cast<int32_t>(locked.dwHeight),
                            {}};
        // The layout is filled in by this test, so the target is complete only when the whole
        // condition is false.
        if (result == DD_OK && (locked.lpSurface == nullptr ||
                                !RasterPixelLayoutFrom(locked.ddpfPixelFormat, &target.layout))) {
            result = DDERR_INVALIDPARAMS;
        }
        if (result == DD_OK) {
            DrawStrip(target, texture_ != nullptr ? &texture : nullptr, vertices, vertexCount);
        }
        target_->Unlock(nullptr);
    }
    if (texture_ != nullptr) {
        texture_->Unlock(nullptr);
    }
    return result;
}

// Each triangle is culled or given its filter on its own; runs of triangles that agree go to the
// rasteriser together, so a quad whose two triangles agree is still drawn as one.
void SoftwareDevice::DrawStrip(const RasterTarget& target, const RasterTexture* texture,
                               const void* vertices, DWORD count) {
    enum class Fate { kCulled, kPoint, kLinear };
    const auto* bytes = static_cast<const unsigned char*>(vertices);
    const auto fateOf = [&](DWORD triangle) {
        const RasterVertex a = StripVertex(bytes, triangle);
        const RasterVertex b = StripVertex(bytes, triangle + 1);
        const RasterVertex c = StripVertex(bytes, triangle + 2);
        // Every second triangle of a strip runs backwards, so all keep the first one's winding.
        const double area = ScreenArea(a, b, c);
        // For the quad (0,0), (10,0), (0,10), (10,10) the areas are 100 and -100; negating the
        // second gives both triangles the same sign and the same fate.
        if (Culled(cullMode_, triangle % 2 == 0 ? area : -area)) {
            return Fate::kCulled;
        }
        // Without a texture Minified is not asked and the magnification setting applies to all
        // triangles, so filters never split an untextured strip.
        const bool linear =
            texture != nullptr && Minified(a, b, c, *texture) ? minifyLinear_ : magnifyLinear_;
        return linear ? Fate::kLinear : Fate::kPoint;
    };
    const auto draw = [&](DWORD first, DWORD end, Fate fate) {
        if (fate == Fate::kCulled) {
            return;
        }
        RasterState state = rasterState_;
        state.linear = fate == Fate::kLinear;
        // Triangles first up to but not including end need two more vertices than their number: 2
        // to 5 is three triangles from five vertices, starting at vertex 2. A run may start on an
        // odd triangle, which reverses its winding, but the rasteriser draws either winding.
        RasterDrawTriangleStrip(target, texture, state,
                                bytes + static_cast<size_t>(first) * sizeof(RasterVertex),
                                end - first + 2);
    };
    const DWORD triangles = count - 2;
    DWORD first = 0;
    Fate fate = fateOf(0);
    for (DWORD triangle = 1; triangle < triangles; ++triangle) {
        const Fate next = fateOf(triangle);
        // A change of fate closes the run. With fates point, point, linear, linear, triangles 0
        // and 1 are drawn here and 2 and 3 after the loop, each pair as four vertices, which the
        // rasteriser can draw as one quad.
        if (next != fate) {
            draw(first, triangle, fate);
            first = triangle;
            fate = next;
        }
    }
    // The last run is still open when the loop ends; for a single triangle this is the only draw.
    draw(first, triangles, fate);
}

}  // namespace

// The object holds a reference to owner until its last Release.
HRESULT Direct3DCreateSoftware(IDirectDraw7* owner, IDirect3D7** direct3d) {
    // On success the caller receives the object's first reference and must release it.
    if (direct3d == nullptr) {
        return DDERR_INVALIDPARAMS;
    }
    *direct3d = new SoftwareDirect3D(owner);
    return D3D_OK;
}
