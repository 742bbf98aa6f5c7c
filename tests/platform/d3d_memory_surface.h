// A DirectDraw surface of plain memory for the Direct3D device tests: exactly sized rows (plus
// optional padding filled with a sentinel), so that the address sanitizer catches any write
// outside the picture and a test can see writes into the padding.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/ddraw/ddraw.h"
#include "platform/ddraw/direct3d_rasteriser.h"

namespace d3dtest {

// Stands in for video memory so that a device can draw into it and a test can look at the result
// byte by byte. The constructor lays out the rows and the pixel format; Lock then hands out the
// real pointer and pitch, while Pixel, SetPixel, Fill and PaddingIntact go straight to the same
// bytes without a lock. The locked and lost flags steer what Lock and Unlock answer, and the
// public fields let a test read or change this state directly. Operations that the surface does
// not model return E_NOTIMPL.
constexpr uint8_t kPaddingSentinel = 0xA5;

class MemorySurface final : public IDirectDrawSurface7 {
  public:
    // bits 16 is 5-6-5, 24 and 32 are X8R8G8B8 with red in the third byte.
    MemorySurface(int width, int height, int bits = 32, int padding = 0)
        : width(width), height(height), bits(bits) {
        format.dwSize = sizeof format;
        format.dwFlags = DDPF_RGB;
        format.dwRGBBitCount = static_cast<DWORD>(bits);
        if (bits == 16) {
            format.dwRBitMask = 0xF800;
            format.dwGBitMask = 0x07E0;
            format.dwBBitMask = 0x001F;
        } else if (bits == 8) {
            format.dwFlags = DDPF_PALETTEINDEXED8;
        } else {
            format.dwRBitMask = 0xFF0000;
            format.dwGBitMask = 0x00FF00;
            format.dwBBitMask = 0x0000FF;
        }
        // Rows are not rounded up to a multiple of four bytes: 6 pixels of 24 bits with 3 bytes of
        // padding give a pitch of 21.
        pitch = width * (bits / 8) + padding;
        pixels.assign(static_cast<size_t>(pitch) * height, kPaddingSentinel);
        // Must come after the assign: Fill writes pixels and not padding, so the picture turns to
        // zero while the padding keeps its sentinel.
        Fill(0);
    }

    HRESULT QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++references); }
    // Just counts. Reaching zero frees nothing, because the C++ owner decides how long the surface
    // lives.
    ULONG Release() override { return static_cast<ULONG>(--references); }
    HRESULT GetAttachedSurface(DDSCAPS2*, IDirectDrawSurface7**) override { return E_NOTIMPL; }
    HRESULT Lock(RECT*, DDSURFACEDESC2* description, DWORD, HANDLE) override {
        if (lost) {
            return DDERR_SURFACELOST;
        }
        if (locked) {
            return DDERR_SURFACEBUSY;
        }
        locked = true;
        ++locks;
        // Describe sets neither the pitch nor the pointer, so Lock adds both itself. The rectangle
        // is ignored and the whole surface is handed out.
        Describe(description);
        description->lPitch = pitch;
        description->lpSurface = pixels.data();
        return DD_OK;
    }
    HRESULT Unlock(RECT*) override {
        if (!locked) {
            return DDERR_NOTLOCKED;
        }
        locked = false;
        return DD_OK;
    }
    HRESULT Flip(IDirectDrawSurface7*, DWORD) override { return E_NOTIMPL; }
    HRESULT Blt(RECT*, IDirectDrawSurface7*, RECT*, DWORD, DDBLTFX*) override { return E_NOTIMPL; }
    HRESULT BltFast(DWORD, DWORD, IDirectDrawSurface7*, RECT*, DWORD) override { return E_NOTIMPL; }
    // A null key removes the key. The flags are ignored here, whereas GetColorKey answers for
    // DDCKEY_SRCBLT alone.
    HRESULT SetColorKey(DWORD, DDCOLORKEY* key) override {
        hasKey = key != nullptr;
        if (key != nullptr) {
            colorKey = *key;
        }
        return DD_OK;
    }
    HRESULT GetColorKey(DWORD flags, DDCOLORKEY* key) override {
        if (!hasKey || flags != DDCKEY_SRCBLT) {
            return DDERR_NOCOLORKEY;
        }
        *key = colorKey;
        return DD_OK;
    }
    HRESULT GetDC(HDC*) override { return E_NOTIMPL; }
    HRESULT ReleaseDC(HDC) override { return E_NOTIMPL; }
    HRESULT GetSurfaceDesc(DDSURFACEDESC2* description) override {
        Describe(description);
        return DD_OK;
    }
    HRESULT IsLost() override { return lost ? DDERR_SURFACELOST : DD_OK; }
    HRESULT Restore() override {
        lost = false;
        return DD_OK;
    }

    // The raw pixel value at (x, y).
    uint32_t Pixel(int x, int y) const {
        // Starts from zero because 16- and 24-bit pixels fill just the low bytes on a
        // little-endian machine; the bytes 7F 00 80 read as 0x80007F.
        uint32_t value = 0;
        std::memcpy(&value, &pixels[static_cast<size_t>(y) * pitch + x * (bits / 8)], bits / 8);
        return value;
    }
    // Keeps the low bits / 8 bytes of the value and checks no bounds, so x and y must lie inside
    // the picture.
    void SetPixel(int x, int y, uint32_t value) {
        std::memcpy(&pixels[static_cast<size_t>(y) * pitch + x * (bits / 8)], &value, bits / 8);
    }
    void Fill(uint32_t value) {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                SetPixel(x, y, value);
            }
        }
    }
    // True when no byte between a row's last pixel and the next row was written.
    bool PaddingIntact() const {
        for (int y = 0; y < height; ++y) {
            for (int i = width * (bits / 8); i < pitch; ++i) {
                if (pixels[static_cast<size_t>(y) * pitch + i] != kPaddingSentinel) {
                    return false;
                }
            }
        }
        return true;
    }

    int width;
    int height;
    int bits;
    int pitch;
    DDPIXELFORMAT format = {};
    std::vector<uint8_t> pixels;
    int references = 1;
    int locks = 0;
    bool locked = false;
    bool lost = false;
    bool hasKey = false;
    DDCOLORKEY colorKey = {};

  private:
    void Describe(DDSURFACEDESC2* description) const {
        description->dwFlags = DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
        description->dwWidth = static_cast<DWORD>(width);
        description->dwHeight = static_cast<DWORD>(height);
        description->ddpfPixelFormat = format;
    }
};

// Positions are in pixels, and the tests take whole coordinates as pixel centres.
inline RasterVertex Vertex(float x, float y, float u = 0, float v = 0, DWORD diffuse = 0xFFFFFFFF) {
    return RasterVertex{x, y, 0.0f, 1.0f, diffuse, 0, u, v};
}

}  // namespace d3dtest
