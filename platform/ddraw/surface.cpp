/*
 * Keeps a surface's pixels in one block of memory and lets callers write them by lock, device
 * context, fill or copy, until a flip gives the back buffer's block to the primary and presents
 * it. Lock and GetDC share one busy flag that holds off the other writers and the flip until the
 * matching release. Writers also clear the flag that says the primary still holds the picture
 * presented last, which the flip reads to decide whether the new picture may be compared with it.
 * Gamma ramp, lookup tables and scaling scratch live in the display state the surfaces share.
 */
#include "platform/ddraw/surface.h"

#include <algorithm>
#include <cstring>

namespace ddraw {

// Taking the current focus loss count makes a new surface start out as not lost. The body must go
// through display_, because the parameter has been moved from by then.
Surface::Surface(std::shared_ptr<DisplayState> display, DWORD width, DWORD height, DWORD caps,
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
    // A plain pointer without a reference: the destructor takes it out again.
    display_->surfaces.push_back(this);
}

HRESULT Surface::Create(const std::shared_ptr<DisplayState>& display, DWORD width, DWORD height,
                        DWORD caps, const DDPIXELFORMAT& format, Surface** surface) {
    const LONG rowBytes = static_cast<LONG>(width * (format.dwRGBBitCount / 8));
    // Rounds up to the next multiple of 16, which works because kRowAlignment is a power of two:
    // 801 pixels of 24 bits are 2403 bytes, and (2403 + 15) & ~15 gives a pitch of 2416.
    const LONG pitch = (rowBytes + kRowAlignment - 1) & ~(kRowAlignment - 1);
    PixelMemory memory = PixelMemoryAllocate(static_cast<size_t>(pitch) * height);
    if (memory == nullptr)
        return DDERR_OUTOFMEMORY;
    *surface = new Surface(display, width, height, caps, format, std::move(memory), pitch);
    return DD_OK;
}

HRESULT Surface::QueryInterface(REFIID iid, void** object) {
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    // The casts matter: the two interfaces are separate bases of this object, so their pointers
    // differ. Gamma control is offered on the primary alone.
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

HRESULT Surface::GetAttachedSurface(DDSCAPS2* caps, IDirectDrawSurface7** surface) {
    if (caps == nullptr || surface == nullptr)
        return DDERR_INVALIDPARAMS;
    *surface = nullptr;
    // The back buffer must have every capability asked for, so a request with no bits set matches
    // too.
    if (backBuffer_ == nullptr || (caps->dwCaps & ~backBuffer_->caps_) != 0) {
        return DDERR_NOTFOUND;
    }
    // The caller gets a reference of its own, besides the one the primary holds.
    backBuffer_->AddRef();
    *surface = backBuffer_;
    return DD_OK;
}

HRESULT Surface::Lock(RECT* area, DDSURFACEDESC2* description, DWORD, HANDLE) {
    if (description == nullptr)
        return DDERR_INVALIDPARAMS;
    if (Lost())
        return DDERR_SURFACELOST;
    if (locked_)
        return DDERR_SURFACEBUSY;
    uint8_t* first = memory_.get();
    if (area != nullptr) {
        // The right and bottom edges are exclusive, so right may equal the width. An area that is
        // empty or reaches outside is refused rather than clipped.
        if (area->left < 0 || area->top < 0 || area->left >= area->right ||
            area->top >= area->bottom || area->right > static_cast<LONG>(width_) ||
            area->bottom > static_cast<LONG>(height_)) {
            return DDERR_INVALIDPARAMS;
        }
        first = PixelAddress(area->left, area->top);
    }
    locked_ = true;
    // The caller writes through a bare pointer that nothing here can watch, so the picture counts
    // as changed from the moment of the lock.
    frontIntact_ = false;
    // For a partial lock the pointer is the area's top left pixel, while pitch, width and height
    // stay those of the whole surface.
    Describe(description, first);
    return DD_OK;
}

HRESULT Surface::Unlock(RECT*) {
    // A lock taken by GetDC is not ended here; ReleaseDC has to do it.
    if (!locked_ || deviceContextOut_)
        return DDERR_NOTLOCKED;
    locked_ = false;
    return DD_OK;
}

HRESULT Surface::Flip(IDirectDrawSurface7* target, DWORD flags) {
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
    // cheapest way to honour that, and it keeps the picture shown last for the comparison.
    const uint8_t* previous = frontIntact_ ? memory_.get() : nullptr;
    // The exchange moves ownership and leaves the blocks where they are, so previous stays valid:
    // it now points into the back buffer's memory. It had to be read beforehand, since memory_
    // names the new picture from here on and Present clears frontIntact_.
    std::swap(memory_, backBuffer_->memory_);
    Present((flags & DDFLIP_NOVSYNC) == 0, previous);
    return DD_OK;
}

HRESULT Surface::Blt(RECT* destinationArea, IDirectDrawSurface7*, RECT*, DWORD flags,
                     DDBLTFX* effects) {
    if ((flags & DDBLT_COLORFILL) == 0)
        return DDERR_UNSUPPORTED;
    if (effects == nullptr)
        return DDERR_INVALIDPARAMS;
    if (Lost())
        return DDERR_SURFACELOST;
    if (locked_)
        return DDERR_SURFACEBUSY;
    RECT area{0, 0, static_cast<LONG>(width_), static_cast<LONG>(height_)};
    // A rectangle that lies wholly outside is a success with nothing drawn, and Fill receives an
    // area with at least one row and column.
    if (destinationArea != nullptr && !RectangleClip(*destinationArea, width_, height_, &area)) {
        return DD_OK;
    }
    Fill(area, effects->dwFillColor);
    return DD_OK;
}

HRESULT Surface::BltFast(DWORD x, DWORD y, IDirectDrawSurface7* source, RECT* sourceArea,
                         DWORD transfer) {
    // A null source also yields null here, so it is refused together with surfaces of another
    // class.
    auto* from = dynamic_cast<Surface*>(source);
    if (from == nullptr)
        return DDERR_INVALIDPARAMS;
    RECT area{0, 0, static_cast<LONG>(from->width_), static_cast<LONG>(from->height_)};
    if (sourceArea != nullptr) {
        area = *sourceArea;
        // Unlike Lock, this lets an empty area through; it ends as a success below, when columns
        // or rows comes out as 0.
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
    // The subtraction is unsigned and cannot wrap, since x and y were just found to be inside. A
    // source 100 wide put at x = 750 on a surface 800 wide copies min(100, 50) = 50 columns.
    const DWORD columns = std::min(static_cast<DWORD>(area.right - area.left), width_ - x);
    const DWORD rows = std::min(static_cast<DWORD>(area.bottom - area.top), height_ - y);
    if (columns == 0 || rows == 0)
        return DD_OK;
    // The key is the source's, not this surface's. Asking for a keyed copy from a source that has
    // no key gives a plain copy.
    const bool keyed = (transfer & DDBLTFAST_SRCCOLORKEY) != 0 && from->hasColorKey_;
    Copy(*from, area.left, area.top, x, y, columns, rows, keyed);
    return DD_OK;
}

HRESULT Surface::SetColorKey(DWORD flags, DDCOLORKEY* key) {
    if ((flags & DDCKEY_SRCBLT) == 0)
        return DDERR_UNSUPPORTED;
    // A null key takes the present one away.
    if (key == nullptr) {
        hasColorKey_ = false;
        return DD_OK;
    }
    colorKey_ = *key;
    // Without the range flag the caller's high value is ignored; equal ends are what the matching
    // code recognises as a single colour.
    if ((flags & DDCKEY_COLORSPACE) == 0) {
        colorKey_.dwColorSpaceHighValue = colorKey_.dwColorSpaceLowValue;
    }
    hasColorKey_ = true;
    return DD_OK;
}

HRESULT Surface::GetColorKey(DWORD flags, DDCOLORKEY* key) {
    if (key == nullptr)
        return DDERR_INVALIDPARAMS;
    if ((flags & DDCKEY_SRCBLT) == 0)
        return DDERR_UNSUPPORTED;
    if (!hasColorKey_)
        return DDERR_NOCOLORKEY;
    *key = colorKey_;
    return DD_OK;
}

HRESULT Surface::GetDC(HDC* dc) {
    if (dc == nullptr)
        return DDERR_INVALIDPARAMS;
    *dc = nullptr;
    if (Lost())
        return DDERR_SURFACELOST;
    if (locked_)
        return DDERR_SURFACEBUSY;
    // Holding the device context counts as a lock, so Lock, blits and flips report busy until
    // ReleaseDC. One context at a time is therefore enough, and the handle given out is the
    // address of this surface's own member.
    locked_ = true;
    frontIntact_ = false;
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

HRESULT Surface::ReleaseDC(HDC dc) {
    if (!deviceContextOut_)
        return DDERR_NOTLOCKED;
    if (dc != &deviceContext_)
        return DDERR_INVALIDPARAMS;
    deviceContextOut_ = false;
    locked_ = false;
    return DD_OK;
}

HRESULT Surface::GetSurfaceDesc(DDSURFACEDESC2* description) {
    if (description == nullptr)
        return DDERR_INVALIDPARAMS;
    Describe(description, nullptr);
    return DD_OK;
}

HRESULT Surface::Restore() {
    // Without focus the surfaces stay lost and the caller has to try again later.
    if (!host::WindowFocused())
        return DDERR_NOEXCLUSIVEMODE;
    // Both surfaces take over the current loss count. Their memory is kept as it is, but the next
    // flip gets no picture to compare with.
    MarkRestored();
    if (backBuffer_ != nullptr)
        backBuffer_->MarkRestored();
    return DD_OK;
}

HRESULT Surface::GetGammaRamp(DWORD, DDGAMMARAMP* ramp) {
    if (ramp == nullptr)
        return DDERR_INVALIDPARAMS;
    *ramp = display_->ramp;
    return DD_OK;
}

HRESULT Surface::SetGammaRamp(DWORD, DDGAMMARAMP* ramp) {
    if (ramp == nullptr)
        return DDERR_INVALIDPARAMS;
    // The demo sets its fade every frame; the tables change only when the ramp does.
    if (std::memcmp(&display_->ramp, ramp, sizeof(DDGAMMARAMP)) == 0)
        return DD_OK;
    display_->ramp = *ramp;
    // Passes on the channel order the tables already have, so a new ramp does not undo what
    // Present chose for the host. The new levels show with the next present.
    GammaTablesBuild(display_->ramp, &display_->tables, display_->tables.rgba);
    return DD_OK;
}

Surface::~Surface() {
    auto& surfaces = display_->surfaces;
    // Done before the back buffer is released: if that was its last reference, its own destructor
    // edits the same list.
    surfaces.erase(std::remove(surfaces.begin(), surfaces.end(), this), surfaces.end());
    if (backBuffer_ != nullptr)
        backBuffer_->Release();
}

uint8_t* Surface::PixelAddress(LONG x, LONG y) const {
    // Widened before multiplying, so the offset is not limited to 32 bits on 64-bit targets. At 16
    // bits and a pitch of 1600, pixel (10, 2) lies 2 * 1600 + 10 * 2 = 3220 bytes in.
    return memory_.get() + static_cast<ptrdiff_t>(y) * pitch_ +
           static_cast<ptrdiff_t>(x) * bytesPerPixel_;
}

void Surface::Describe(DDSURFACEDESC2* description, void* first) const {
    // The caller's size field is saved across the clearing of the structure. A null first means
    // that no pixel pointer is reported, as for a description without a lock.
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

// Expects a non-empty area inside the surface: the first row is written without a further check.
void Surface::Fill(const RECT& area, DWORD color) {
    frontIntact_ = false;
    const size_t columns = static_cast<size_t>(area.right - area.left);
    uint8_t* first = PixelAddress(area.left, area.top);
    switch (bytesPerPixel_) {
        case 1:
            std::memset(first, static_cast<int>(color & 0xFF), columns);
            break;
        case 2:
            std::fill_n(reinterpret_cast<uint16_t*>(first), columns, static_cast<uint16_t>(color));
            break;
        case 3:
            for (size_t x = 0; x < columns; ++x) {
                // Lowest byte first, the order in which CopyKeyedRow24 puts a pixel together:
                // colour 0x123456 is stored as 56 34 12.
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

DWORD Surface::ColorKeyMask() const {
    const DWORD channels = format_.dwRBitMask | format_.dwGBitMask | format_.dwBBitMask;
    if (channels != 0)
        return channels;
    // Without channel masks the whole pixel counts: 0xFF for one byte. Four bytes are a case of
    // their own because shifting a 32-bit value by 32 is undefined.
    return bytesPerPixel_ >= 4 ? 0xFFFFFFFFu : (1u << (8 * bytesPerPixel_)) - 1;
}

bool Surface::KeyMatches(DWORD pixel) const {
    const DWORD low = colorKey_.dwColorSpaceLowValue;
    const DWORD high = colorKey_.dwColorSpaceHighValue;
    if (low == high)
        return ((pixel ^ low) & ColorKeyMask()) == 0;
    const DWORD channels[3] = {format_.dwRBitMask, format_.dwGBitMask, format_.dwBBitMask};
    if ((channels[0] | channels[1] | channels[2]) == 0) {
        const DWORD value = pixel & ColorKeyMask();
        return value >= (low & ColorKeyMask()) && value <= (high & ColorKeyMask());
    }
    // A range must hold in every channel separately; comparing whole pixels would let a high
    // channel hide a low one. With 5-6-5 masks and a key from 0x0000 to 0x001F, pixel 0x0010
    // matches, but 0x0020 fails on green, 0x20 being above 0. Both sides carry the same mask, so
    // no shifting is needed.
    for (DWORD mask : channels) {
        const DWORD value = pixel & mask;
        if (value < (low & mask) || value > (high & mask))
            return false;
    }
    return true;
}

// Runs on the source surface, whose key and masks decide. Matching pixels are skipped, which
// leaves the destination's own pixel showing. The common single-colour test is prepared once
// before the loop, and KeyMatches is left for ranges.
template <typename Pixel>
void Surface::CopyKeyedRow(const uint8_t* in, uint8_t* out, DWORD columns) const {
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

void Surface::CopyKeyedRow24(const uint8_t* in, uint8_t* out, DWORD columns) const {
    for (DWORD x = 0; x < columns; ++x) {
        const uint8_t* pixel = in + 3 * x;
        const DWORD value = pixel[0] | (pixel[1] << 8) | (pixel[2] << 16);
        if (!KeyMatches(value))
            std::memcpy(out + 3 * x, pixel, 3);
    }
}

void Surface::Copy(const Surface& from, LONG sourceX, LONG sourceY, DWORD x, DWORD y, DWORD columns,
                   DWORD rows, bool keyed) {
    frontIntact_ = false;
    const size_t rowBytes = static_cast<size_t>(columns) * bytesPerPixel_;
    // Moving rows 0 to 9 down to 5 to 14 starts with row 9 to 14; from the top, row 0 would
    // overwrite row 5 before it was read.
    const bool upwards = &from == this && static_cast<LONG>(y) > sourceY;
    for (DWORD step = 0; step < rows; ++step) {
        const DWORD row = upwards ? rows - 1 - step : step;
        const uint8_t* in = from.PixelAddress(sourceX, sourceY + static_cast<LONG>(row));
        uint8_t* out = PixelAddress(static_cast<LONG>(x), static_cast<LONG>(y + row));
        if (!keyed) {
            // A sideways move within one surface overlaps inside the row itself, which memcpy does
            // not allow.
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

void Surface::Present(bool waitVerticalBlank, const uint8_t* previousSource) {
    const int width = static_cast<int>(width_);
    const int height = static_cast<int>(height_);
    host::PresentTarget target;
    // Stays false if the host cannot begin a present, so the next flip passes no previous picture.
    frontIntact_ = false;
    if (!host::PresentBegin(width, height, &target))
        return;
    const int depth = static_cast<int>(format_.dwRGBBitCount);
    // The host's channel order is folded into the gamma tables; a host keeps its order.
    const bool rgba = target.order == host::PresentOrder::kRgba;
    // Has to precede the update, which reads the tables for every pixel it converts.
    if (display_->tables.rgba != rgba)
        GammaTablesBuild(display_->ramp, &display_->tables, rgba);
    ScaleScratch& scratch = display_->scratch;
    PresentationUpdate(memory_.get(), previousSource, pitch_, width, height, depth,
                       display_->tables, target.pixels, target.pitchBytes, target.width,
                       target.height, target.keepsPrevious, &scratch);
    host::PresentChanges changes;
    changes.everything = scratch.changedEverything;
    // Points into the shared scratch, which must not change before PresentEnd has returned.
    changes.rectangles = scratch.changed.data();
    changes.count = static_cast<int>(scratch.changed.size());
    host::PresentEnd(waitVerticalBlank, changes);
    // From here until the next write, memory_ is the picture the host was given, and the next flip
    // may compare against it.
    frontIntact_ = true;
}

}  // namespace ddraw
