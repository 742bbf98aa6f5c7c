// The display's pixel formats and the memory that surfaces keep their pixels in.
#include <cstdlib>
#include <cstring>

#include "platform/ddraw/surface.h"
#include "platform/os/os.h"

namespace ddraw {

namespace {

// Builds and checks pixel formats, and hands out the zeroed blocks that hold pixels.
// PixelFormatAccept turns down a depth through DepthSupported before PixelFormatOfDepth fills in
// the answer. PixelMemoryAllocate gives a block of 1 MiB or more its own page mapping if it can
// and takes the heap otherwise, and stores that choice in the FreeMemory deleter, so the block
// goes back the way it came.
constexpr size_t kOwnMappingSize = size_t{1} << 20;

}  // namespace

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
        // Serves 24 and 32 bits alike, but also a depth that DepthSupported refuses, so callers
        // check the depth first.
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
    // Masks of the caller's own replace the defaults: a 16-bit request with 0x7C00, 0x03E0, 0x001F
    // stays 5-5-5 instead of becoming 5-6-5. With three zero colour masks the defaults stand and
    // the alpha mask is not copied.
    if ((asked.dwRBitMask | asked.dwGBitMask | asked.dwBBitMask) != 0) {
        format->dwRBitMask = asked.dwRBitMask;
        format->dwGBitMask = asked.dwGBitMask;
        format->dwBBitMask = asked.dwBBitMask;
        format->dwRGBAlphaBitMask = asked.dwRGBAlphaBitMask;
    }
    return true;
}

void FreeMemory::operator()(uint8_t* block) const {
    if (mapped != 0)
        os::PagesFree(block, mapped);
    else
        os::ZeroedFree(block);
}

// Zeroed either way; calloc (os::ZeroedAllocate) leaves large blocks to fresh pages instead of
// clearing them, and its 16-byte alignment together with the pitch keeps every row aligned to 16
// bytes.
PixelMemory PixelMemoryAllocate(size_t bytes) {
    if (bytes >= kOwnMappingSize) {
        size_t length = 0;
        void* block = os::PagesAllocate(bytes, &length);
        // A failed mapping is not an error yet; the heap is tried next.
        if (block != nullptr)
            return PixelMemory(static_cast<uint8_t*>(block), FreeMemory{length});
    }
    return PixelMemory(
        static_cast<uint8_t*>(os::ZeroedAllocate(bytes, static_cast<size_t>(kRowAlignment))));
}

bool RectangleClip(const RECT& area, DWORD width, DWORD height, RECT* clipped) {
    clipped->left = std::max<LONG>(area.left, 0);
    clipped->top = std::max<LONG>(area.top, 0);
    clipped->right = std::min<LONG>(area.right, static_cast<LONG>(width));
    clipped->bottom = std::min<LONG>(area.bottom, static_cast<LONG>(height));
    // Edges are half-open: -10..50 against a width of 40 becomes 0..40. When nothing is left the
    // result is false, and clipped still holds the crossed or touching edges.
    return clipped->left < clipped->right && clipped->top < clipped->bottom;
}

}  // namespace ddraw
