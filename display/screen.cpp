/*
 * Runs an exclusive full-screen DirectDraw display whose state lives in the global ScreenState.
 * ScreenInit must come first, then ScreenOpen, which sets the display mode, makes a primary
 * surface with one back buffer, blacks out both and reads the pixel layout. A frame is drawn into
 * currentTarget and shown by ScreenFlipMode, which also pumps window messages, repairs lost
 * surfaces and paces the frames. ScreenColor depends on the depth and layout of the open screen,
 * so colours are converted after opening. ScreenClose frees the sprites along with the surfaces
 * and also cleans up after a failed ScreenOpen.
 */
#include "display/screen.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "display/multimedia_base.h"
#include "display/sprite.h"

ScreenStateRecord ScreenState = {};

namespace {

// A failure can leave primary set without a back buffer; ScreenOpen then calls ScreenClose, which
// releases whichever pointer is set.
BOOL ScreenCreateSurfaces() {
    DDSURFACEDESC2 description;
    std::memset(&description, 0, sizeof description);
    description.dwSize = sizeof description;
    description.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
    description.dwBackBufferCount = 1;
    // Both surfaces carry DDSCAPS_3DDEVICE: the quad sprites render into the back buffer.
    description.ddsCaps.dwCaps =
        DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_3DDEVICE;
    if (MultimediaBase.directDraw->CreateSurface(&description, &ScreenState.primary, nullptr) !=
        DD_OK) {
        return 0;
    }
    DDSCAPS2 caps;
    std::memset(&caps, 0, sizeof caps);
    caps.dwCaps = DDSCAPS_BACKBUFFER | DDSCAPS_3DDEVICE;
    return ScreenState.primary->GetAttachedSurface(&caps, &ScreenState.backBuffer) == DD_OK;
}

// Paints through GDI over the width and height that ScreenOpen has already stored. The DC has to
// be given back before the surface can be locked or flipped. Without a DC the surface keeps its
// contents.
void ScreenBlackoutSurface(IDirectDrawSurface7* surface) {
    HDC dc = nullptr;
    if (surface->GetDC(&dc) == DD_OK) {
        SelectObject(dc, GetStockObject(BLACK_BRUSH));
        Rectangle(dc, 0, 0, ScreenState.width, ScreenState.height);
        surface->ReleaseDC(dc);
    }
}

// Both surfaces are cleared, so that neither the opening picture nor the first flip shows old
// video memory.
void ScreenBlackout() {
    ScreenBlackoutSurface(ScreenState.backBuffer);
    ScreenBlackoutSurface(ScreenState.primary);
    ScreenState.currentTarget = ScreenState.backBuffer;
    // A count of the opens, not the tick count: two opens within one millisecond must still
    // give the quad sprites' device a different stamp, or it would outlive its back buffer.
    static DWORD opens = 0;
    ScreenState.openStamp = ++opens;
}

void ScreenReadPixelFormat() {
    if (ScreenState.primary == nullptr) {
        return;
    }
    // The lock serves only to have the descriptor filled in; the masks stay in formatDescriptor
    // after the unlock. If it fails, pixelFormat keeps its earlier value.
    if (ScreenState.primary->Lock(nullptr, &ScreenState.formatDescriptor, DDLOCK_WAIT, nullptr) !=
        DD_OK) {
        return;
    }
    ScreenState.primary->Unlock(nullptr);
    const DDPIXELFORMAT& format = ScreenState.formatDescriptor.ddpfPixelFormat;
    switch (ScreenState.depth) {
        case 16:
            // A green mask of 0x07E0 covers bits 5 to 10, six bits, which is the 5-6-5 layout;
            // another mask is taken as 5-5-5.
            ScreenState.pixelFormat = format.dwGBitMask == 0x07E0 ? kPixel565 : kPixel555;
            break;
        case 24:
            ScreenState.pixelFormat =
                format.dwRBitMask == 0x000000FF ? kPixel24RedLow : kPixel24BlueLow;
            break;
        case 32:
            ScreenState.pixelFormat =
                format.dwRBitMask == 0x000000FF ? kPixel32RedLow : kPixel32BlueLow;
            break;
        default:
            ScreenState.pixelFormat = kPixelPalette8;
            break;
    }
}

// The demo's sprites of mode 0 whose surfaces the loss took. One that SpriteDraw has already
// reloaded since then holds its picture, and is not decoded a second time.
std::vector<ObjectId> ScreenLostSprites() {
    std::vector<ObjectId> lost;
    for (int32_t number = 0; number < SpriteTable.capacity; ++number) {
        const Sprite* sprite = SpriteTable.Find(number);
        // The depth test has to come before IsLost, because the surface field of a memory sprite
        // holds a heap block and not a DirectDraw surface.
        if (sprite == nullptr || sprite->depth == kSpriteDepthMemory ||
            sprite->mode != kSpriteModePlain || sprite->fileName == nullptr) {
            continue;
        }
        if (static_cast<IDirectDrawSurface7*>(sprite->surface)->IsLost() != DD_OK) {
            lost.push_back(number);
        }
    }
    return lost;
}

// They come back from their files; other modes keep their restored, undefined pixels.
void ScreenReloadSprites(const std::vector<ObjectId>& lost) {
    for (const ObjectId number : lost) {
        const Sprite* sprite = SpriteTable.Find(number);
        if (sprite == nullptr || sprite->fileName == nullptr) {
            continue;
        }
        // The reload frees the sprite's own copy of the name.
        char* name = strdup(sprite->fileName);
        if (name == nullptr) {
            continue;
        }
        SpriteLoad(number, name, kSpriteModePlain);
        std::free(name);
    }
}

}  // namespace

