// The software DirectDraw 7: a display mode record, surfaces in plain memory, a flip chain that
// presents through the host with the gamma ramp applied, and surface loss that follows the
// window's focus.
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/ddraw/ddraw.h"
#include "platform/ddraw/presentation.h"
#include "platform/sdl/host.h"
#include "platform/win32/com.h"

namespace ddraw {

namespace {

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

DDPIXELFORMAT PixelFormatOfDepth(DWORD bitsPerPixel) {
    DDPIXELFORMAT format{};
    format.dwSize = sizeof(DDPIXELFORMAT);
    format.dwRGBBitCount = bitsPerPixel;
    switch (bitsPerPixel) {
        case 8:
            format.dwFlags = DDPF_PALETTEINDEXED8 | DDPF_RGB;
            break;
        case 16:
            format.dwFlags = DDPF_RGB;
            format.dwRBitMask = 0xF800;
            format.dwGBitMask = 0x07E0;
            format.dwBBitMask = 0x001F;
            break;
        default:
            format.dwFlags = DDPF_RGB;
            format.dwRBitMask = 0x00FF0000;
            format.dwGBitMask = 0x0000FF00;
            format.dwBBitMask = 0x000000FF;
            break;
    }
    return format;
}

bool DepthSupported(DWORD bitsPerPixel) {
    return bitsPerPixel == 8 || bitsPerPixel == 16 || bitsPerPixel == 24 || bitsPerPixel == 32;
}

// A pixel format asked for at creation: 8-bit palette or 16/24/32-bit RGB. RGB without masks
// gets the display's layout of that depth.
bool PixelFormatAccept(const DDPIXELFORMAT& asked, DDPIXELFORMAT* format) {
    const DWORD depth = asked.dwRGBBitCount;
    if ((asked.dwFlags & DDPF_PALETTEINDEXED8) != 0) {
        if (depth != 8)
            return false;
        *format = PixelFormatOfDepth(8);
        return true;
    }
    if ((asked.dwFlags & DDPF_RGB) == 0 || depth == 8 || !DepthSupported(depth))
        return false;
    *format = PixelFormatOfDepth(depth);
    if ((asked.dwRBitMask | asked.dwGBitMask | asked.dwBBitMask) != 0) {
        format->dwRBitMask = asked.dwRBitMask;
        format->dwGBitMask = asked.dwGBitMask;
        format->dwBBitMask = asked.dwBBitMask;
        format->dwRGBAlphaBitMask = asked.dwRGBAlphaBitMask;
    }
    return true;
}

// Surfaces of a megabyte and more get a mapping of their own in whole 2 MB pages that the kernel
// may back with huge pages: a screen then costs a few page faults instead of hundreds when it is
// first touched, and the frame's copies miss the TLB less. Smaller ones come from calloc.
constexpr size_t kHugePage = size_t{1} << 21;
constexpr size_t kOwnMappingSize = size_t{1} << 20;

struct FreeMemory {
    // Bytes of an own mapping; 0 for memory from calloc.
    size_t mapped = 0;
    void operator()(uint8_t* block) const {
        if (mapped != 0)
            munmap(block, mapped);
        else
            std::free(block);
    }
};
using PixelMemory = std::unique_ptr<uint8_t, FreeMemory>;

// Zeroed either way; calloc leaves large blocks to fresh pages instead of clearing them, and
// its 16-byte alignment together with the pitch keeps every row aligned to 16 bytes.
PixelMemory PixelMemoryAllocate(size_t bytes) {
#if defined(MADV_HUGEPAGE)
    if (bytes >= kOwnMappingSize) {
        const size_t length = (bytes + kHugePage - 1) & ~(kHugePage - 1);
        // One huge page more than needed, then the ends trimmed so the block starts on a
        // huge page.
        void* mapping = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping != MAP_FAILED) {
            const auto start = reinterpret_cast<uintptr_t>(mapping);
            const uintptr_t block = (start + kHugePage - 1) & ~(kHugePage - 1);
            if (block > start)
                munmap(mapping, block - start);
            const uintptr_t end = start + length + kHugePage;
            if (end > block + length)
                munmap(reinterpret_cast<void*>(block + length), end - (block + length));
            madvise(reinterpret_cast<void*>(block), length, MADV_HUGEPAGE);
            return PixelMemory(reinterpret_cast<uint8_t*>(block), FreeMemory{length});
        }
    }
#endif
    if constexpr (alignof(std::max_align_t) >= kRowAlignment) {
        return PixelMemory(static_cast<uint8_t*>(std::calloc(bytes, 1)));
    } else {
        // WebAssembly's allocator promises only 8 bytes.
        const size_t rounded = (bytes + kRowAlignment - 1) & ~size_t{kRowAlignment - 1};
        auto* block = static_cast<uint8_t*>(std::aligned_alloc(kRowAlignment, rounded));
        if (block != nullptr)
            std::memset(block, 0, rounded);
        return PixelMemory(block);
    }
}

// Clips a rectangle to width x height; false when nothing is left.
bool RectangleClip(const RECT& area, DWORD width, DWORD height, RECT* clipped) {
    clipped->left = std::max<LONG>(area.left, 0);
    clipped->top = std::max<LONG>(area.top, 0);
    clipped->right = std::min<LONG>(area.right, static_cast<LONG>(width));
    clipped->bottom = std::min<LONG>(area.bottom, static_cast<LONG>(height));
    return clipped->left < clipped->right && clipped->top < clipped->bottom;
}

class Surface final : public ComObject<IDirectDrawSurface7, IDirectDrawGammaControl> {
  public:
    Surface(std::shared_ptr<DisplayState> display, DWORD width, DWORD height, DWORD caps,
            const DDPIXELFORMAT& format, PixelMemory memory, LONG pitch)
        : display_(std::move(display)),
          width_(width),
          height_(height),
          caps_(caps),
          format_(format),
          bytesPerPixel_(format.dwRGBBitCount / 8),
          pitch_(pitch),
          memory_(std::move(memory)),
          restoredLossCount_(host::FocusLossCount()) {
        display_->surfaces.push_back(this);
    }

