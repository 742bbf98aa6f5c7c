// The DirectDraw stand-in's surfaces: pixels in plain memory with the display's pixel formats,
// locks, blits with colour keys, the flip that presents through the host with the gamma ramp
// applied, and loss that follows the window's focus. Private to the stand-in: ddraw.cpp creates
// them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ddraw/ddraw.h"
#include "platform/ddraw/presentation.h"
#include "platform/host/host.h"
#include "platform/win32/com.h"

namespace ddraw {

constexpr DWORD kLargestMode = 4096;
constexpr DWORD kLargestSurface = 16384;
constexpr LONG kRowAlignment = 16;
constexpr DWORD kDesktopDepth = 32;

class Surface;

// What a DirectDraw object and its surfaces share. Surfaces hold it too, so the object and its
// surfaces may be released in any order.
struct DisplayState {
    bool exclusive = false;
    bool modeSet = false;
    DWORD width = 0;
    DWORD height = 0;
    DWORD bitsPerPixel = 0;
    DWORD refreshRate = 0;
    DDGAMMARAMP ramp{};
    GammaTables tables{};
    ScaleScratch scratch;
    std::vector<Surface*> surfaces;
};

// ---- Pixel formats and pixel memory (surface_memory.cpp) ------------------------------------

DDPIXELFORMAT PixelFormatOfDepth(DWORD bitsPerPixel);
bool DepthSupported(DWORD bitsPerPixel);
// A pixel format asked for at creation: 8-bit palette or 16/24/32-bit RGB. RGB without masks
// gets the display's layout of that depth.
bool PixelFormatAccept(const DDPIXELFORMAT& asked, DDPIXELFORMAT* format);

// Surfaces of a megabyte and more get a mapping of their own in whole 2 MB pages that the kernel
// may back with huge pages: a screen then costs a few page faults instead of hundreds when it is
// first touched, and the frame's copies miss the TLB less. Smaller ones come from calloc.
struct FreeMemory {
    // Bytes of an own mapping; 0 for memory from calloc.
    size_t mapped = 0;
    void operator()(uint8_t* block) const;
};
using PixelMemory = std::unique_ptr<uint8_t, FreeMemory>;
// Zeroed either way, every row aligned to kRowAlignment bytes with the pitch.
PixelMemory PixelMemoryAllocate(size_t bytes);

// Clips a rectangle to width x height; false when nothing is left.
bool RectangleClip(const RECT& area, DWORD width, DWORD height, RECT* clipped);

// ---- The surface (surface.cpp) ----------------------------------------------------------------

class Surface final : public ComObject<IDirectDrawSurface7, IDirectDrawGammaControl> {
  public:
    Surface(std::shared_ptr<DisplayState> display, DWORD width, DWORD height, DWORD caps,
            const DDPIXELFORMAT& format, PixelMemory memory, LONG pitch);

    static HRESULT Create(const std::shared_ptr<DisplayState>& display, DWORD width, DWORD height,
                          DWORD caps, const DDPIXELFORMAT& format, Surface** surface);

    // The back buffer belongs to the primary: the primary holds one reference to it.
    void AttachBackBuffer(Surface* backBuffer) { backBuffer_ = backBuffer; }

    // A restored surface's pixels are undefined: the next present shows all of them.
    void MarkRestored() {
        restoredLossCount_ = host::FocusLossCount();
        frontIntact_ = false;
    }

    // ---- IUnknown --------------------------------------------------------------------------

    HRESULT QueryInterface(REFIID iid, void** object) override;

    // ---- IDirectDrawSurface7 ---------------------------------------------------------------

    HRESULT GetAttachedSurface(DDSCAPS2* caps, IDirectDrawSurface7** surface) override;

    HRESULT Lock(RECT* area, DDSURFACEDESC2* description, DWORD, HANDLE) override;

    HRESULT Unlock(RECT*) override;

    HRESULT Flip(IDirectDrawSurface7* target, DWORD flags) override;

    HRESULT Blt(RECT* destinationArea, IDirectDrawSurface7*, RECT*, DWORD flags,
                DDBLTFX* effects) override;

    HRESULT BltFast(DWORD x, DWORD y, IDirectDrawSurface7* source, RECT* sourceArea,
                    DWORD transfer) override;

    HRESULT SetColorKey(DWORD flags, DDCOLORKEY* key) override;

    HRESULT GetColorKey(DWORD flags, DDCOLORKEY* key) override;

    HRESULT GetDC(HDC* dc) override;

    HRESULT ReleaseDC(HDC dc) override;

    HRESULT GetSurfaceDesc(DDSURFACEDESC2* description) override;

    HRESULT IsLost() override { return Lost() ? DDERR_SURFACELOST : DD_OK; }

    HRESULT Restore() override;

    // ---- IDirectDrawGammaControl -----------------------------------------------------------

    HRESULT GetGammaRamp(DWORD, DDGAMMARAMP* ramp) override;

    HRESULT SetGammaRamp(DWORD, DDGAMMARAMP* ramp) override;

  private:
    ~Surface() override;

    bool IsPrimary() const { return (caps_ & DDSCAPS_PRIMARYSURFACE) != 0; }

    // Lost once the window has lost focus since this surface was made or last restored.
    bool Lost() const { return host::FocusLossCount() != restoredLossCount_; }

    uint8_t* PixelAddress(LONG x, LONG y) const;

    void Describe(DDSURFACEDESC2* description, void* first) const;

    // The first row is filled pixel by pixel, the others are copies of it.
    void Fill(const RECT& area, DWORD color);

    DWORD ColorKeyMask() const;

    // Compared on the colour bits only: the unused byte of a 32-bit pixel may hold anything.
    bool KeyMatches(DWORD pixel) const;

    template <typename Pixel>
    void CopyKeyedRow(const uint8_t* in, uint8_t* out, DWORD columns) const;

    void CopyKeyedRow24(const uint8_t* in, uint8_t* out, DWORD columns) const;

    // Rows run bottom-up when the source is this surface and the copy moves downwards, so an
    // overlapping copy never reads a row it has already written.
    void Copy(const Surface& from, LONG sourceX, LONG sourceY, DWORD x, DWORD y, DWORD columns,
              DWORD rows, bool keyed);

    // previousSource: the picture of the previous present, or null where it is not known.
    void Present(bool waitVerticalBlank, const uint8_t* previousSource);

    std::shared_ptr<DisplayState> display_;
    DWORD width_;
    DWORD height_;
    DWORD caps_;
    DDPIXELFORMAT format_;
    DWORD bytesPerPixel_;
    LONG pitch_;
    PixelMemory memory_;
    uint32_t restoredLossCount_;
    Surface* backBuffer_ = nullptr;
    bool locked_ = false;
    // The primary's memory still holds what the last present showed: no lock, device context,
    // blit or restore has touched it since. Its successor compares against it.
    bool frontIntact_ = false;
    bool hasColorKey_ = false;
    DDCOLORKEY colorKey_{};
    bool deviceContextOut_ = false;
    DeviceContext deviceContext_{};
};

}  // namespace ddraw
