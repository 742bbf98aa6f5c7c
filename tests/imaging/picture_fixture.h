// Pictures made at run time with the libraries' own writers, and helpers around the registry.
#pragma once

#include <cstdio>
#include <jpeglib.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "imaging/image_decoder.h"

using Bytes = std::vector<uint8_t>;

struct PngPicture {
    uint32_t width = 0;
    uint32_t height = 0;
    int colourType = 0;
    int bitDepth = 8;
    bool interlaced = false;
    // One value per sample, rows top first, channels in file order (grey or R, G, B, then alpha).
    std::vector<uint16_t> samples;
    std::vector<uint8_t> palette;       // R, G, B triples
    std::vector<uint8_t> paletteAlpha;  // tRNS of a palette picture
    bool hasTransparentColour = false;  // tRNS of a grey or RGB picture
    uint16_t transparentColour[3] = {};
};

Bytes EncodePng(const PngPicture& picture);
int PngChannels(int colourType);

struct JpegPicture {
    uint32_t width = 0;
    uint32_t height = 0;
    int components = 3;
    J_COLOR_SPACE inColourSpace = JCS_RGB;
    std::vector<uint8_t> samples;  // interleaved, rows top first
    int quality = 90;
    bool progressive = false;
    bool arithmetic = false;
    bool optimize = false;  // Huffman tables fitted to the picture
    unsigned restartInterval = 0;
    bool ycck = false;         // store CMYK input as YCCK
    bool adobeMarker = true;   // only looked at for CMYK and YCCK
    size_t commentLength = 0;  // a COM marker of this many bytes after the header markers
};

Bytes EncodeJpeg(const JpegPicture& picture);

// The library's own decode of a JPEG, ISLOW, written as BGR rows of exactly 3 * width bytes.
Bytes ReferenceDecodeJpeg(const Bytes& file, uint32_t* width, uint32_t* height);

// The JPEG and PNG records, taken from the registry the first time any test asks; the
// decoders' registration operations work only once per process.
const ImageDecoder* JpegRecord();
const ImageDecoder* PngRecord();
// Empties the registry and registers the given records in order.
void RegistryWith(std::initializer_list<const ImageDecoder*> decoders);

// A decode through the registry into a buffer laid out as the sprite loader does it (row step
// 3 * width + (width & 3), one spare row), first filled with fill.
struct Decoded {
    bool accepted = false;
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t rowStep = 0;
    Bytes buffer;
};
// The block is copied to the very end of its memory pages, so any read past it faults.
Decoded DecodeMemory(const Bytes& file, uint8_t fill = 0xCD);
Decoded DecodeFile(const std::string& path, uint8_t fill = 0xCD);
// Just the 3 * width bytes of every row, rows top first.
Bytes PackedRows(const Decoded& decoded);

std::string WriteTemporaryFile(const std::string& name, const Bytes& contents);
int OpenDescriptorCount();