    static HRESULT Create(const std::shared_ptr<DisplayState>& display, DWORD width, DWORD height,
                          DWORD caps, const DDPIXELFORMAT& format, Surface** surface) {
        const LONG rowBytes = static_cast<LONG>(width * (format.dwRGBBitCount / 8));
        const LONG pitch = (rowBytes + kRowAlignment - 1) & ~(kRowAlignment - 1);
        PixelMemory memory = PixelMemoryAllocate(static_cast<size_t>(pitch) * height);
        if (memory == nullptr)
            return DDERR_OUTOFMEMORY;
        *surface = new Surface(display, width, height, caps, format, std::move(memory), pitch);
        return DD_OK;
    }

    // The back buffer belongs to the primary: the primary holds one reference to it.
    void AttachBackBuffer(Surface* backBuffer) { backBuffer_ = backBuffer; }

    void MarkRestored() { restoredLossCount_ = host::FocusLossCount(); }

    // ---- IUnknown --------------------------------------------------------------------------

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        if (iid == IID_IDirectDrawSurface7) {
            *object = static_cast<IDirectDrawSurface7*>(this);
        } else if (iid == IID_IDirectDrawGammaControl && IsPrimary()) {
            *object = static_cast<IDirectDrawGammaControl*>(this);
        } else {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }

    // ---- IDirectDrawSurface7 ---------------------------------------------------------------

    HRESULT GetAttachedSurface(DDSCAPS2* caps, IDirectDrawSurface7** surface) override {
        if (caps == nullptr || surface == nullptr)
            return DDERR_INVALIDPARAMS;
        *surface = nullptr;
        if (backBuffer_ == nullptr || (caps->dwCaps & ~backBuffer_->caps_) != 0) {
            return DDERR_NOTFOUND;
        }
        backBuffer_->AddRef();
        *surface = backBuffer_;
        return DD_OK;
    }

    HRESULT Lock(RECT* area, DDSURFACEDESC2* description, DWORD, HANDLE) override {
        if (description == nullptr)
            return DDERR_INVALIDPARAMS;
        if (Lost())
            return DDERR_SURFACELOST;
        if (locked_)
            return DDERR_SURFACEBUSY;
        uint8_t* first = memory_.get();
        if (area != nullptr) {
            if (area->left < 0 || area->top < 0 || area->left >= area->right ||
                area->top >= area->bottom || area->right > static_cast<LONG>(width_) ||
                area->bottom > static_cast<LONG>(height_)) {
                return DDERR_INVALIDPARAMS;
            }
            first = PixelAddress(area->left, area->top);
        }
        locked_ = true;
        Describe(description, first);
        return DD_OK;
    }

    HRESULT Unlock(RECT*) override {
        if (!locked_ || deviceContextOut_)
            return DDERR_NOTLOCKED;
        locked_ = false;
        return DD_OK;
    }