BOOL ScreenInit() {
    std::memset(&ScreenState.defaultColorKey, 0, sizeof ScreenState.defaultColorKey);
    std::memset(&ScreenState.fillDescriptor, 0, sizeof ScreenState.fillDescriptor);
    ScreenState.fillDescriptor.dwSize = sizeof ScreenState.fillDescriptor;
    // dwSize is the size of our records: with 64-bit pointers a DDSURFACEDESC2 is wider than 124.
    std::memset(&ScreenState.formatDescriptor, 0, sizeof ScreenState.formatDescriptor);
    ScreenState.formatDescriptor.dwSize = sizeof ScreenState.formatDescriptor;
    std::memset(&ScreenState.lockDescriptor, 0, sizeof ScreenState.lockDescriptor);
    ScreenState.lockDescriptor.dwSize = sizeof ScreenState.lockDescriptor;
    ScreenState.refreshRate = 0;
    ScreenState.frameRate = 0;
    SpriteTable.Init(50, 10);
    if (!MultimediaBaseInit()) {
        return 0;
    }
    // Set before DirectDraw is acquired, so ScreenShutdown does its work even when that step
    // fails.
    ScreenState.initialised = 1;
    if (DirectDrawAcquire() == nullptr) {
        return 0;
    }
    ScreenState.savedWindow = MultimediaWindow;
    return 1;
}

// The sizes are cut to 16 bits first. The steps are chained because the exclusive level is needed
// before the mode can change, and the surfaces take the format of the new mode. A failure ends in
// ScreenClose, which also frees the sprites loaded so far.
BOOL ScreenOpen(int32_t width, int32_t height, int32_t depth, const char* title) {
    width = static_cast<int16_t>(width);
    height = static_cast<int16_t>(height);
    depth = static_cast<int16_t>(depth);
    SetWindowTextA(MultimediaWindow, title);
    MoveWindow(MultimediaWindow, 0, 0, width, height, TRUE);
    IDirectDraw7* directDraw = MultimediaBase.directDraw;
    if (MultimediaWindow != nullptr && directDraw != nullptr) {
        ScreenState.width = width;
        ScreenState.height = height;
        ScreenState.depth = depth;
        ShowCursor(FALSE);
        if (directDraw->SetCooperativeLevel(MultimediaWindow, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN) ==
                DD_OK &&
            directDraw->SetDisplayMode(width, height, depth, ScreenState.refreshRate, 0) == DD_OK &&
            ScreenCreateSurfaces()) {
            ShowWindow(MultimediaWindow, SW_SHOWMAXIMIZED);
            EnableWindow(MultimediaWindow, FALSE);
            ScreenBlackout();
            directDraw->GetMonitorFrequency(&ScreenState.monitorFrequency);
            ScreenReadPixelFormat();
            ScreenState.active = 1;
            return 1;
        }
    }
    ScreenClose();
    return 0;
}

