/*
 * Reads BMP headers, expands palette pictures to 24 bits and converts pixel rows into a locked
 * surface of the screen's depth. SpriteBmpRead checks the header and that the rows fit in the
 * file, and SpriteExpandPalette runs it again before reading pixels. SpritePixelImport walks the
 * rows and ImportRow picks a converter from the source's depth and the depth and format in
 * ScreenState. The 24 to 32-bit copy is compiled once per Highway target and chosen at run time;
 * the rest sits under HWY_ONCE because the file is included repeatedly.
 */
#include "display/pixel_import.h"

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes this file again under this name for each target, so it must change
// when the file moves.
#define HWY_TARGET_INCLUDE "display/pixel_import.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include "platform/vector/shuffles-inl.h"

#include <algorithm>
#include <cstring>

#include "display/screen.h"

// ---- 24-bit rows onto 32-bit screens, a vector at a time, for every Highway target ----------

HWY_BEFORE_NAMESPACE();
namespace pixel_import {
namespace HWY_NAMESPACE {

#if HWY_TARGET == HWY_SCALAR

// Reports no pixels done, which leaves the whole row to the plain loop in Import32From24.
int32_t Import32From24Wide(const uint8_t*, uint8_t*, int32_t) {
    return 0;
}

#else

namespace hn = hwy::HWY_NAMESPACE;

// Four pixels per 16 bytes: each is the four source bytes from its first on, so one byte
// shuffle does the copy. Stops while the loads still end inside the row's pixels; returns the
// pixels done.
int32_t Import32From24Wide(const uint8_t* source, uint8_t* target, int32_t width) {
    // Fixed at 16 bytes even where the processor has wider vectors, because the shuffle pattern
    // describes exactly 16.
    const hn::FixedTag<uint8_t, 16> d;
    alignas(16) static constexpr uint8_t kSpread[16] = {0, 1, 2, 3, 3, 4,  5,  6,
                                                        6, 7, 8, 9, 9, 10, 11, 12};
    const auto spread = hn::Load(d, kSpread);
    int32_t x = 0;
    // A load covers bytes 3x to 3x + 15, and x + 6 <= width puts the row's end at 3x + 18 or
    // later. With width 10 it runs at x = 0 and 4 and returns 8. At least two pixels are left
    // over, which the caller relies on for the last one.
    for (; x + 6 <= width; x += 4) {
        const auto bytes = hn::LoadU(d, source + 3 * static_cast<ptrdiff_t>(x));
        hn::StoreU(shuffle::HWY_NAMESPACE::SwizzleBytes(bytes, spread), d,
                   target + 4 * static_cast<ptrdiff_t>(x));
    }
    return x;
}

#endif

}  // namespace HWY_NAMESPACE
}  // namespace pixel_import
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace pixel_import {
// Builds the table of the per-target versions; it belongs in the part compiled once.
HWY_EXPORT(Import32From24Wide);
// Dispatched from inside the namespace, where a build with one target only finds it too.
int32_t Import32From24Dispatched(const uint8_t* source, uint8_t* target, int32_t width) {
    return HWY_DYNAMIC_DISPATCH(Import32From24Wide)(source, target, width);
}
}  // namespace pixel_import