    HRESULT Flip(IDirectDrawSurface7* target, DWORD flags) override {
        if (!IsPrimary() || backBuffer_ == nullptr)
            return DDERR_UNSUPPORTED;
        if (target != nullptr && target != static_cast<IDirectDrawSurface7*>(backBuffer_)) {
            return DDERR_INVALIDPARAMS;
        }
        if (Lost())
            return DDERR_SURFACELOST;
        if (locked_ || backBuffer_->locked_)
            return DDERR_SURFACEBUSY;
        // What the back buffer holds after a flip is undefined; exchanging the memory is the
        // cheapest way to honour that.
        std::swap(memory_, backBuffer_->memory_);
        Present((flags & DDFLIP_NOVSYNC) == 0);
        return DD_OK;
    }

    HRESULT Blt(RECT* destinationArea, IDirectDrawSurface7*, RECT*, DWORD flags,
                DDBLTFX* effects) override {
        if ((flags & DDBLT_COLORFILL) == 0)
            return DDERR_UNSUPPORTED;
        if (effects == nullptr)
            return DDERR_INVALIDPARAMS;
        if (Lost())
            return DDERR_SURFACELOST;
        if (locked_)
            return DDERR_SURFACEBUSY;
        RECT area{0, 0, static_cast<LONG>(width_), static_cast<LONG>(height_)};
        if (destinationArea != nullptr &&
            !RectangleClip(*destinationArea, width_, height_, &area)) {
            return DD_OK;
        }
        Fill(area, effects->dwFillColor);
        return DD_OK;
    }

    HRESULT BltFast(DWORD x, DWORD y, IDirectDrawSurface7* source, RECT* sourceArea,
                    DWORD transfer) override {
        auto* from = dynamic_cast<Surface*>(source);
        if (from == nullptr)
            return DDERR_INVALIDPARAMS;
        RECT area{0, 0, static_cast<LONG>(from->width_), static_cast<LONG>(from->height_)};
        if (sourceArea != nullptr) {
            area = *sourceArea;
            if (area.left < 0 || area.top < 0 || area.left > area.right || area.top > area.bottom ||
                area.right > static_cast<LONG>(from->width_) ||
                area.bottom > static_cast<LONG>(from->height_)) {
                return DDERR_INVALIDPARAMS;
            }
        }
        if (from->bytesPerPixel_ != bytesPerPixel_)
            return DDERR_UNSUPPORTED;
        if (Lost() || from->Lost())
            return DDERR_SURFACELOST;
        if (locked_ || from->locked_)
            return DDERR_SURFACEBUSY;
        // Whatever would land outside this surface is cut off.
        if (x >= width_ || y >= height_)
            return DD_OK;
        const DWORD columns = std::min(static_cast<DWORD>(area.right - area.left), width_ - x);
        const DWORD rows = std::min(static_cast<DWORD>(area.bottom - area.top), height_ - y);
        if (columns == 0 || rows == 0)
            return DD_OK;
        const bool keyed = (transfer & DDBLTFAST_SRCCOLORKEY) != 0 && from->hasColorKey_;
        Copy(*from, area.left, area.top, x, y, columns, rows, keyed);
        return DD_OK;
    }

    HRESULT SetColorKey(DWORD flags, DDCOLORKEY* key) override {
        if ((flags & DDCKEY_SRCBLT) == 0)
            return DDERR_UNSUPPORTED;
        if (key == nullptr) {
            hasColorKey_ = false;
            return DD_OK;
        }
        colorKey_ = *key;
        if ((flags & DDCKEY_COLORSPACE) == 0) {
            colorKey_.dwColorSpaceHighValue = colorKey_.dwColorSpaceLowValue;
        }
        hasColorKey_ = true;
        return DD_OK;
    }

    HRESULT GetColorKey(DWORD flags, DDCOLORKEY* key) override {
        if (key == nullptr)
            return DDERR_INVALIDPARAMS;
        if ((flags & DDCKEY_SRCBLT) == 0)
            return DDERR_UNSUPPORTED;
        if (!hasColorKey_)
            return DDERR_NOCOLORKEY;
        *key = colorKey_;
        return DD_OK;
    }

