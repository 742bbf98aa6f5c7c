// The software DirectDraw 7: a display mode record, the cooperative level, and the creation of
// surfaces (surface.cpp), the primary with its back buffer as one flip chain.
#include <algorithm>
#include <memory>

#include "platform/ddraw/ddraw.h"
#include "platform/ddraw/surface.h"

namespace ddraw {

namespace {

// One DisplayState record holds the exclusive flag, the mode and the gamma data, and it is also
// passed to each surface created here. The calls build on each other: SetDisplayMode needs the
// exclusive level, a primary needs a mode, and a flipping primary needs both.
class DirectDraw final : public ComObject<IDirectDraw7> {
  public:
    DirectDraw() : display_(std::make_shared<DisplayState>()) {
        for (int i = 0; i < 256; ++i) {
            // Multiplying by 257 spreads an 8-bit level over the full 16 bits: 0 stays 0, 128
            // becomes 32896 and 255 becomes 65535, so the starting ramp is a straight line.
            const WORD level = static_cast<WORD>(257 * i);
            display_->ramp.red[i] = level;
            display_->ramp.green[i] = level;
            display_->ramp.blue[i] = level;
        }
        // The tables are derived from the ramp, so this has to follow the loop.
        GammaTablesBuild(display_->ramp, &display_->tables);
    }

    // ---- IUnknown --------------------------------------------------------------------------

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        if (iid == IID_IDirectDraw7) {
            // The caller receives a counted reference and must match it with a Release.
            AddRef();
            *object = static_cast<IDirectDraw7*>(this);
            return S_OK;
        }
        if (iid == IID_IDirect3D7) {
            return Direct3DCreateSoftware(this, reinterpret_cast<IDirect3D7**>(object));
        }
        return E_NOINTERFACE;
    }

    // ---- IDirectDraw7 ----------------------------------------------------------------------

    HRESULT SetCooperativeLevel(HWND, DWORD flags) override {
        constexpr DWORD kExclusive = DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN;
        const bool normal = (flags & DDSCL_NORMAL) != 0;
        const DWORD exclusiveBits = flags & kExclusive;
        // DDSCL_NORMAL alone gives up the exclusive level but leaves a mode already set in place.
        // Full screen takes both bits, 0x11; 0x10 alone, or 0x19 with DDSCL_NORMAL mixed in, is
        // refused below.
        if (normal && exclusiveBits == 0) {
            display_->exclusive = false;
            return DD_OK;
        }
        if (normal || exclusiveBits != kExclusive)
            return DDERR_INVALIDPARAMS;
        // When the window cannot be made, the exclusive flag keeps its former value.
        if (!host::WindowCreate())
            return DDERR_GENERIC;
        display_->exclusive = true;
        return DD_OK;
    }

    HRESULT SetDisplayMode(DWORD width, DWORD height, DWORD bitsPerPixel, DWORD refreshRate,
                           DWORD) override {
        if (!display_->exclusive)
            return DDERR_NOEXCLUSIVEMODE;
        if (!DepthSupported(bitsPerPixel) || width == 0 || height == 0 || width > kLargestMode ||
            height > kLargestMode) {
            return DDERR_INVALIDMODE;
        }
        // A display that cannot show pictures (an 8-bit desktop, say) has no modes to offer.
        if (!host::PresentOpen())
            return DDERR_UNSUPPORTED;
        // The record changes only after each check has passed, so a refused mode leaves the former
        // one intact. CreatePrimary and DisplayPixelFormat read these values later.
        display_->modeSet = true;
        display_->width = width;
        display_->height = height;
        display_->bitsPerPixel = bitsPerPixel;
        display_->refreshRate = refreshRate;
        return DD_OK;
    }

    HRESULT RestoreDisplayMode() override {
        // Only the flag falls. Until the next SetDisplayMode a primary is refused, and other
        // surfaces take the desktop depth as their default.
        display_->modeSet = false;
        return DD_OK;
    }

    HRESULT CreateSurface(DDSURFACEDESC2* description, IDirectDrawSurface7** surface,
                          IUnknown* outer) override {
        if (surface == nullptr)
            return DDERR_INVALIDPARAMS;
        *surface = nullptr;
        if (description == nullptr || outer != nullptr)
            return DDERR_INVALIDPARAMS;
        // ddsCaps counts only when DDSD_CAPS announces it; otherwise the request is treated as one
        // for a plain off-screen surface.
        const DWORD caps =
            (description->dwFlags & DDSD_CAPS) != 0 ? description->ddsCaps.dwCaps : 0;
        // Handled before the size checks because a primary takes its size from the mode and
        // ignores the width and height in the description.
        if ((caps & DDSCAPS_PRIMARYSURFACE) != 0)
            return CreatePrimary(*description, caps, surface);
        if ((caps & DDSCAPS_FLIP) != 0)
            return DDERR_UNSUPPORTED;

        constexpr DWORD kSized = DDSD_WIDTH | DDSD_HEIGHT;
        if ((description->dwFlags & kSized) != kSized)
            return DDERR_INVALIDPARAMS;
        const DWORD width = description->dwWidth;
        const DWORD height = description->dwHeight;
        if (width == 0 || height == 0 || width > kLargestSurface || height > kLargestSurface) {
            return DDERR_INVALIDPARAMS;
        }
        // Without DDSD_PIXELFORMAT the surface takes the display's format, so copies between the
        // two need no conversion of pixels.
        DDPIXELFORMAT format = DisplayPixelFormat();
        if ((description->dwFlags & DDSD_PIXELFORMAT) != 0 &&
            !PixelFormatAccept(description->ddpfPixelFormat, &format)) {
            return DDERR_INVALIDPARAMS;
        }
        DWORD kind = caps;
        // Defaults are filled in where the caller left a choice open: caps of 0 become 0x4040,
        // off-screen plain in video memory, while a texture in system memory, 0x1800, stays as it
        // is.
        if ((kind & (DDSCAPS_OFFSCREENPLAIN | DDSCAPS_TEXTURE)) == 0) {
            kind |= DDSCAPS_OFFSCREENPLAIN;
        }
        if ((kind & DDSCAPS_SYSTEMMEMORY) == 0)
            kind |= DDSCAPS_VIDEOMEMORY;
        Surface* created = nullptr;
        const HRESULT result = Surface::Create(display_, width, height, kind, format, &created);
        *surface = created;
        return result;
    }