// Reaches the display at the next SetDisplayMode, in ScreenOpen or in the repair after a loss, but
// the pacing test in ScreenFlipMode uses the new value at once.
void ScreenRefreshRate(int32_t hertz) {
    ScreenState.refreshRate = hertz;
}

int32_t ScreenFrameTicks(int64_t frequency, int32_t framesPerSecond) {
    const int64_t divisor = static_cast<int64_t>(framesPerSecond) + 1;
    // A limit of -1 leaves no divisor: a zero period instead of a trap.
    if (divisor == 0) {
        return 0;
    }
    // A 10,000,000 Hz counter and a limit of 60 give 10,000,000 / 61 = 163,934 ticks, a little
    // under the exact sixtieth of 166,666.
    return static_cast<int32_t>(frequency / divisor);
}

BOOL ScreenFrameRate(int32_t framesPerSecond) {
    LARGE_INTEGER frequency;
    if (!QueryPerformanceFrequency(&frequency)) {
        return 0;
    }
    ScreenState.frameRate = framesPerSecond;
    ScreenState.frameTicks = ScreenFrameTicks(frequency.QuadPart, framesPerSecond);
    // Zero makes the next ScreenFrameWait start from its own first reading, whatever the sign of
    // that reading, so that wait lasts a full period.
    ScreenState.lastCounter = 0;
    return 1;
}

DWORD ScreenColor(int32_t red, int32_t green, int32_t blue) {
    // Parts are added, not masked; unsigned arithmetic keeps out-of-range inputs defined.
    switch (ScreenState.depth) {
        case 15:
            return static_cast<DWORD>(blue / 8) + static_cast<DWORD>(green / 8) * 32u +
                   static_cast<DWORD>(red / 8) * 1024u;
        case 16:
            // Green has six bits here, hence the division by 4: full white gives 31 + 63 * 32 + 31
            // * 2048 = 65,535.
            return static_cast<DWORD>(blue / 8) + static_cast<DWORD>(green / 4) * 32u +
                   static_cast<DWORD>(red / 8) * 2048u;
        case 24:
        case 32:
            if (ScreenState.pixelFormat == kPixel24RedLow ||
                ScreenState.pixelFormat == kPixel32RedLow) {
                // Red goes into the lowest byte: 255, 128, 0 gives 255 + 128 * 256 = 33,023, where
                // the order below gives 16,744,448.
                return static_cast<DWORD>(red) + static_cast<DWORD>(green) * 256u +
                       static_cast<DWORD>(blue) * 65536u;
            }
            return static_cast<DWORD>(blue) + static_cast<DWORD>(green) * 256u +
                   static_cast<DWORD>(red) * 65536u;
        default:
            return 0;
    }
}

HRESULT ScreenClear(int32_t red, int32_t green, int32_t blue) {
    if (ScreenState.currentTarget == nullptr) {
        return DDERR_GENERIC;
    }
    ScreenState.fillDescriptor.dwFillColor = ScreenColor(red, green, blue);
    // No DDBLT_WAIT: a busy blitter skips the clear for this frame.
    return ScreenState.currentTarget->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL,
                                          &ScreenState.fillDescriptor);
}

void ScreenFlip() {
    ScreenFlipMode(1);
}