    HRESULT GetDC(HDC* dc) override {
        if (dc == nullptr)
            return DDERR_INVALIDPARAMS;
        *dc = nullptr;
        if (Lost())
            return DDERR_SURFACELOST;
        if (locked_)
            return DDERR_SURFACEBUSY;
        locked_ = true;
        deviceContextOut_ = true;
        deviceContext_ = DeviceContext{memory_.get(),
                                       pitch_,
                                       static_cast<int32_t>(width_),
                                       static_cast<int32_t>(height_),
                                       static_cast<int32_t>(format_.dwRGBBitCount),
                                       nullptr};
        *dc = &deviceContext_;
        return DD_OK;
    }

    HRESULT ReleaseDC(HDC dc) override {
        if (!deviceContextOut_)
            return DDERR_NOTLOCKED;
        if (dc != &deviceContext_)
            return DDERR_INVALIDPARAMS;
        deviceContextOut_ = false;
        locked_ = false;
        return DD_OK;
    }

    HRESULT GetSurfaceDesc(DDSURFACEDESC2* description) override {
        if (description == nullptr)
            return DDERR_INVALIDPARAMS;
        Describe(description, nullptr);
        return DD_OK;
    }

    HRESULT IsLost() override { return Lost() ? DDERR_SURFACELOST : DD_OK; }

    HRESULT Restore() override {
        if (!host::WindowFocused())
            return DDERR_NOEXCLUSIVEMODE;
        MarkRestored();
        if (backBuffer_ != nullptr)
            backBuffer_->MarkRestored();
        return DD_OK;
    }

    // ---- IDirectDrawGammaControl -----------------------------------------------------------

    HRESULT GetGammaRamp(DWORD, DDGAMMARAMP* ramp) override {
        if (ramp == nullptr)
            return DDERR_INVALIDPARAMS;
        *ramp = display_->ramp;
        return DD_OK;
    }

    HRESULT SetGammaRamp(DWORD, DDGAMMARAMP* ramp) override {
        if (ramp == nullptr)
            return DDERR_INVALIDPARAMS;
        // The demo sets its fade every frame; the tables change only when the ramp does.
        if (std::memcmp(&display_->ramp, ramp, sizeof(DDGAMMARAMP)) == 0)
            return DD_OK;
        display_->ramp = *ramp;
        GammaTablesBuild(display_->ramp, &display_->tables, display_->tables.rgba);
        return DD_OK;
    }

  private:
    ~Surface() override {
        auto& surfaces = display_->surfaces;
        surfaces.erase(std::remove(surfaces.begin(), surfaces.end(), this), surfaces.end());
        if (backBuffer_ != nullptr)
            backBuffer_->Release();
    }

    bool IsPrimary() const { return (caps_ & DDSCAPS_PRIMARYSURFACE) != 0; }

    // Lost once the window has lost focus since this surface was made or last restored.
    bool Lost() const { return host::FocusLossCount() != restoredLossCount_; }

    uint8_t* PixelAddress(LONG x, LONG y) const {
        return memory_.get() + static_cast<ptrdiff_t>(y) * pitch_ +
               static_cast<ptrdiff_t>(x) * bytesPerPixel_;
    }

    void Describe(DDSURFACEDESC2* description, void* first) const {
        const DWORD size = description->dwSize;
        *description = DDSURFACEDESC2{};
        description->dwSize = size;
        description->dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH | DDSD_PITCH | DDSD_PIXELFORMAT;
        description->dwWidth = width_;
        description->dwHeight = height_;
        description->lPitch = pitch_;
        description->ddpfPixelFormat = format_;
        description->ddsCaps.dwCaps = caps_;
        if (first != nullptr) {
            description->dwFlags |= DDSD_LPSURFACE;
            description->lpSurface = first;
        }
        if (IsPrimary() && backBuffer_ != nullptr) {
            description->dwFlags |= DDSD_BACKBUFFERCOUNT;
            description->dwBackBufferCount = 1;
        }
        if (hasColorKey_) {
            description->dwFlags |= DDSD_CKSRCBLT;
            description->ddckCKSrcBlt = colorKey_;
        }
    }

    // The first row is filled pixel by pixel, the others are copies of it.
    void Fill(const RECT& area, DWORD color) {
        const size_t columns = static_cast<size_t>(area.right - area.left);
        uint8_t* first = PixelAddress(area.left, area.top);
        switch (bytesPerPixel_) {
            case 1:
                std::memset(first, static_cast<int>(color & 0xFF), columns);
                break;
            case 2:
                std::fill_n(reinterpret_cast<uint16_t*>(first), columns,
                            static_cast<uint16_t>(color));
                break;
            case 3:
                for (size_t x = 0; x < columns; ++x) {
                    first[3 * x] = static_cast<uint8_t>(color);
                    first[3 * x + 1] = static_cast<uint8_t>(color >> 8);
                    first[3 * x + 2] = static_cast<uint8_t>(color >> 16);
                }
                break;
            default:
                std::fill_n(reinterpret_cast<uint32_t*>(first), columns, color);
                break;
        }
        const size_t rowBytes = columns * bytesPerPixel_;
        for (LONG y = area.top + 1; y < area.bottom; ++y) {
            std::memcpy(PixelAddress(area.left, y), first, rowBytes);
        }
    }