namespace {

// Put together byte by byte, so neither the alignment of the place nor the machine's byte order
// matters. The casts come before the shifts so that a high top byte does not reach the sign bit of
// an int.
uint32_t ReadWord32(const uint8_t* place) {
    return static_cast<uint32_t>(place[0]) | static_cast<uint32_t>(place[1]) << 8 |
           static_cast<uint32_t>(place[2]) << 16 | static_cast<uint32_t>(place[3]) << 24;
}

uint16_t ReadWord16(const uint8_t* place) {
    return static_cast<uint16_t>(place[0] | place[1] << 8);
}

// Keeps the low 16 bits. The copy through memcpy allows a target at an odd address.
void WriteWord16(uint8_t* place, uint32_t value) {
    const uint16_t word = static_cast<uint16_t>(value);
    std::memcpy(place, &word, sizeof word);
}

// The same depths as the cases of SpriteRowLength, which gives 0 for others; the two have to
// change together.
bool SupportedBitCount(uint16_t bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

constexpr uint32_t kBmpOs2CoreHeaderSize = 12;
constexpr uint32_t kBmpOs2InfoHeaderSize = 64;

// The first fault of a header whose fields were read; the coding before the layout, since a
// compressed file's other fields may mean something else.
BmpFault BmpHeaderFault(const BmpHeader& header) {
    switch (header.compression) {
        case 0:
            break;
        case 1:
        case 2:
            return BmpFault::kRunLength;
        case 3:
        case 6:
            return BmpFault::kBitFields;
        default:
            return BmpFault::kCoding;
    }
    if (!SupportedBitCount(header.bitCount)) {
        return BmpFault::kBitCount;
    }
    // A negative height marks rows stored from the top down. INT32_MIN is left out because its
    // negation overflows; it falls through to the next test and counts as damaged.
    if (header.height < 0 && header.height != INT32_MIN) {
        return -header.height > kBmpMaximumSide ? BmpFault::kTooLarge : BmpFault::kTopDown;
    }
    if (header.width <= 0 || header.height <= 0) {
        return BmpFault::kDamaged;
    }
    if (header.width > kBmpMaximumSide || header.height > kBmpMaximumSide) {
        return BmpFault::kTooLarge;
    }
    return BmpFault::kNone;
}

// ---- Rows into a locked surface, one converter per screen depth and source depth ------------

void Import8From8(const uint8_t* source, uint8_t* target, int32_t width) {
    // The bytes are palette indexes and are copied unchanged; no colour is looked up here.
    std::memcpy(target, source, static_cast<size_t>(width));
}

void Import16From16(const uint8_t* source, uint8_t* target, int32_t width) {
    // The source words are 5-5-5 already, so on such a screen the row is a plain copy.
    if (ScreenState.pixelFormat == kPixel555) {
        std::memcpy(target, source, 2 * static_cast<size_t>(width));
        return;
    }
    for (int32_t x = 0; x < width; ++x) {
        // Red and green move up one bit to make room for the sixth green bit, while blue stays:
        // white 0x7FFF becomes 0xFFDF.
        const uint32_t word = ReadWord16(source + 2 * x);
        // 5-6-5 with the green field's low bit clear.
        WriteWord16(target + 2 * x, (word & 0x7C00) << 1 | (word & 0x03E0) << 1 | (word & 0x1F));
    }
}

// Source pixels are blue, green, red, and with four bytes a fourth that is ignored. Low bits are
// cut off, not rounded. On a 5-6-5 screen blue 255, green 128, red 64 gives 0x441F.
void Import16FromRgb(const uint8_t* source, uint8_t* target, int32_t width, int sourceBytes) {
    if (ScreenState.pixelFormat == kPixel555) {
        for (int32_t x = 0; x < width; ++x, source += sourceBytes) {
            WriteWord16(target + 2 * x,
                        ((source[2] >> 3) << 10) + ((source[1] >> 3) << 5) + (source[0] >> 3));
        }
        return;
    }
    for (int32_t x = 0; x < width; ++x, source += sourceBytes) {
        WriteWord16(target + 2 * x,
                    ((source[2] >> 3) << 11) + ((source[1] >> 2) << 5) + (source[0] >> 3));
    }
}

// Each 5-bit field moves to the top of its byte and the low three bits stay 0, so the brightest
// value, 31, becomes 248.
void ImportRgbFrom16(const uint8_t* source, uint8_t* target, int32_t width, int targetBytes) {
    for (int32_t x = 0; x < width; ++x, target += targetBytes) {
        const uint32_t word = ReadWord16(source + 2 * x);
        target[0] = static_cast<uint8_t>((word & 0x1F) << 3);
        target[1] = static_cast<uint8_t>(((word >> 5) & 0x1F) << 3);
        target[2] = static_cast<uint8_t>(((word >> 10) & 0x1F) << 3);
        if (targetBytes == 4) {
            target[3] = 0;
        }
    }
}

void Import24From32(const uint8_t* source, uint8_t* target, int32_t width) {
    for (int32_t x = 0; x < width; ++x, source += 4, target += 3) {
        std::memcpy(target, source, 3);
    }
}

// The fourth byte is whatever follows the pixel in the source; past the source's end, 0.
void Import32From24(const uint8_t* source, uint8_t* target, int32_t width, const uint8_t* end) {
    // Continues where the vector part stopped. That part never finishes a row, so the last pixel
    // is still to do here.
    int32_t x = pixel_import::Import32From24Dispatched(source, target, width);
    source += 3 * static_cast<ptrdiff_t>(x);
    target += 4 * static_cast<ptrdiff_t>(x);
    // Copying four bytes takes in the next pixel's first byte, which exists for every pixel but
    // the last; hence the loop stops one short.
    for (; x + 1 < width; ++x, source += 3, target += 4) {
        std::memcpy(target, source, 4);
    }
    // Needs a width of at least 1, which SpritePixelImport makes sure of. Only three bytes are
    // certain to exist here.
    std::memcpy(target, source, 3);
    target[3] = source + 3 < end ? source[3] : 0;
}

// A pair of depths without a converter leaves the target row as it was. Sources of 1 or 4 bits
// have none at all, and 8 bits only fit an 8-bit screen, so palette pictures for other screens
// must be expanded first.
void ImportRow(const SpritePixelSource& source, const uint8_t* row, uint8_t* target) {
    const int32_t width = source.width;
    switch (ScreenState.depth) {
        case 8:
            if (source.bitsPerPixel == 8) {
                Import8From8(row, target, width);
            }
            break;
        case 16:
            if (source.bitsPerPixel == 16) {
                Import16From16(row, target, width);
            } else if (source.bitsPerPixel == 24 || source.bitsPerPixel == 32) {
                Import16FromRgb(row, target, width, source.bitsPerPixel / 8);
            }
            break;
        case 24:
            if (source.bitsPerPixel == 16) {
                ImportRgbFrom16(row, target, width, 3);
            } else if (source.bitsPerPixel == 24) {
                std::memcpy(target, row, 3 * static_cast<size_t>(width));
            } else if (source.bitsPerPixel == 32) {
                Import24From32(row, target, width);
            }
            break;
        case 32:
            if (source.bitsPerPixel == 16) {
                ImportRgbFrom16(row, target, width, 4);
            } else if (source.bitsPerPixel == 24) {
                Import32From24(row, target, width, source.end);
            } else if (source.bitsPerPixel == 32) {
                std::memcpy(target, row, 4 * static_cast<size_t>(width));
            }
            break;
        default:
            break;
    }
}

}  // namespace

// Bytes of one stored row, padded to a multiple of four, or 0 for an unknown depth. Computed in 64
// bits so that a large width does not overflow. At 1 bit, 33 pixels need 5 bytes and take 8.
int64_t SpriteRowLength(int32_t width, int32_t bitsPerPixel) {
    const int64_t w = width;
    switch (bitsPerPixel) {
        case 1:
            return ((w + 7) / 8 + 3) & ~int64_t{3};
        case 4:
            return ((w + 1) / 2 + 3) & ~int64_t{3};
        case 8:
            return (w + 3) & ~int64_t{3};
        case 16:
            return (2 * w + 3) & ~int64_t{3};
        case 24:
            // The padding equals the width modulo 4, since 3w + w is a multiple of four: 5 pixels
            // take 15 + 1 = 16 bytes.
            return 3 * w + (w & 3);
        case 32:
            return 4 * w;
        default:
            return 0;
    }
}

bool SpriteBmpRead(const uint8_t* file, size_t size, BmpHeader* header) {
    *header = {};
    // Set first, so that the early returns below need not name a fault; it is replaced once the
    // header can be judged.
    header->fault = BmpFault::kDamaged;
    // The length is tested before the signature, and covers the size field of the information
    // header, read next.
    if (size < kBmpFileHeaderSize + 4 || file[0] != 'B' || file[1] != 'M') {
        return false;
    }
    header->offBits = ReadWord32(file + 10);
    header->infoSize = ReadWord32(file + 14);
    // OS/2's headers are told apart by their size alone; what follows them need not be read.
    if (header->infoSize == kBmpOs2CoreHeaderSize || header->infoSize == kBmpOs2InfoHeaderSize) {
        header->fault = BmpFault::kOs2;
        return false;
    }
    // Every field the loader reads lies in the 40-byte information header.
    if (header->infoSize < kBmpInfoHeaderSize ||
        kBmpFileHeaderSize + static_cast<uint64_t>(header->infoSize) > size) {
        return false;
    }
    // Read as signed, because the sign of the height tells the order of the rows.
    header->width = static_cast<int32_t>(ReadWord32(file + 18));
    header->height = static_cast<int32_t>(ReadWord32(file + 22));
    header->bitCount = ReadWord16(file + 28);
    header->compression = ReadWord32(file + 30);
    header->fault = BmpHeaderFault(*header);
    if (header->fault != BmpFault::kNone) {
        return false;
    }
    // The sides are limited by now and the sum is in 64 bits, so it cannot wrap. A 24-bit picture
    // of 3 x 2 with its rows at 54 needs 54 + 12 × 2 = 78 bytes; the last row's padding counts
    // too.
    const uint64_t rowsEnd =
        header->offBits + static_cast<uint64_t>(SpriteRowLength(header->width, header->bitCount)) *
                              static_cast<uint64_t>(header->height);
    if (rowsEnd > size) {
        header->fault = BmpFault::kDamaged;
        return false;
    }
    return true;
}

// Writes three bytes per pixel in the file's row order, rows rowStep apart, so buffer must hold
// height such rows. When the header is refused or has more than 8 bits, nothing is written.
void SpriteExpandPalette(const uint8_t* file, size_t size, uint8_t* buffer, int32_t rowStep) {
    BmpHeader header;
    if (!SpriteBmpRead(file, size, &header) || header.bitCount > 8) {
        return;
    }
    // The colour table is what lies between the information header and the pixel rows; an
    // index beyond it gives black.
    uint8_t palette[256][3] = {};
    const uint64_t tableStart = kBmpFileHeaderSize + static_cast<uint64_t>(header.infoSize);
    const uint64_t tableEnd = std::min<uint64_t>(header.offBits, size);
    if (tableEnd > tableStart) {
        // Limited by what the depth can index and by the room before the pixels: with 8 bits and
        // rows at 1078, after a 40-byte header, (1078 - 54) / 4 = 256 entries.
        const uint64_t entries =
            std::min<uint64_t>(uint64_t{1} << header.bitCount, (tableEnd - tableStart) / 4);
        for (uint64_t i = 0; i < entries; ++i) {
            // An entry is blue, green, red and a fourth byte that is skipped.
            std::memcpy(palette[i], file + tableStart + 4 * i, 3);
        }
    }
    const int32_t width = header.width;
    const int64_t rowLength = SpriteRowLength(width, header.bitCount);
    for (int32_t r = 0; r < header.height; ++r) {
        const uint8_t* row = file + header.offBits + r * rowLength;
        uint8_t* target = buffer + static_cast<int64_t>(r) * rowStep;
        for (int32_t x = 0; x < width; ++x, target += 3) {
            uint32_t index;
            if (header.bitCount == 1) {
                // The leftmost pixel is the highest bit: x = 10 is byte 1, shifted down by 5.
                index = (row[x >> 3] >> (7 - (x & 7))) & 1;
            } else if (header.bitCount == 4) {
                // Two pixels to a byte, the even one in the high half.
                index = (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
            } else {
                index = row[x];
            }
            std::memcpy(target, palette[index], 3);
        }
    }
}

// The caller supplies a locked surface in the screen's current depth, with room for height rows
// pitch bytes apart.
void SpritePixelImport(const SpritePixelSource& source, void* surfacePixels, int32_t pitch) {
    if (source.width <= 0 || source.height <= 0) {
        return;
    }
    const int64_t rowStep = SpriteRowLength(source.width, source.bitsPerPixel);
    // Bottom-up rows fill the surface from its last row, so the picture stands upright.
    auto* target = static_cast<uint8_t*>(surfacePixels);
    ptrdiff_t targetStep = pitch;
    if (source.bottomUp) {
        // With pitch 640 and height 3 the rows go to offsets 1280, 640 and 0.
        target += static_cast<ptrdiff_t>(pitch) * (source.height - 1);
        targetStep = -targetStep;
    }
    const uint8_t* row = source.rows;
    // The two steps differ: the source moves by its padded row length, the target by the surface's
    // pitch, and bytes of the surface beyond the picture's width stay untouched.
    for (int32_t r = 0; r < source.height; ++r, row += rowStep, target += targetStep) {
        ImportRow(source, row, target);
    }
}

#endif  // HWY_ONCE
