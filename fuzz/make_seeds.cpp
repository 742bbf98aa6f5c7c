// Writes the generated part of the fuzz corpora: small pictures in every layout the loaders
// take (and a few they refuse), and minimal modules of the four common formats. The corpora
// under fuzz/corpus hold its output next to copies of the demo's own data.
//   fuzz_make_seeds <corpus folder>   (writes png/, jpeg/, bmp/ and module/ below it)
#include <cstdio>
#include <jpeglib.h>
#include <png.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/pictures/picture_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Set once by main from the command line before any seed is made; Write reads it for each file, so
// it has to be set first.
std::filesystem::path root;

// Creates the folder when it is not there yet and replaces a file of the same name, so a second
// run refreshes the corpus and leaves other files alone. The stream is a temporary, which closes
// the file at the end of the statement.
void Write(const std::string& folder, const std::string& name, const Bytes& bytes) {
    std::filesystem::create_directories(root / folder);
    std::ofstream(root / folder / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

// A pattern with edges and gradients, so every codec has something to do.
uint8_t Sample(uint32_t x, uint32_t y, uint32_t channel) {
    // The result depends on the arguments alone, so every run gives the same bytes. Blocks 3 wide
    // and 2 high alternate between the plain gradient and its inverted bits: (3, 0, 0) gives 111 ^
    // 0xA5 = 202, while (3, 2, 1) lies in a plain block and gives 111 + 22 + 85 = 218.
    return static_cast<uint8_t>((x * 37 + y * 11 + channel * 85) ^
                                ((x / 3 + y / 2) & 1 ? 0xA5 : 0));
}

// ---- PNG ------------------------------------------------------------------------------------

struct PngSeed {
    uint32_t width;
    uint32_t height;
    int colourType;
    int bitDepth;
    bool interlaced;
    // Becomes one alpha value per entry for a palette picture and a single transparent colour
    // otherwise. The layouts with their own alpha channel leave it off, as PNG allows no tRNS
    // chunk there.
    bool transparency;
    bool ancillary;  // text, gamma, background, physical size, significant bits, time, histogram
    bool smallIdat;  // many IDAT chunks
};

// Hands PngWrite a callback that sets up the header chunks, and row pointers to sample data
// already packed in the file's layout, so that no conversion by libpng is asked for here.
Bytes EncodePng(const PngSeed& seed) {
    // A palette gets every entry its bit depth can address, 16 for depth 4, because the rows are
    // filled with arbitrary bytes and any index may turn up. Zero doubles as the mark of a picture
    // without a palette in the tests below.
    const int entries = seed.colourType == PNG_COLOR_TYPE_PALETTE ? 1 << seed.bitDepth : 0;
    // libpng copies the palette, alpha, text and histogram data it is given, so these locals may
    // end with the callback. The calls go in chunk order: IHDR first, and PLTE before the chunks
    // that refer to its entries.
    const auto describe = [&seed, entries](png_structp writer, png_infop info) {
        png_set_compression_level(writer, 9);
        if (seed.smallIdat) {
            // This buffer size is also libpng's limit for one IDAT chunk. The 16 x 16 RGB seed has
            // 16 * (1 + 48) = 784 bytes before compression, which gives the reader's chunk joining
            // something to do.
            png_set_compression_buffer_size(writer, 64);
        }
        png_set_IHDR(writer, info, seed.width, seed.height, seed.bitDepth, seed.colourType,
                     seed.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        std::vector<png_color> palette(static_cast<size_t>(entries));
        std::vector<png_byte> alpha(static_cast<size_t>(entries));
        for (int i = 0; i < entries; i++) {
            palette[i] = {Sample(i, 0, 0), Sample(i, 1, 1), Sample(i, 2, 2)};
            // Falls by 7 per entry and wraps in 8 bits: entry 36 gets 3 and entry 37 gets 252, so
            // a 256-entry palette mixes opaque, partial and nearly clear entries.
            alpha[i] = static_cast<png_byte>(255 - i * 7);
        }
        if (entries > 0) {
            png_set_PLTE(writer, info, palette.data(), entries);
        }
        if (seed.transparency) {
            // The members are palette index, red, green, blue and grey. A grey of 1 fits even the
            // 2-bit seed, whose samples end at 3; a value beyond the bit depth would be out of
            // range for the chunk.
            png_color_16 colour = {0, 1, 2, 3, 1};
            if (entries > 0) {
                png_set_tRNS(writer, info, alpha.data(), entries, nullptr);
            } else {
                png_set_tRNS(writer, info, nullptr, 0, &colour);
            }
        }
        if (seed.ancillary) {
            // One text each for tEXt, zTXt and iTXt. The first two give their length in the text
            // length member, the third in the separate international one, with the other left 0.
            png_text texts[3] = {};
            char key[] = "Title", text[] = "fuzz seed", key2[] = "Comment",
                 text2[] = "a compressed comment", key3[] = "Author", text3[] = "seed";
            texts[0] = {PNG_TEXT_COMPRESSION_NONE, key, text, 9, 0, nullptr, nullptr};
            texts[1] = {PNG_TEXT_COMPRESSION_zTXt, key2, text2, 20, 0, nullptr, nullptr};
            texts[2] = {PNG_ITXT_COMPRESSION_NONE, key3, text3, 0, 4, nullptr, nullptr};
            png_set_text(writer, info, texts, 3);
            png_set_gAMA(writer, info, 0.45455);
            png_set_pHYs(writer, info, 2835, 2835, PNG_RESOLUTION_METER);
            // Index 1 serves palette pictures and grey 5 the grey ones, so a seed with this flag
            // needs a palette of at least two entries or a grey depth of at least 3 bits.
            png_color_16 background = {1, 2, 3, 4, 5};
            png_set_bKGD(writer, info, &background);
            png_color_8 bits = {};
            // For a palette picture sBIT describes the palette's 8-bit colours, not the indices,
            // so the bit depth of the pixels does not apply.
            const png_byte significant = static_cast<png_byte>(
                seed.colourType == PNG_COLOR_TYPE_PALETTE ? 8 : seed.bitDepth);
            bits.red = bits.green = bits.blue = bits.gray = bits.alpha = significant;
            png_set_sBIT(writer, info, &bits);
            png_time time = {2001, 2, 3, 4, 5, 6};
            png_set_tIME(writer, info, &time);
            png_set_cHRM(writer, info, 0.3127, 0.329, 0.64, 0.33, 0.3, 0.6, 0.15, 0.06);
            // A histogram needs exactly one count per palette entry and has no meaning without a
            // palette.
            if (entries > 0) {
                std::vector<png_uint_16> histogram(static_cast<size_t>(entries), 3);
                png_set_hIST(writer, info, histogram.data());
            }
        }
    };

    // One channel stands for both grey and palette pictures.
    int channels = 1;
    if (seed.colourType == PNG_COLOR_TYPE_RGB) {
        channels = 3;
    } else if (seed.colourType == PNG_COLOR_TYPE_GRAY_ALPHA) {
        channels = 2;
    } else if (seed.colourType == PNG_COLOR_TYPE_RGB_ALPHA) {
        channels = 4;
    }
    // Rounds the bits of a row up to whole bytes: 9 pixels of 2 bits are 18 bits, so 3 bytes; 3
    // RGB pixels of 16 bits take 18 bytes. Interlaced seeds supply full rows as well.
    const size_t rowBytes = (static_cast<size_t>(seed.width) * channels * seed.bitDepth + 7) / 8;
    std::vector<Bytes> rows(seed.height, Bytes(rowBytes));
    for (uint32_t y = 0; y < seed.height; y++) {
        for (size_t i = 0; i < rowBytes; i++) {
            // The x argument is a byte position rather than a pixel, which lets one loop serve all
            // bit depths and channel counts.
            rows[y][i] = Sample(static_cast<uint32_t>(i), y, 0);
        }
    }
    // These point into the rows, which must neither be resized nor destroyed until PngWrite has
    // returned.
    std::vector<png_bytep> pointers;
    for (Bytes& row : rows) {
        pointers.push_back(row.data());
    }
    return PngWrite(describe, nullptr, pointers);
}

void MakePngSeeds() {
    // Odd widths leave unused bits at row ends in the low-depth layouts, and the interlaced 1 x 1
    // picture leaves all Adam7 passes but the first empty.
    const PngSeed seeds[] = {
        {7, 5, PNG_COLOR_TYPE_GRAY, 1, false, false, false, false},
        {9, 4, PNG_COLOR_TYPE_GRAY, 2, true, true, false, false},
        {5, 5, PNG_COLOR_TYPE_GRAY, 4, false, false, true, false},
        {6, 3, PNG_COLOR_TYPE_GRAY, 16, false, true, false, false},
        {5, 6, PNG_COLOR_TYPE_RGB, 8, true, true, false, false},
        {3, 3, PNG_COLOR_TYPE_RGB, 16, true, false, true, false},
        {11, 2, PNG_COLOR_TYPE_PALETTE, 1, false, true, false, false},
        {5, 3, PNG_COLOR_TYPE_PALETTE, 2, true, false, false, false},
        {8, 8, PNG_COLOR_TYPE_PALETTE, 4, false, true, true, false},
        {4, 4, PNG_COLOR_TYPE_PALETTE, 8, false, true, false, false},
        {6, 5, PNG_COLOR_TYPE_GRAY_ALPHA, 8, true, false, false, false},
        {3, 4, PNG_COLOR_TYPE_GRAY_ALPHA, 16, false, false, false, false},
        {4, 7, PNG_COLOR_TYPE_RGB_ALPHA, 16, true, false, false, false},
        {16, 16, PNG_COLOR_TYPE_RGB, 8, false, false, false, true},
        {1, 1, PNG_COLOR_TYPE_RGB_ALPHA, 8, false, false, false, false},
        {1, 1, PNG_COLOR_TYPE_GRAY, 1, true, false, false, false},
    };
    int number = 0;
    for (const PngSeed& seed : seeds) {
        char name[64];
        // The number comes from the position in the table, so a seed added in the middle renames
        // all later ones and leaves their old files behind. The first two become
        // made-00-type0-depth1.png and made-01-type0-depth2-interlaced.png.
        std::snprintf(name, sizeof name, "made-%02d-type%d-depth%d%s.png", number++,
                      seed.colourType, seed.bitDepth, seed.interlaced ? "-interlaced" : "");
        Write("png", name, EncodePng(seed));
    }
}

// ---- JPEG -----------------------------------------------------------------------------------

struct JpegSeed {
    // Becomes part of the file name and must be unique in the table, or the later seed overwrites
    // the earlier one.
    const char* name;
    uint32_t width;
    uint32_t height;
    // Samples per pixel in the rows fed to the compressor; it must agree with inColourSpace.
    // libjpeg converts from there to fileColourSpace.
    int components;
    J_COLOR_SPACE inColourSpace;
    J_COLOR_SPACE fileColourSpace;
    int quality;
    bool progressive;
    bool arithmetic;
    // Counted in MCUs; 0 writes no restart markers.
    unsigned restartInterval;
    int horizontalSampling;  // of the first component; the others take 1
    int verticalSampling;
    bool optimise;
    bool markers;  // a comment and an application marker
};

// Supplies JpegWrite with three callbacks: compressor settings, extra markers and sample rows.
// libjpeg accepts extra markers only between the start of compression and the first row.
Bytes EncodeJpeg(const JpegSeed& seed) {
    const auto configure = [&seed](jpeg_compress_struct& compressor) {
        // Must come before the sampling factors, because it resets the component table to
        // libjpeg's defaults. The progressive script goes last, since it is built from the
        // component count and file colour space.
        jpeg_set_colorspace(&compressor, seed.fileColourSpace);
        // Below quality 25 the tables need 16-bit entries, which only a non-baseline file takes.
        jpeg_set_quality(&compressor, seed.quality, seed.quality >= 25);
        compressor.arith_code = seed.arithmetic;
        compressor.optimize_coding = seed.optimise;
        compressor.restart_interval = seed.restartInterval;
        if (compressor.num_components > 1) {
            compressor.comp_info[0].h_samp_factor = seed.horizontalSampling;
            compressor.comp_info[0].v_samp_factor = seed.verticalSampling;
            // The other components are set explicitly because the defaults differ: for YCCK
            // libjpeg gives the fourth component 2 x 2. With 2 x 2 on the first and 1 x 1 here,
            // the others are stored at half size both ways.
            for (int c = 1; c < compressor.num_components; c++) {
                compressor.comp_info[c].h_samp_factor = 1;
                compressor.comp_info[c].v_samp_factor = 1;
            }
        }
        if (seed.progressive) {
            jpeg_simple_progression(&compressor);
        }
    };
    const auto markers = [&seed](jpeg_compress_struct& compressor) {
        if (seed.markers) {
            const char comment[] = "fuzz seed";
            // The length leaves out the terminating zero, so the comment holds 9 bytes.
            jpeg_write_marker(&compressor, JPEG_COM, reinterpret_cast<const JOCTET*>(comment),
                              sizeof comment - 1);
            // An APP1 segment that begins like Exif data: the identifier with two zero bytes, then
            // the first four bytes of a little-endian TIFF header.
            const JOCTET application[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0};
            jpeg_write_marker(&compressor, JPEG_APP0 + 1, application, sizeof application);
        }
    };
    // One buffer serves all rows; the pointer that sampleRow returns holds a row only until the
    // next call.
    Bytes row(static_cast<size_t>(seed.width) * seed.components);
    const auto sampleRow = [&](uint32_t y) {
        for (size_t i = 0; i < row.size(); i++) {
            // Splits the byte position into pixel and channel: with 3 components, byte 7 is
            // channel 1 of pixel 2.
            row[i] = Sample(static_cast<uint32_t>(i / seed.components), y,
                            static_cast<uint32_t>(i % seed.components));
        }
        return row.data();
    };
    return JpegWrite({seed.width, seed.height, seed.components, seed.inColourSpace}, configure,
                     markers, sampleRow);
}

void MakeJpegSeeds() {
    // Many sizes do not fill their last MCU: 17 x 9 at 2 x 2 sampling takes two MCUs of 16 x 16.
    // The restart seed is 40 wide, thus three MCUs, and an interval of 1 puts a marker between
    // them.
    const JpegSeed seeds[] = {
        {"rgb-420", 17, 9, 3, JCS_RGB, JCS_YCbCr, 75, false, false, 0, 2, 2, false, false},
        {"rgb-444", 8, 8, 3, JCS_RGB, JCS_YCbCr, 90, false, false, 0, 1, 1, false, true},
        {"rgb-422", 21, 3, 3, JCS_RGB, JCS_YCbCr, 50, false, false, 0, 2, 1, true, false},
        {"rgb-440", 5, 19, 3, JCS_RGB, JCS_YCbCr, 60, false, false, 0, 1, 2, false, false},
        {"rgb-411", 33, 2, 3, JCS_RGB, JCS_YCbCr, 70, false, false, 0, 4, 1, false, false},
        {"grey", 13, 7, 1, JCS_GRAYSCALE, JCS_GRAYSCALE, 80, false, false, 0, 1, 1, false, false},
        {"rgb-file", 6, 6, 3, JCS_RGB, JCS_RGB, 85, false, false, 0, 1, 1, false, false},
        {"progressive-420", 19, 11, 3, JCS_RGB, JCS_YCbCr, 75, true, false, 0, 2, 2, false, false},
        {"progressive-grey", 9, 9, 1, JCS_GRAYSCALE, JCS_GRAYSCALE, 75, true, false, 0, 1, 1, false,
         false},
        {"restart", 40, 16, 3, JCS_RGB, JCS_YCbCr, 75, false, false, 1, 2, 2, false, false},
        {"progressive-restart", 24, 8, 3, JCS_RGB, JCS_YCbCr, 75, true, false, 2, 2, 1, false,
         false},
        {"arithmetic", 16, 8, 3, JCS_RGB, JCS_YCbCr, 75, false, true, 0, 2, 2, false, false},
        {"arithmetic-progressive", 16, 8, 3, JCS_RGB, JCS_YCbCr, 75, true, true, 0, 2, 2, false,
         false},
        {"quality-10-16-bit-tables", 8, 8, 3, JCS_RGB, JCS_YCbCr, 10, false, false, 0, 2, 2, false,
         false},
        {"cmyk", 7, 5, 4, JCS_CMYK, JCS_CMYK, 80, false, false, 0, 1, 1, false, false},
        {"ycck", 7, 5, 4, JCS_CMYK, JCS_YCCK, 80, true, false, 0, 2, 2, false, false},
        {"one-pixel", 1, 1, 3, JCS_RGB, JCS_YCbCr, 75, false, false, 0, 2, 2, false, false},
    };
    for (const JpegSeed& seed : seeds) {
        Write("jpeg", std::string("made-") + seed.name + ".jpg", EncodeJpeg(seed));
    }
}

// ---- BMP ------------------------------------------------------------------------------------

void Put16(Bytes& bytes, size_t at, uint32_t value) {
    // Writes the low byte first into bytes that must already exist; the vector does not grow. The
    // S3M and IT makers also patch their file pointers with it and Put32.
    bytes[at] = static_cast<uint8_t>(value);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

void Put32(Bytes& bytes, size_t at, uint32_t value) {
    Put16(bytes, at, value & 0xFFFF);
    Put16(bytes, at + 2, value >> 16);
}

struct BmpSeed {
    const char* name;
    int32_t width;
    int32_t height;
    uint16_t bitCount;
    uint32_t tableEntries;  // colour-table entries actually stored
    // 40, 108 or 124 for the header versions used here. The colour table starts after this many
    // bytes, and header bytes past the first 40 stay zero.
    uint32_t infoSize;
    // Goes into the header and nowhere else: the rows are laid out uncompressed whatever it says.
    uint32_t compression;
};

// Builds the file in a zero-filled buffer of its final size, so fields not set below are zero.
// Width and height must be positive here, because they determine that size.
Bytes EncodeBmp(const BmpSeed& seed) {
    // BMP rows are padded to a multiple of 4 bytes. At 1 bit, 13 pixels need 2 bytes and take 4;
    // at 4 bits, 9 pixels need 5 and take 8.
    int64_t rowLength = 0;
    switch (seed.bitCount) {
        case 1:
            rowLength = ((seed.width + 7) / 8 + 3) & ~3;
            break;
        case 4:
            rowLength = ((seed.width + 1) / 2 + 3) & ~3;
            break;
        case 8:
            rowLength = (seed.width + 3) & ~3;
            break;
        case 16:
            rowLength = (2 * seed.width + 3) & ~3;
            break;
        case 24:
            // 3 * width plus width is a multiple of 4, so the low two bits of the width are
            // exactly the padding: width 7 gives 21 + 3 = 24.
            rowLength = 3 * seed.width + (seed.width & 3);
            break;
        // Used for 32 bits and also for the 2-bit seed, which gets 16 bytes for each row of 4
        // pixels.
        default:
            rowLength = 4 * static_cast<int64_t>(seed.width);
            break;
    }
    // File header, info header and colour table precede the pixels: 14 + 40 + 4 * 16 = 118 for the
    // full 4-bit seed.
    const size_t offBits = 14 + seed.infoSize + 4 * seed.tableEntries;
    Bytes bytes(offBits + rowLength * seed.height);
    bytes[0] = 'B';
    bytes[1] = 'M';
    Put32(bytes, 2, static_cast<uint32_t>(bytes.size()));
    Put32(bytes, 10, static_cast<uint32_t>(offBits));
    Put32(bytes, 14, seed.infoSize);
    Put32(bytes, 18, static_cast<uint32_t>(seed.width));
    Put32(bytes, 22, static_cast<uint32_t>(seed.height));
    Put16(bytes, 26, 1);
    Put16(bytes, 28, seed.bitCount);
    Put32(bytes, 30, seed.compression);
    Put32(bytes, 34, static_cast<uint32_t>(rowLength * seed.height));
    // The number of colours used. In this field 0 stands for the full table of the bit count,
    // which is what the 8-bit seed without a table says.
    Put32(bytes, 46, seed.tableEntries);
    for (uint32_t i = 0; i < seed.tableEntries; i++) {
        for (uint32_t c = 0; c < 3; c++) {
            // The order in the file is blue, green, red; the fourth byte of the entry stays zero.
            bytes[14 + seed.infoSize + 4 * i + c] = Sample(i, c, c);
        }
    }
    for (size_t i = offBits; i < bytes.size(); i++) {
        // Fills row padding too, so a loader that takes padding for pixels shows a visible error.
        bytes[i] = Sample(static_cast<uint32_t>(i), 0, 1);
    }
    return bytes;
}

void MakeBmpSeeds() {
    const BmpSeed seeds[] = {
        {"1-bit-odd", 13, 3, 1, 2, 40, 0},
        {"4-bit", 3, 4, 4, 16, 40, 0},
        {"4-bit-short-table", 9, 2, 4, 5, 40, 0},
        {"8-bit", 5, 3, 8, 256, 40, 0},
        {"8-bit-no-table", 6, 2, 8, 0, 40, 0},
        {"16-bit", 5, 3, 16, 0, 40, 0},
        {"24-bit", 7, 2, 24, 0, 40, 0},
        {"32-bit", 3, 3, 32, 0, 40, 0},
        {"v4-header", 4, 2, 24, 0, 108, 0},
        {"v5-header-8-bit", 4, 2, 8, 4, 124, 0},
        {"rle8", 4, 2, 8, 4, 40, 1},
        {"bitfields", 4, 2, 16, 0, 40, 3},
        {"2-bit", 4, 2, 2, 4, 40, 0},
        {"one-pixel", 1, 1, 24, 0, 40, 0},
    };
    for (const BmpSeed& seed : seeds) {
        Write("bmp", std::string("made-") + seed.name + ".bmp", EncodeBmp(seed));
    }
    // Stored top row first (negative height): refused.
    BmpSeed topDown = {"top-down", 3, 2, 24, 0, 40, 0};
    // Encoded with height 2 and patched afterwards, since a negative height would make the buffer
    // size negative. The field then holds FE FF FF FF.
    Bytes bytes = EncodeBmp(topDown);
    Put32(bytes, 22, static_cast<uint32_t>(-2));
    Write("bmp", "made-top-down.bmp", bytes);
}

// ---- Modules --------------------------------------------------------------------------------

void Append(Bytes& bytes, const void* data, size_t length) {
    // The source must not lie inside the destination, which may move its storage while growing.
    const auto* from = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), from, from + length);
}

void AppendText(Bytes& bytes, const char* text, size_t field) {
    // Pads with zeros and cuts text that is too long; text that fills the field gets no
    // terminator. "wave" in a field of 22 is followed by 18 zeros.
    Bytes padded(field, 0);
    std::memcpy(padded.data(), text, std::min(field, std::strlen(text)));
    Append(bytes, padded.data(), field);
}

void Append8(Bytes& bytes, uint32_t value) {
    bytes.push_back(static_cast<uint8_t>(value));
}

void Append16(Bytes& bytes, uint32_t value) {
    // Low byte first, as XM, S3M and IT store numbers. MOD stores its words high byte first, so
    // MakeMod writes those bytes singly.
    Append8(bytes, value & 0xFF);
    Append8(bytes, value >> 8);
}

void Append32(Bytes& bytes, uint32_t value) {
    Append16(bytes, value & 0xFFFF);
    Append16(bytes, value >> 16);
}

// A short looped wave, signed 8-bit.
Bytes Wave(size_t length) {
    Bytes wave(length);
    for (size_t i = 0; i < length; i++) {
        // The first half runs from 90 to 96 and the second from -90 to -84, within signed 8 bits.
        // Byte 32 of 64 is -90 + 4 = -86, stored as 0xAA.
        wave[i] = static_cast<uint8_t>(static_cast<int8_t>(i < length / 2 ? 90 : -90) + i % 7);
    }
    return wave;
}

// 4 channels, one pattern, one looped sample, a few notes and effects.
Bytes MakeMod() {
    Bytes bytes;
    AppendText(bytes, "fuzz seed", 20);
    const Bytes wave = Wave(64);
    // The format has a fixed table of 31 headers of 30 bytes, so unused samples are written as
    // well.
    for (int sample = 0; sample < 31; sample++) {
        AppendText(bytes, sample == 0 ? "wave" : "", 22);
        // MOD counts lengths in 16-bit words: 64 bytes are 32. The loop length below has a high
        // byte of 0, so the wave must stay under 256 words.
        const uint32_t words = sample == 0 ? static_cast<uint32_t>(wave.size() / 2) : 0;
        Append8(bytes, words >> 8);
        Append8(bytes, words & 0xFF);
        Append8(bytes, 0);                     // fine tune
        Append8(bytes, sample == 0 ? 64 : 0);  // volume
        Append16(bytes, 0);                    // loop start
        Append8(bytes, 0);
        Append8(bytes, sample == 0 ? static_cast<uint8_t>(words) : 1);  // loop length
    }
    Append8(bytes, 2);    // song length
    Append8(bytes, 127);  // restart
    // Plays patterns 0 and 1. Readers take the number of stored patterns from the highest entry in
    // this table, so it must match the two written below.
    Bytes orders(128, 0);
    orders[1] = 1;
    Append(bytes, orders.data(), orders.size());
    Append(bytes, "M.K.", 4);
    for (int pattern = 0; pattern < 2; pattern++) {
        Bytes cells(64 * 4 * 4, 0);
        const int periods[] = {428, 381, 339, 320, 285, 254, 226, 214};
        for (int row = 0; row < 64; row += 4) {
            const int period = periods[(row / 4 + pattern) % 8];
            // A note every fourth row, moving one channel on each time: row 20 falls on channel 1,
            // cell 81, byte 324.
            uint8_t* cell = &cells[(row * 4 + row / 4 % 4) * 4];
            // The upper four bits of this byte belong to the sample number and stay zero for
            // sample 1. Period 428 is 0x1AC, stored as 01 AC.
            cell[0] = static_cast<uint8_t>(period >> 8);
            cell[1] = static_cast<uint8_t>(period & 0xFF);
            cell[2] = static_cast<uint8_t>(0x10 | (row % 16 == 4 ? 0x4 : 0));  // sample 1, vibrato
            cell[3] = row % 16 == 4 ? 0x44 : 0;
        }
        // The last cell of the pattern; row 63 has no note, so nothing is overwritten.
        cells[(63 * 4 + 3) * 4 + 2] = 0x0F;  // speed
        cells[(63 * 4 + 3) * 4 + 3] = 0x03;
        Append(bytes, cells.data(), cells.size());
    }
    Append(bytes, wave.data(), wave.size());
    return bytes;
}

// One pattern, one instrument with one sample and a volume envelope, linear frequencies.
Bytes MakeXm() {
    Bytes bytes;
    Append(bytes, "Extended Module: ", 17);
    AppendText(bytes, "fuzz seed", 20);
    Append8(bytes, 0x1A);
    AppendText(bytes, "seed maker", 20);
    Append16(bytes, 0x0104);
    // Counts its own 4 bytes, eight 16-bit fields and the 256 orders: 4 + 16 + 256 = 276.
    Append32(bytes, 276);  // header size from here
    Append16(bytes, 2);    // song length
    Append16(bytes, 0);    // restart
    Append16(bytes, 4);    // channels
    Append16(bytes, 1);    // patterns
    Append16(bytes, 1);    // instruments
    Append16(bytes, 1);    // linear frequency table
    Append16(bytes, 6);    // tempo
    Append16(bytes, 125);  // BPM
    Bytes orders(256, 0);
    Append(bytes, orders.data(), orders.size());

    // Pattern: packed cells, 16 rows.
    Bytes cells;
    for (int row = 0; row < 16; row++) {
        for (int channel = 0; channel < 4; channel++) {
            if (channel == row % 4) {
                // Bit 7 marks a packed cell and the low five bits say which of the five values
                // follow. A cell of 0x80 alone is empty, so a row takes 6 + 3 bytes and the
                // pattern 144.
                Append8(cells, 0x80 | 0x01 | 0x02 | 0x04 | 0x08 | 0x10);
                Append8(cells, 49 + row);               // note
                Append8(cells, 1);                      // instrument
                // Values from 0x10 set the volume, here 0 in the first row up to 60 in the last.
                Append8(cells, 0x10 + 4 * row);         // volume column
                Append8(cells, row == 15 ? 0xD : 0x1);  // pattern break, else portamento up
                Append8(cells, row == 15 ? 0 : 2);
            } else {
                Append8(cells, 0x80);
            }
        }
    }
    // The pattern header's length, including this field: 4 + 1 + 2 + 2.
    Append32(bytes, 9);
    Append8(bytes, 0);
    Append16(bytes, 16);
    Append16(bytes, static_cast<uint32_t>(cells.size()));
    Append(bytes, cells.data(), cells.size());

    // Instrument.
    Append32(bytes, 263);
    AppendText(bytes, "wave", 22);
    Append8(bytes, 0);
    Append16(bytes, 1);   // samples
    Append32(bytes, 40);  // sample header size
    Bytes keymap(96, 0);
    Append(bytes, keymap.data(), keymap.size());
    // Pairs of tick and volume. The format stores 12 points whatever the count; the eight not
    // given are zero, and the count written below must be 4.
    const uint16_t envelope[12][2] = {{0, 64}, {8, 40}, {32, 20}, {64, 0}};
    for (const auto& point : envelope) {
        Append16(bytes, point[0]);
        Append16(bytes, point[1]);
    }
    for (int i = 0; i < 12; i++) {
        Append32(bytes, 0);  // panning envelope
    }
    Append8(bytes, 4);  // volume points
    Append8(bytes, 0);  // panning points
    Append8(bytes, 1);  // sustain
    Append8(bytes, 0);  // loop start
    Append8(bytes, 2);  // loop end
    Append8(bytes, 0);
    Append8(bytes, 0);
    Append8(bytes, 0);
    Append8(bytes, 1 | 2);  // volume envelope on, with sustain
    Append8(bytes, 0);
    Append8(bytes, 0);  // vibrato type, sweep, depth, rate
    Append8(bytes, 0);
    Append8(bytes, 0);
    Append8(bytes, 0);
    Append16(bytes, 0x100);  // fade-out
    // Brings the instrument header to the 263 bytes announced at its start; a field added or
    // dropped above changes that number.
    Bytes reserved(22, 0);
    Append(bytes, reserved.data(), reserved.size());

    // Sample header and delta-coded data.
    const Bytes wave = Wave(48);
    // Lengths and loop points are in bytes. The fields from here through the name add up to the 40
    // bytes announced in the instrument header.
    Append32(bytes, static_cast<uint32_t>(wave.size()));
    Append32(bytes, 0);
    Append32(bytes, static_cast<uint32_t>(wave.size()));
    Append8(bytes, 64);   // volume
    Append8(bytes, 0);    // fine tune
    Append8(bytes, 1);    // forward loop
    Append8(bytes, 128);  // panning
    Append8(bytes, 0);    // relative note
    Append8(bytes, 0);
    AppendText(bytes, "wave", 22);
    uint8_t previous = 0;
    for (uint8_t value : wave) {
        // Stores the difference from the previous byte, modulo 256: 90, 91 becomes 90, 1, and the
        // step from 96 back to 90 becomes 250. The reader's running sum wraps the same way.
        Append8(bytes, static_cast<uint8_t>(value - previous));
        previous = value;
    }
    return bytes;
}

// One pattern, one looped sample; header, orders, parapointers, then paragraphs.
Bytes MakeS3m() {
    Bytes bytes;
    AppendText(bytes, "fuzz seed", 28);
    Append8(bytes, 0x1A);
    Append8(bytes, 16);
    Append16(bytes, 0);
    Append16(bytes, 2);       // orders
    Append16(bytes, 1);       // instruments
    Append16(bytes, 1);       // patterns
    Append16(bytes, 0);       // flags
    Append16(bytes, 0x1320);  // tracker version
    Append16(bytes, 2);       // unsigned samples
    Append(bytes, "SCRM", 4);
    Append8(bytes, 64);    // global volume
    Append8(bytes, 6);     // speed
    Append8(bytes, 125);   // tempo
    Append8(bytes, 0xB0);  // stereo, master volume
    Append8(bytes, 0);
    Append8(bytes, 0xFC);  // a panning table follows
    Bytes reserved(8, 0);
    Append(bytes, reserved.data(), reserved.size());
    Append16(bytes, 0);
    for (int channel = 0; channel < 32; channel++) {
        // Gives 0, 9, 2, 11 for the first four channels, alternating left and right; 255 switches
        // a channel off.
        Append8(bytes, channel < 4 ? (channel % 2 ? 8 + channel : channel) : 255);
    }
    Append8(bytes, 0);  // orders: pattern 0, end
    Append8(bytes, 255);
    // Parapointers (in 16-byte paragraphs): instrument at 0x70, pattern at 0x80 + ...
    const size_t pointers = bytes.size();
    // Placeholders, patched once the blocks' positions are known. Positions are kept as offsets
    // because appending may move the vector's storage.
    Append16(bytes, 0);
    Append16(bytes, 0);
    for (int channel = 0; channel < 32; channel++) {
        Append8(bytes, 0x20 | (channel % 2 ? 0x0C : 0x03));
    }
    // Parapointers count 16-byte units, so each block they name must start on such a boundary.
    auto align = [&bytes] {
        while (bytes.size() % 16 != 0) {
            Append8(bytes, 0);
        }
    };
    align();
    const size_t instrument = bytes.size();
    // The header and tables end at byte 134 and are padded to 144, so the pointer is 9.
    Put16(bytes, pointers, static_cast<uint32_t>(instrument / 16));
    const Bytes wave = Wave(64);
    Append8(bytes, 1);  // a sample
    AppendText(bytes, "wave.raw", 12);
    // Place of the three-byte pointer to the sample data, filled in at the end: the high byte
    // comes first, then the low 16 bits.
    const size_t memorySegment = bytes.size();
    Append8(bytes, 0);
    Append16(bytes, 0);
    Append32(bytes, static_cast<uint32_t>(wave.size()));
    Append32(bytes, 0);
    Append32(bytes, static_cast<uint32_t>(wave.size()));
    Append8(bytes, 64);  // volume
    Append8(bytes, 0);
    Append8(bytes, 0);  // not packed
    Append8(bytes, 1);  // looped
    Append32(bytes, 8363);
    Bytes spare(12, 0);
    Append(bytes, spare.data(), spare.size());
    AppendText(bytes, "wave", 28);
    Append(bytes, "SCRS", 4);
    align();

    const size_t pattern = bytes.size();
    Put16(bytes, pointers + 2, static_cast<uint32_t>(pattern / 16));
    Bytes packed;
    for (int row = 0; row < 64; row++) {
        if (row % 4 == 0) {
            const int channel = row / 4 % 4;
            // The low five bits are the channel; the flags announce note and instrument, volume,
            // and effect, in the order of the bytes that follow.
            Append8(packed, 0x20 | 0x40 | 0x80 | channel);
            // The high half is the octave and the low half the semitone. The remainder keeps the
            // semitone within 0 to 11, so row 48 starts at 0x40 again.
            Append8(packed, 0x40 + row / 4 % 12);  // octave 4
            Append8(packed, 1);
            Append8(packed, 48);
            // S3M numbers its effect letters from A = 1, so 'H' - '@' is 8.
            Append8(packed, row == 60 ? 'C' - '@' : 'H' - '@');  // break, else vibrato
            Append8(packed, row == 60 ? 0 : 0x44);
        }
        // A zero ends every row, including rows without notes.
        Append8(packed, 0);
    }
    // The length includes its own two bytes: 160 bytes of cells give 162.
    Append16(bytes, static_cast<uint32_t>(packed.size() + 2));
    Append(bytes, packed.data(), packed.size());
    align();

    const size_t sampleData = bytes.size();
    bytes[memorySegment] = static_cast<uint8_t>((sampleData / 16) >> 16);
    Put16(bytes, memorySegment + 1, static_cast<uint32_t>((sampleData / 16) & 0xFFFF));
    for (uint8_t value : wave) {
        // The header declares unsigned samples; flipping the top bit maps 90 to 218 and -90 to 38.
        Append8(bytes, static_cast<uint8_t>(value ^ 0x80));  // unsigned
    }
    return bytes;
}

// Sample mode (no instruments), one pattern, one looped 8-bit sample.
Bytes MakeIt() {
    Bytes bytes;
    Append(bytes, "IMPM", 4);
    AppendText(bytes, "fuzz seed", 26);
    Append16(bytes, 0x1004);  // pattern highlight
    Append16(bytes, 2);       // orders
    Append16(bytes, 0);       // instruments
    Append16(bytes, 1);       // samples
    Append16(bytes, 1);       // patterns
    Append16(bytes, 0x0214);  // created with
    Append16(bytes, 0x0214);  // compatible with
    // The flag for instruments stays clear, so the number in a pattern cell names a sample
    // directly.
    Append16(bytes, 1 | 8);   // stereo, linear slides
    Append16(bytes, 0);       // no message
    Append8(bytes, 128);      // global volume
    Append8(bytes, 48);       // mixing volume
    Append8(bytes, 6);        // speed
    Append8(bytes, 125);      // tempo
    Append8(bytes, 128);      // separation
    Append8(bytes, 0);
    Append16(bytes, 0);
    Append32(bytes, 0);
    Append32(bytes, 0);
    for (int channel = 0; channel < 64; channel++) {
        Append8(bytes, channel < 4 ? 32 : 32 | 128);  // centre; channels past 4 off
    }
    for (int channel = 0; channel < 64; channel++) {
        Append8(bytes, 64);
    }
    Append8(bytes, 0);  // orders: pattern 0, end
    Append8(bytes, 255);
    const size_t pointers = bytes.size();
    // Unlike S3M, IT uses plain byte offsets from the start of the file, so the blocks need no
    // alignment. Both are patched when their blocks begin.
    Append32(bytes, 0);  // sample
    Append32(bytes, 0);  // pattern

    const size_t sample = bytes.size();
    Put32(bytes, pointers, static_cast<uint32_t>(sample));
    const Bytes wave = Wave(64);
    Append(bytes, "IMPS", 4);
    AppendText(bytes, "wave.raw", 12);
    Append8(bytes, 0);
    Append8(bytes, 64);        // global volume
    Append8(bytes, 1 | 0x10);  // has data, looped
    Append8(bytes, 64);        // volume
    AppendText(bytes, "wave", 26);
    Append8(bytes, 1);   // signed
    Append8(bytes, 32);  // default panning
    Append32(bytes, static_cast<uint32_t>(wave.size()));
    Append32(bytes, 0);
    Append32(bytes, static_cast<uint32_t>(wave.size()));
    Append32(bytes, 8363);
    Append32(bytes, 0);
    Append32(bytes, 0);
    const size_t dataPointer = bytes.size();
    Append32(bytes, 0);
    Append8(bytes, 0);  // vibrato speed, depth, rate, type
    Append8(bytes, 0);
    Append8(bytes, 0);
    Append8(bytes, 0);

    const size_t pattern = bytes.size();
    Put32(bytes, pointers + 4, static_cast<uint32_t>(pattern));
    Bytes packed;
    for (int row = 0; row < 32; row++) {
        if (row % 2 == 0) {
            const int channel = row / 2 % 4;
            // Channels count from 1 here because a zero byte ends the row; bit 7 says that a mask
            // byte follows, naming the values present.
            Append8(packed, 0x80 | (channel + 1));
            Append8(packed, 1 | 2 | 4 | 8);
            Append8(packed, 60 + row / 2 % 12);                  // note
            Append8(packed, 1);                                  // sample
            Append8(packed, 50);                                 // volume
            Append8(packed, row == 30 ? 'C' - '@' : 'J' - '@');  // break, else arpeggio
            Append8(packed, row == 30 ? 0 : 0x37);
        }
        Append8(packed, 0);
    }
    // Covers the packed cells alone, without the 8-byte header: 16 * 7 + 32 = 144. The S3M length
    // counts its own field as well.
    Append16(bytes, static_cast<uint32_t>(packed.size()));
    Append16(bytes, 32);  // rows
    Append32(bytes, 0);
    Append(bytes, packed.data(), packed.size());

    // The sample data comes last, so its offset is the current size, here 434.
    Put32(bytes, dataPointer, static_cast<uint32_t>(bytes.size()));
    Append(bytes, wave.data(), wave.size());
    return bytes;
}

void MakeModuleSeeds() {
    Write("module", "made.mod", MakeMod());
    Write("module", "made.xm", MakeXm());
    Write("module", "made.s3m", MakeS3m());
    Write("module", "made.it", MakeIt());
}

}  // namespace

// A wrong argument count returns 2 before anything is written. The four makers share nothing but
// root, so their order is free.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    root = argv[1];
    MakePngSeeds();
    MakeJpegSeeds();
    MakeBmpSeeds();
    MakeModuleSeeds();
    return 0;
}
