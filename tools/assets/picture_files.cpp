/*
 * Turns painted images into BMP, PNG and JPEG bytes and saves finished bytes to disk. BMP is put
 * together byte by byte here, while PNG and JPEG prepare rows and settings and hand them to shared
 * writers, partly as callbacks. Formats with a palette go over the pixels twice, first to collect
 * the colours and then to look up each pixel's index. Too many colours, or a file that can't be
 * opened, end in an exception.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

#include <jpeglib.h>
#include <png.h>

#include "tools/assets/assets.h"
#include "tools/pictures/picture_writer.h"

namespace {

void Put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(v & 0xFF);
    out.push_back((v >> 8) & 0xFF);
}
// Low half first, so the bytes come out in the little-endian order BMP uses: 0x12345678 becomes 78
// 56 34 12.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

// Alpha is left out, so pixels that differ only in alpha share one palette entry.
uint32_t Key(const Color& c) {
    return (c.r << 16) | (c.g << 8) | c.b;
}

}  // namespace

std::vector<uint8_t> EncodeBmp(const Image& image, int bits) {
    std::vector<Color> palette;
    std::map<uint32_t, int> index;
    if (bits <= 8) {
        for (const Color& c : image.pixels) {
            // emplace changes nothing for a known colour, so the palette grows only when a colour
            // is first met, and entries are numbered in that order from 0.
            if (index.emplace(Key(c), static_cast<int>(palette.size())).second)
                palette.push_back(c);
        }
        if (palette.size() > (1u << bits))
            throw std::runtime_error("too many colours for the BMP");
    }
    // BMP rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits need 15 bytes and take 16.
    const int rowBytes = ((image.width * bits + 31) / 32) * 4;
    const uint32_t tableBytes = static_cast<uint32_t>(palette.size()) * 4;
    // 14 bytes of file header, 40 of info header, then 4 per palette entry.
    const uint32_t offset = 14 + 40 + tableBytes;
    std::vector<uint8_t> out;
    out.push_back('B');
    out.push_back('M');
    Put32(out, offset + rowBytes * image.height);
    Put32(out, 0);
    Put32(out, offset);
    Put32(out, 40);
    Put32(out, image.width);
    Put32(out, image.height);
    Put16(out, 1);
    Put16(out, bits);
    Put32(out, 0);
    Put32(out, rowBytes * image.height);
    Put32(out, 2835);
    Put32(out, 2835);
    // Must be the real count, because the table may hold fewer than 2^bits entries.
    Put32(out, static_cast<uint32_t>(palette.size()));
    Put32(out, 0);
    for (const Color& c : palette) {
        out.push_back(c.b);
        out.push_back(c.g);
        out.push_back(c.r);
        out.push_back(0);
    }
    // A positive height in the header means that the bottom row is stored first.
    for (int y = image.height - 1; y >= 0; --y) {
        std::vector<uint8_t> row(rowBytes, 0);
        for (int x = 0; x < image.width; ++x) {
            const Color& c = image.At(x, y);
            switch (bits) {
                case 1:
                    // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1.
                    if (index[Key(c)])
                        row[x / 8] |= 0x80 >> (x % 8);
                    break;
                case 4:
                    // Even x goes in the high four bits, odd x in the low four.
                    row[x / 2] |= index[Key(c)] << (x % 2 ? 0 : 4);
                    break;
                case 8:
                    row[x] = static_cast<uint8_t>(index[Key(c)]);
                    break;
                case 16: {
                    // Keeps the top five bits of each channel: (255, 128, 0) gives 31, 16 and 0,
                    // packed as 0x7E00.
                    const uint16_t v = ((c.r >> 3) << 10) | ((c.g >> 3) << 5) | (c.b >> 3);
                    row[x * 2] = v & 0xFF;
                    row[x * 2 + 1] = v >> 8;
                    break;
                }
                case 24:
                    row[x * 3] = c.b;
                    row[x * 3 + 1] = c.g;
                    row[x * 3 + 2] = c.r;
                    break;
                case 32:
                    row[x * 4] = c.b;
                    row[x * 4 + 1] = c.g;
                    row[x * 4 + 2] = c.r;
                    row[x * 4 + 3] = c.a;
                    break;
            }
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

std::vector<uint8_t> EncodePng(const Image& image, PngKind kind, int bitDepth, bool interlaced,
                               bool transparency) {
    int colorType = PNG_COLOR_TYPE_RGB;
    int channels = 3;
    switch (kind) {
        case PngKind::Grey:
            colorType = PNG_COLOR_TYPE_GRAY;
            channels = 1;
            break;
        case PngKind::Rgb:
            colorType = PNG_COLOR_TYPE_RGB;
            channels = 3;
            break;
        case PngKind::Palette:
            colorType = PNG_COLOR_TYPE_PALETTE;
            channels = 1;
            break;
        case PngKind::GreyAlpha:
            colorType = PNG_COLOR_TYPE_GRAY_ALPHA;
            channels = 2;
            break;
        case PngKind::Rgba:
            colorType = PNG_COLOR_TYPE_RGB_ALPHA;
            channels = 4;
            break;
    }
    std::map<uint32_t, int> index;
    std::vector<png_color> palette;
    std::vector<png_byte> alpha;
    if (kind == PngKind::Palette) {
        for (const Color& c : image.pixels) {
            if (index.emplace(Key(c), static_cast<int>(palette.size())).second) {
                palette.push_back({c.r, c.g, c.b});
                // Only pure black gets alpha 0. The list runs parallel to the palette, as the tRNS
                // chunk expects.
                alpha.push_back(Key(c) == 0 ? 0 : 255);
            }
        }
        if (palette.size() > (1u << bitDepth))
            throw std::runtime_error("too many colours for the PNG");
    }
    const int sampleBytes = bitDepth == 16 ? 2 : 1;
    std::vector<std::vector<uint8_t>> rows(
        image.height, std::vector<uint8_t>(image.width * channels * sampleBytes));
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const Color& c = image.At(x, y);
            // The weights add up to 100, so white stays 255; pure red gives 76.
            const int grey = (c.r * 30 + c.g * 59 + c.b * 11) / 100;
            int samples[4] = {c.r, c.g, c.b, c.a};
            if (kind == PngKind::Grey || kind == PngKind::GreyAlpha) {
                samples[0] = grey;
                samples[1] = c.a;
            }
            if (kind == PngKind::Palette)
                samples[0] = index[Key(c)];
            for (int s = 0; s < channels; ++s) {
                int value = samples[s];
                // Narrow samples keep their top bits, so 200 at 4 bits becomes 12. Palette values
                // are indexes already below 2^bitDepth and must not be shifted.
                if (kind != PngKind::Palette && bitDepth < 8)
                    value >>= (8 - bitDepth);
                uint8_t* at = &rows[y][(x * channels + s) * sampleBytes];
                if (bitDepth == 16) {
                    // Multiplying by 257 repeats the byte, so 128 becomes 0x8080 and 255 becomes
                    // 65535, the top of the 16-bit range.
                    const uint16_t wide = static_cast<uint16_t>(value * 257);
                    at[0] = wide & 0xFF;
                    at[1] = wide >> 8;
                } else {
                    at[0] = static_cast<uint8_t>(value);
                }
            }
        }
    }
    // These point into rows, which must not be resized until PngWrite has returned.
    std::vector<png_bytep> pointers;
    for (auto& row : rows)
        pointers.push_back(row.data());
    const auto describe = [&](png_structp png, png_infop info) {
        png_set_IHDR(png, info, image.width, image.height, bitDepth, colorType,
                     interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        if (kind == PngKind::Palette) {
            png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
            if (transparency)
                png_set_tRNS(png, info, alpha.data(), static_cast<int>(alpha.size()), nullptr);
        }
    };
    const auto transform = [bitDepth](png_structp png) {
        if (bitDepth == 16)
            png_set_swap(png);  // rows below are in host (little-endian) order
        // The rows hold one sample per byte here; libpng packs them into the narrower depth.
        if (bitDepth < 8)
            png_set_packing(png);
    };
    std::vector<uint8_t> out = PngWrite(describe, transform, pointers);
    if (out.empty())
        throw std::runtime_error("PNG encoding failed");
    return out;
}

std::vector<uint8_t> EncodeJpeg(const Image& image, JpegKind kind, int quality) {
    const bool grey = kind == JpegKind::Grey;
    const int components = grey ? 1 : 3;
    const auto configure = [&](jpeg_compress_struct& cinfo) {
        // TRUE limits the quantisation tables to 8-bit values, as baseline JPEG needs.
        jpeg_set_quality(&cinfo, quality, TRUE);
        if (kind == JpegKind::Progressive)
            jpeg_simple_progression(&cinfo);
        // The interval counts MCUs, the blocks JPEG codes as a unit, so a restart marker follows
        // every fourth one.
        if (kind == JpegKind::Restart)
            cinfo.restart_interval = 4;
        if (kind == JpegKind::Arithmetic)
            cinfo.arith_code = TRUE;
    };
    // One buffer serves every row, so a row must be used up before the next is asked for.
    std::vector<uint8_t> row(image.width * components);
    const auto imageRow = [&](uint32_t y) {
        for (int x = 0; x < image.width; ++x) {
            const Color& c = image.At(x, static_cast<int>(y));
            if (grey) {
                row[x] = static_cast<uint8_t>((c.r * 30 + c.g * 59 + c.b * 11) / 100);
            } else {
                row[x * 3] = c.r;
                row[x * 3 + 1] = c.g;
                row[x * 3 + 2] = c.b;
            }
        }
        return row.data();
    };
    return JpegWrite({static_cast<uint32_t>(image.width), static_cast<uint32_t>(image.height),
                      components, grey ? JCS_GRAYSCALE : JCS_RGB},
                     configure, nullptr, imageRow);
}

// Replaces an existing file. Binary mode keeps Windows from turning each 0x0A byte into two.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        throw std::runtime_error("cannot write " + path);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}
