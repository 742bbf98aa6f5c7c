// The display's pixel formats and the memory that surfaces keep their pixels in.
#include <sys/mman.h>

#include <cstdlib>
#include <cstring>

#include "platform/ddraw/surface.h"

namespace ddraw {

namespace {

// Both the rounding and the alignment below use this size minus one as a bit mask, so it must stay
// a power of two.
constexpr size_t kHugePage = size_t{1} << 21;
constexpr size_t kOwnMappingSize = size_t{1} << 20;

}  // namespace

// Does not check the depth: whatever is not 8 or 16 gets the 8-8-8 masks, which 24 and 32 bits
// share. The 8-bit format keeps zero masks, by which the colour key code knows palette pixels.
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

bool PixelFormatAccept(const DDPIXELFORMAT& asked, DDPIXELFORMAT* format) {
    const DWORD depth = asked.dwRGBBitCount;
    if ((asked.dwFlags & DDPF_PALETTEINDEXED8) != 0) {
        if (depth != 8)
            return false;
        *format = PixelFormatOfDepth(8);
        return true;
    }
    // Eight bits are accepted only with the palette flag, handled above.
    if ((asked.dwFlags & DDPF_RGB) == 0 || depth == 8 || !DepthSupported(depth))
        return false;
    *format = PixelFormatOfDepth(depth);
    // One non-zero mask is enough to take over all four from the caller, zeros included.
    if ((asked.dwRBitMask | asked.dwGBitMask | asked.dwBBitMask) != 0) {
        format->dwRBitMask = asked.dwRBitMask;
        format->dwGBitMask = asked.dwGBitMask;
        format->dwBBitMask = asked.dwBBitMask;
        format->dwRGBAlphaBitMask = asked.dwRGBAlphaBitMask;
    }
    return true;
}

// munmap needs the length, so the deleter carries it along with the pointer; zero marks a block
// for free.
void FreeMemory::operator()(uint8_t* block) const {
    if (mapped != 0)
        munmap(block, mapped);
    else
        std::free(block);
}

// Zeroed either way; calloc leaves large blocks to fresh pages instead of clearing them, and
// its 16-byte alignment together with the pitch keeps every row aligned to 16 bytes.
PixelMemory PixelMemoryAllocate(size_t bytes) {
#if defined(MADV_HUGEPAGE)
    if (bytes >= kOwnMappingSize) {
        // A 1920 x 1080 surface at 32 bits takes 8,294,400 bytes and is rounded up to four huge
        // pages, 8,388,608 bytes.
        const size_t length = (bytes + kHugePage - 1) & ~(kHugePage - 1);
        // One huge page more than needed, then the ends trimmed so the block starts on a
        // huge page.
        void* mapping = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // If the mapping fails, control falls through to the ordinary allocation below.
        if (mapping != MAP_FAILED) {
            const auto start = reinterpret_cast<uintptr_t>(mapping);
            // For a length of 2 MB mapped at 3 MB, the mapping ends at 7 MB and the block starts
            // at 4 MB; the pieces from 3 to 4 and from 6 to 7 are given back.
            const uintptr_t block = (start + kHugePage - 1) & ~(kHugePage - 1);
            if (block > start)
                munmap(mapping, block - start);
            const uintptr_t end = start + length + kHugePage;
            if (end > block + length)
                munmap(reinterpret_cast<void*>(block + length), end - (block + length));
            // Only a hint, so its result is not checked; the memory works with small pages too.
            madvise(reinterpret_cast<void*>(block), length, MADV_HUGEPAGE);
            // The trimmed, rounded length is stored, as exactly that much is still mapped.
            return PixelMemory(reinterpret_cast<uint8_t*>(block), FreeMemory{length});
        }
    }
#endif
    if constexpr (alignof(std::max_align_t) >= kRowAlignment) {
        return PixelMemory(static_cast<uint8_t*>(std::calloc(bytes, 1)));
    } else {
        // WebAssembly's allocator promises only 8 bytes.
        const size_t rounded = (bytes + kRowAlignment - 1) & ~size_t{kRowAlignment - 1};
        // aligned_alloc wants a size that is a multiple of the alignment and does not clear the
        // block, hence the rounding and the memset.
        auto* block = static_cast<uint8_t*>(std::aligned_alloc(kRowAlignment, rounded));
        if (block != nullptr)
            std::memset(block, 0, rounded);
        return PixelMemory(block);
    }
}

// In 640 x 480, (-10, 20, 700, 100) becomes (0, 20, 640, 100). The result is written even when
// false is returned, and may then be reversed, so callers must not use it.
bool RectangleClip(const RECT& area, DWORD width, DWORD height, RECT* clipped) {
    clipped->left = std::max<LONG>(area.left, 0);
    clipped->top = std::max<LONG>(area.top, 0);
    clipped->right = std::min<LONG>(area.right, static_cast<LONG>(width));
    clipped->bottom = std::min<LONG>(area.bottom, static_cast<LONG>(height));
    return clipped->left < clipped->right && clipped->top < clipped->bottom;
}

}  // namespace ddraw