// Bit 0 of mode chooses the flip: set, it waits for the vertical blank; clear, it swaps at once
// and may tear. Window messages are handled here even when no screen is open.
void ScreenFlipMode(int32_t mode) {
    ScreenState.currentTarget = ScreenState.backBuffer;
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    if (ScreenState.active && ScreenState.primary != nullptr) {
        const DWORD flags = (mode & 1) ? DDFLIP_WAIT : DDFLIP_WAIT | DDFLIP_NOVSYNC;
        if (ScreenState.primary->Flip(nullptr, flags) == DDERR_SURFACELOST) {
            // Has to be asked before RestoreAllSurfaces, since a restored surface no longer
            // reports its loss.
            const std::vector<ObjectId> lost = ScreenLostSprites();
            IDirectDraw7* directDraw = MultimediaBase.directDraw;
            // Surfaces can be restored only in the display mode they were made in, so the mode is
            // set again first.
            directDraw->SetDisplayMode(ScreenState.width, ScreenState.height, ScreenState.depth,
                                       ScreenState.refreshRate, 0);
            directDraw->RestoreAllSurfaces();
            ShowWindow(MultimediaWindow, SW_SHOWMAXIMIZED);
            ScreenReloadSprites(lost);
        }
    }
    // At the requested refresh rate the vertical-blank flip alone paces the frames.
    if (ScreenState.frameRate != 0 &&
        static_cast<DWORD>(ScreenState.refreshRate) != ScreenState.monitorFrequency) {
        ScreenFrameWait();
    }
    ScreenState.currentTarget = ScreenState.backBuffer;
}

// Spins until more than frameTicks have passed since lastCounter and returns the polls spent. The
// low 32 bits are compared as a signed number. If lastCounter is 2,147,483,000 and the word runs
// over to -2,147,483,596, the difference would be about minus 4.29 billion and the loop would go
// on; starting afresh makes this one frame longer instead.
int32_t ScreenFrameWait() {
    int32_t polls = 0;
    int32_t now;
    for (;;) {
        LARGE_INTEGER counter;
        while (!QueryPerformanceCounter(&counter)) {
        }
        now = static_cast<int32_t>(counter.u.LowPart);
        // The low word changed sign: measure afresh from this reading.
        if ((now < 0 && ScreenState.lastCounter >= 0) ||
            (now > 0 && ScreenState.lastCounter <= 0)) {
            ScreenState.lastCounter = now;
        }
        if (static_cast<int64_t>(now) - ScreenState.lastCounter > ScreenState.frameTicks) {
            break;
        }
        ++polls;
    }
    ScreenState.lastCounter = now;
    return polls;
}

// GetAttachedSurface gave the back buffer a reference of its own, so both surfaces are released.
// The cleared pointers let a second call pass over them. The active flag stays as it was: the null
// pointers are what keep ScreenFlipMode from flipping and SpriteDraw from drawing.
void ScreenClose() {
    SpriteTable.FreeAll(SpriteFree);
    if (MultimediaBase.directDraw != nullptr) {
        MultimediaBase.directDraw->SetCooperativeLevel(nullptr, DDSCL_NORMAL);
    }
    if (ScreenState.backBuffer != nullptr) {
        ScreenState.backBuffer->Release();
        ScreenState.backBuffer = nullptr;
    }
    if (ScreenState.primary != nullptr) {
        ScreenState.primary->Release();
        ScreenState.primary = nullptr;
    }
    // Nothing may draw on the released back buffer.
    ScreenState.currentTarget = nullptr;
    if (MultimediaWindow != nullptr) {
        ShowCursor(TRUE);
    }
    MultimediaWindow = ScreenState.savedWindow;
    ShowWindow(MultimediaWindow, SW_HIDE);
}

// ScreenClose still uses the DirectDraw object, so that object is released after it.
void ScreenShutdown() {
    if (ScreenState.initialised) {
        ScreenClose();
        DirectDrawRelease();
    }
}
