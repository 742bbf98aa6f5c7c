// The pixel work of the sprite loader: the BMP layout it reads itself, the expansion of palette
// BMPs to 24-bit rows, and the copy of picture rows into a locked surface in the screen's format.
#pragma once

#include <cstddef>
#include <cstdint>

// Why the loader cannot use a BMP, so that its line can say what to do about it.
enum class BmpFault {
    kNone,
    kDamaged,    // a header or the pixel rows go past the end of the file, or a side is 0
    kOs2,        // the 12- or 64-byte information header of OS/2
    kRunLength,  // compression 1 or 2
    kBitFields,  // compression 3 or 6: the usual 16- and 32-bit layouts of image editors
    kCoding,     // another compression: an embedded JPEG or PNG, or one unknown
    kTopDown,    // a negative height: the top row stored first
    kBitCount,   // bits per pixel other than 1, 4, 8, 16, 24 or 32
    kTooLarge,   // a side above kBmpMaximumSide
};

// The fields of a BMP file that the loader reads.
struct BmpHeader {
    uint32_t offBits;   // offset of the pixel rows
    uint32_t infoSize;  // the colour table follows the information header
    int32_t width;
    int32_t height;        // positive: rows stored bottom row first
    uint16_t bitCount;     // 1, 4, 8, 16, 24 or 32
    uint32_t compression;  // 0: uncompressed
    BmpFault fault;
};

constexpr size_t kBmpFileHeaderSize = 14;
constexpr uint32_t kBmpInfoHeaderSize = 40;
constexpr int32_t kBmpMaximumSide = 16384;

// True when file (size bytes, beginning with "BM") is a BMP that the loader can use: the
// headers, an uncompressed layout of a supported bit count, a width and height of 1 to 16384,
// and every pixel row lie inside the file. The header is filled as far as it could be read,
// and its fault says why the file cannot be used.
bool SpriteBmpRead(const uint8_t* file, size_t size, BmpHeader* header);

// Bytes of one stored row, padding included.
int64_t SpriteRowLength(int32_t width, int32_t bitsPerPixel);
// Row length of the work buffer, the same as a 24-bit BMP row: 3 × width + (width AND 3).
inline int64_t SpriteWorkRowStep(int32_t width) {
    return 3 * static_cast<int64_t>(width) + (width & 3);
}

// Writes the rows of a 1-, 4- or 8-bit BMP as 24-bit rows (blue, green, red) into buffer, file
// row r at buffer + r × rowStep. A colour index whose entry does not lie between the
// information header and the pixel rows gives black. Does nothing for other files.
void SpriteExpandPalette(const uint8_t* file, size_t size, uint8_t* buffer, int32_t rowStep);

struct SpritePixelSource {
    const uint8_t* rows;  // the first row as stored
    // First byte past the memory that holds the rows: a 24-bit row's last pixel on a 32-bit
    // screen takes the byte after it only from inside this bound, else 0.
    const uint8_t* end;
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;  // 8, 16, 24 or 32
    bool bottomUp;         // BMP rows; decoded pictures come top row first
};

// Copies the source upright into locked surface memory, converting by the screen's depth and
// pixel format.
void SpritePixelImport(const SpritePixelSource& source, void* surfacePixels, int32_t pitch);