    DWORD ColorKeyMask() const {
        const DWORD channels = format_.dwRBitMask | format_.dwGBitMask | format_.dwBBitMask;
        if (channels != 0)
            return channels;
        return bytesPerPixel_ >= 4 ? 0xFFFFFFFFu : (1u << (8 * bytesPerPixel_)) - 1;
    }

    // Compared on the colour bits only: the unused byte of a 32-bit pixel may hold anything.
    bool KeyMatches(DWORD pixel) const {
        const DWORD low = colorKey_.dwColorSpaceLowValue;
        const DWORD high = colorKey_.dwColorSpaceHighValue;
        if (low == high)
            return ((pixel ^ low) & ColorKeyMask()) == 0;
        const DWORD channels[3] = {format_.dwRBitMask, format_.dwGBitMask, format_.dwBBitMask};
        if ((channels[0] | channels[1] | channels[2]) == 0) {
            const DWORD value = pixel & ColorKeyMask();
            return value >= (low & ColorKeyMask()) && value <= (high & ColorKeyMask());
        }
        for (DWORD mask : channels) {
            const DWORD value = pixel & mask;
            if (value < (low & mask) || value > (high & mask))
                return false;
        }
        return true;
    }

    template <typename Pixel>
    void CopyKeyedRow(const uint8_t* in, uint8_t* out, DWORD columns) const {
        const DWORD mask = ColorKeyMask();
        const DWORD low = colorKey_.dwColorSpaceLowValue & mask;
        const bool single = colorKey_.dwColorSpaceLowValue == colorKey_.dwColorSpaceHighValue;
        for (DWORD x = 0; x < columns; ++x) {
            Pixel pixel;
            std::memcpy(&pixel, in + x * sizeof(Pixel), sizeof(Pixel));
            const bool transparent =
                single ? (static_cast<DWORD>(pixel) & mask) == low : KeyMatches(pixel);
            if (!transparent)
                std::memcpy(out + x * sizeof(Pixel), &pixel, sizeof(Pixel));
        }
    }

    void CopyKeyedRow24(const uint8_t* in, uint8_t* out, DWORD columns) const {
        for (DWORD x = 0; x < columns; ++x) {
            const uint8_t* pixel = in + 3 * x;
            const DWORD value = pixel[0] | (pixel[1] << 8) | (pixel[2] << 16);
            if (!KeyMatches(value))
                std::memcpy(out + 3 * x, pixel, 3);
        }
    }

    // Rows run bottom-up when the source is this surface and the copy moves downwards, so an
    // overlapping copy never reads a row it has already written.
    void Copy(const Surface& from, LONG sourceX, LONG sourceY, DWORD x, DWORD y, DWORD columns,
              DWORD rows, bool keyed) {
        const size_t rowBytes = static_cast<size_t>(columns) * bytesPerPixel_;
        const bool upwards = &from == this && static_cast<LONG>(y) > sourceY;
        for (DWORD step = 0; step < rows; ++step) {
            const DWORD row = upwards ? rows - 1 - step : step;
            const uint8_t* in = from.PixelAddress(sourceX, sourceY + static_cast<LONG>(row));
            uint8_t* out = PixelAddress(static_cast<LONG>(x), static_cast<LONG>(y + row));
            if (!keyed) {
                std::memmove(out, in, rowBytes);
                continue;
            }
            switch (bytesPerPixel_) {
                case 1:
                    from.CopyKeyedRow<uint8_t>(in, out, columns);
                    break;
                case 2:
                    from.CopyKeyedRow<uint16_t>(in, out, columns);
                    break;
                case 3:
                    from.CopyKeyedRow24(in, out, columns);
                    break;
                default:
                    from.CopyKeyedRow<uint32_t>(in, out, columns);
                    break;
            }
        }
    }

