// The demo's data files: the music and the pictures, and the writers of their file formats.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Color {
    uint8_t r, g, b, a;
};

struct Image {
    int width = 0;
    int height = 0;
    std::vector<Color> pixels;
    Image(int w, int h)
        : width(w), height(h), pixels(static_cast<size_t>(w) * h, Color{0, 0, 0, 255}) {}
    Color& At(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
    const Color& At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

std::vector<uint8_t> MakeMusic();

Image PaintBackground();
Image PaintBanner();
// Texture n of the 23: a shape on pure black, or a full tile for the lossy formats; levels > 0
// limits the shape to that many shades (for palette formats).
Image PaintTexture(int n, bool fullTile, int levels = 0);

// BMP of 1, 4 or 8 bits (palette made from the picture's colours, at most 2, 16, 256), 16
// (5-5-5), 24 or 32 bits.
std::vector<uint8_t> EncodeBmp(const Image& image, int bits);
enum class PngKind { Grey, Rgb, Palette, GreyAlpha, Rgba };
std::vector<uint8_t> EncodePng(const Image& image, PngKind kind, int bitDepth, bool interlaced,
                               bool transparency);
enum class JpegKind { Baseline, Progressive, Grey, Restart, Arithmetic };
std::vector<uint8_t> EncodeJpeg(const Image& image, JpegKind kind, int quality);

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