    HRESULT GetMonitorFrequency(DWORD* frequency) override {
        if (frequency == nullptr)
            return DDERR_INVALIDPARAMS;
        // The rate comes from the host, not from the refreshRate recorded by SetDisplayMode. A
        // rate of 0 or less yields a frequency of 0 together with DDERR_UNSUPPORTED.
        const int rate = host::RefreshRate();
        *frequency = rate > 0 ? static_cast<DWORD>(rate) : 0;
        return rate > 0 ? DD_OK : DDERR_UNSUPPORTED;
    }

    HRESULT RestoreAllSurfaces() override {
        // Without the focus nothing is marked, so the caller can simply try again later.
        if (!host::WindowFocused())
            return DDERR_NOEXCLUSIVEMODE;
        for (Surface* surface : display_->surfaces)
            surface->MarkRestored();
        return DD_OK;
    }

  private:
    // Private, so outside code can neither delete the object directly nor place it on the stack.
    ~DirectDraw() override = default;

    DDPIXELFORMAT DisplayPixelFormat() const {
        return PixelFormatOfDepth(display_->modeSet ? display_->bitsPerPixel : kDesktopDepth);
    }

    // The primary takes the mode's size and format; with DDSCAPS_FLIP it comes with one back
    // buffer that it owns.
    HRESULT CreatePrimary(const DDSURFACEDESC2& description, DWORD caps,
                          IDirectDrawSurface7** surface) {
        const bool flipping = (caps & DDSCAPS_FLIP) != 0;
        // A primary without a flip chain needs just the mode; the exclusive level is asked for
        // only when flipping.
        if (!display_->modeSet || (flipping && !display_->exclusive)) {
            return DDERR_NOEXCLUSIVEMODE;
        }
        if (flipping) {
            // A flip chain needs DDSCAPS_COMPLEX and a stated count of exactly 1: a count of 0 is
            // an invalid request, 2 or more an unsupported one.
            if ((caps & DDSCAPS_COMPLEX) == 0 ||
                (description.dwFlags & DDSD_BACKBUFFERCOUNT) == 0 ||
                description.dwBackBufferCount == 0) {
                return DDERR_INVALIDPARAMS;
            }
            if (description.dwBackBufferCount > 1)
                return DDERR_UNSUPPORTED;
        }
        const DDPIXELFORMAT format = DisplayPixelFormat();
        const DWORD primaryCaps =
            caps | DDSCAPS_FRONTBUFFER | DDSCAPS_3DDEVICE | DDSCAPS_VIDEOMEMORY;
        Surface* primary = nullptr;
        HRESULT result = Surface::Create(display_, display_->width, display_->height, primaryCaps,
                                         format, &primary);
        if (result != DD_OK)
            return result;
        if (flipping) {
            const DWORD backCaps = DDSCAPS_BACKBUFFER | DDSCAPS_FLIP | DDSCAPS_COMPLEX |
                                   DDSCAPS_3DDEVICE | DDSCAPS_VIDEOMEMORY;
            Surface* backBuffer = nullptr;
            result = Surface::Create(display_, display_->width, display_->height, backCaps, format,
                                     &backBuffer);
            if (result != DD_OK) {
                // The primary has not reached the caller yet, so it must be released here or it
                // would leak; the caller's pointer is still null.
                primary->Release();
                return result;
            }
            // The back buffer's reference goes to the primary, hence no Release here.
            primary->AttachBackBuffer(backBuffer);
        }
        *surface = primary;
        return DD_OK;
    }

    // Shared ownership lets the record outlive this object for as long as another holder remains.
    std::shared_ptr<DisplayState> display_;
};

}  // namespace

}  // namespace ddraw

HRESULT DirectDrawCreateEx(GUID*, void** object, REFIID iid, IUnknown* outer) {
    if (object == nullptr)
        return DDERR_INVALIDPARAMS;
    *object = nullptr;
    // Aggregation is not offered, and the driver GUID is ignored. The caller's pointer is already
    // null on each failing path.
    if (!(iid == IID_IDirectDraw7) || outer != nullptr)
        return DDERR_INVALIDPARAMS;
    if (!host::DisplayAvailable())
        return DDERR_GENERIC;
    *object = static_cast<IDirectDraw7*>(new ddraw::DirectDraw());
    return DD_OK;
}