    void Present(bool waitVerticalBlank) {
        const int width = static_cast<int>(width_);
        const int height = static_cast<int>(height_);
        host::PresentTarget target;
        if (!host::PresentBegin(width, height, &target))
            return;
        const int depth = static_cast<int>(format_.dwRGBBitCount);
        // The host's channel order is folded into the gamma tables; a host keeps its order.
        const bool rgba = target.order == host::PresentOrder::kRgba;
        if (display_->tables.rgba != rgba)
            GammaTablesBuild(display_->ramp, &display_->tables, rgba);
        if (target.width == width && target.height == height) {
            PresentationConvert(memory_.get(), pitch_, width, height, depth, display_->tables,
                                target.pixels, target.pitchBytes);
        } else {
            PresentationScale(memory_.get(), pitch_, width, height, depth, display_->tables,
                              target.pixels, target.pitchBytes, target.width, target.height,
                              &display_->scratch);
        }
        host::PresentEnd(waitVerticalBlank);
    }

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
    bool hasColorKey_ = false;
    DDCOLORKEY colorKey_{};
    bool deviceContextOut_ = false;
    DeviceContext deviceContext_{};
};

class DirectDraw final : public ComObject<IDirectDraw7> {
  public:
    DirectDraw() : display_(std::make_shared<DisplayState>()) {
        for (int i = 0; i < 256; ++i) {
            const WORD level = static_cast<WORD>(257 * i);
            display_->ramp.red[i] = level;
            display_->ramp.green[i] = level;
            display_->ramp.blue[i] = level;
        }
        GammaTablesBuild(display_->ramp, &display_->tables);
    }

    // ---- IUnknown --------------------------------------------------------------------------

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        if (iid == IID_IDirectDraw7) {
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
        if (normal && exclusiveBits == 0) {
            display_->exclusive = false;
            return DD_OK;
        }
        if (normal || exclusiveBits != kExclusive)
            return DDERR_INVALIDPARAMS;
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
        display_->modeSet = true;
        display_->width = width;
        display_->height = height;
        display_->bitsPerPixel = bitsPerPixel;
        display_->refreshRate = refreshRate;
        return DD_OK;
    }

    HRESULT RestoreDisplayMode() override {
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
        const DWORD caps =
            (description->dwFlags & DDSD_CAPS) != 0 ? description->ddsCaps.dwCaps : 0;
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
        DDPIXELFORMAT format = DisplayPixelFormat();
        if ((description->dwFlags & DDSD_PIXELFORMAT) != 0 &&
            !PixelFormatAccept(description->ddpfPixelFormat, &format)) {
            return DDERR_INVALIDPARAMS;
        }
        DWORD kind = caps;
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
        const int rate = host::RefreshRate();
        *frequency = rate > 0 ? static_cast<DWORD>(rate) : 0;
        return rate > 0 ? DD_OK : DDERR_UNSUPPORTED;
    }

    HRESULT RestoreAllSurfaces() override {
        if (!host::WindowFocused())
            return DDERR_NOEXCLUSIVEMODE;
        for (Surface* surface : display_->surfaces)
            surface->MarkRestored();
        return DD_OK;
    }

  private:
    ~DirectDraw() override = default;

    DDPIXELFORMAT DisplayPixelFormat() const {
        return PixelFormatOfDepth(display_->modeSet ? display_->bitsPerPixel : kDesktopDepth);
    }

    // The primary takes the mode's size and format; with DDSCAPS_FLIP it comes with one back
    // buffer that it owns.
    HRESULT CreatePrimary(const DDSURFACEDESC2& description, DWORD caps,
                          IDirectDrawSurface7** surface) {
        const bool flipping = (caps & DDSCAPS_FLIP) != 0;
        if (!display_->modeSet || (flipping && !display_->exclusive)) {
            return DDERR_NOEXCLUSIVEMODE;
        }
        if (flipping) {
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
                primary->Release();
                return result;
            }
            primary->AttachBackBuffer(backBuffer);
        }
        *surface = primary;
        return DD_OK;
    }

    std::shared_ptr<DisplayState> display_;
};

}  // namespace

}  // namespace ddraw

HRESULT DirectDrawCreateEx(GUID*, void** object, REFIID iid, IUnknown* outer) {
    if (object == nullptr)
        return DDERR_INVALIDPARAMS;
    *object = nullptr;
    if (!(iid == IID_IDirectDraw7) || outer != nullptr)
        return DDERR_INVALIDPARAMS;
    if (!host::DisplayAvailable())
        return DDERR_GENERIC;
    *object = static_cast<IDirectDraw7*>(new ddraw::DirectDraw());
    return DD_OK;
}
