// The exclusive full screen: open, clear, flip with the frame limiter, and repair after a
// lost display; the pixel-format code and colour conversion of the open screen.
#pragma once

#include <cstdint>

#include "platform/ddraw/ddraw.h"

// The layout of the open screen's pixels.
enum PixelFormatCode : int32_t {
    kPixelPalette8 = 1,
    kPixel555 = 2,
    kPixel565 = 3,
    kPixel24RedLow = 4,
    kPixel24BlueLow = 5,
    kPixel32RedLow = 6,
    kPixel32BlueLow = 7,
};

struct ScreenStateRecord {
    BOOL initialised;
    HWND savedWindow;
    int32_t width;
    int32_t height;
    int32_t depth;
    IDirectDrawSurface7* primary;
    IDirectDrawSurface7* backBuffer;
    IDirectDrawSurface7* currentTarget;
    int32_t pixelFormat;
    BOOL active;
    int32_t refreshRate;
    DWORD monitorFrequency;
    int32_t frameRate;
    int32_t frameTicks;
    int32_t lastCounter;
    DWORD openStamp;
    DDBLTFX fillDescriptor;
    DDSURFACEDESC2 formatDescriptor;
    DDSURFACEDESC2 lockDescriptor;
    DDCOLORKEY defaultColorKey;
};
extern ScreenStateRecord ScreenState;

BOOL ScreenInit();
BOOL ScreenOpen(int32_t width, int32_t height, int32_t depth, const char* title);
void ScreenRefreshRate(int32_t hertz);
// 1, or 0 without a performance counter; 0 frames per second switches limiting off.
BOOL ScreenFrameRate(int32_t framesPerSecond);
// Performance-counter ticks per frame: frequency / (framesPerSecond + 1).
int32_t ScreenFrameTicks(int64_t frequency, int32_t framesPerSecond);
DWORD ScreenColor(int32_t red, int32_t green, int32_t blue);
HRESULT ScreenClear(int32_t red, int32_t green, int32_t blue);
void ScreenFlip();
void ScreenFlipMode(int32_t mode);
int32_t ScreenFrameWait();
void ScreenClose();
void ScreenShutdown();
