// Writes the demo's data files into the folder given: ms.xm, ti.cng, tx.cng, 0.cng ... 22.cng.
// The pictures spread over every format and depth the loaders read.
#include <cstdio>
#include <exception>
#include <string>

#include "tools/assets/assets.h"

namespace {

// Paints texture n and encodes it in the format chosen for that number. With few bits per pixel,
// the shades asked for plus the black background must fit the palette: 1 + 1 for 1 bit, 15 + 1 for
// 4 bits and 255 + 1 for 8 bits. With more colours than that, EncodeBmp throws.
std::vector<uint8_t> Texture(int n) {
    switch (n) {
        case 0:
            return EncodeBmp(PaintTexture(n, false, 1), 1);
        case 1:
            return EncodeBmp(PaintTexture(n, false, 15), 4);
        case 2:
            return EncodeBmp(PaintTexture(n, false, 255), 8);
        case 3:
            return EncodeBmp(PaintTexture(n, false), 16);
        case 4:
            return EncodeBmp(PaintTexture(n, false), 24);
        case 5:
            return EncodeBmp(PaintTexture(n, false), 32);
        case 6:
            return EncodePng(PaintTexture(n, false), PngKind::Grey, 8, false, false);
        case 7:
            return EncodePng(PaintTexture(6, false, 1), PngKind::Grey, 1, false, false);
        case 8:
            return EncodePng(PaintTexture(n, false, 15), PngKind::Grey, 4, false, false);
        case 9:
            return EncodePng(PaintTexture(n, false), PngKind::Rgb, 8, false, false);
        case 10:
            return EncodePng(PaintTexture(n, false), PngKind::Rgb, 16, false, false);
        case 11:
            return EncodePng(PaintTexture(n, false, 200), PngKind::Palette, 8, false, true);
        case 12:
            // Three shades and black fill the four entries that 2 bits can address; the last
            // argument makes the black entry transparent.
            return EncodePng(PaintTexture(n, false, 3), PngKind::Palette, 2, false, true);
        case 13:
            return EncodePng(PaintTexture(n, false), PngKind::GreyAlpha, 8, false, false);
        case 14:
            return EncodePng(PaintTexture(n, false), PngKind::Rgba, 8, false, false);
        case 15:
            return EncodePng(PaintTexture(n, false), PngKind::Rgba, 8, true, false);
        case 16:
            return EncodePng(PaintTexture(n, false), PngKind::Rgba, 16, false, false);
        case 17:
            // JPEG doesn't keep pixel values exactly, so these pictures fill the tile instead of
            // relying on a pure black surround.
            return EncodeJpeg(PaintTexture(n, true), JpegKind::Baseline, 92);
        case 18:
            return EncodeJpeg(PaintTexture(n, true), JpegKind::Progressive, 92);
        case 19:
            return EncodeJpeg(PaintTexture(n, true), JpegKind::Grey, 92);
        case 20:
            return EncodeJpeg(PaintTexture(n, true), JpegKind::Restart, 92);
        case 21:
            return EncodeJpeg(PaintTexture(n, true), JpegKind::Arithmetic, 92);
        // Reached by 22, but also by any number without a case of its own, so a longer loop in
        // main needs a new case here.
        default:
            return EncodeBmp(PaintTexture(n, false), 24);
    }
}

}  // namespace

// Exits with 2 for a wrong argument count, 1 when making or writing a file throws, and 0
// otherwise. Files written before a failure stay in the folder.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_assets <folder>\n");
        return 2;
    }
    // The folder must already exist, since WriteFile only opens files in it.
    const std::string folder = argv[1];
    try {
        WriteFile(folder + "/ms.xm", MakeMusic());
        WriteFile(folder + "/ti.cng", EncodeJpeg(PaintBackground(), JpegKind::Baseline, 90));
        WriteFile(folder + "/tx.cng", EncodePng(PaintBanner(), PngKind::Rgb, 8, true, false));
        for (int n = 0; n < 23; ++n) {
            WriteFile(folder + "/" + std::to_string(n) + ".cng", Texture(n));
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "make_assets: %s\n", error.what());
        return 1;
    }
    return 0;
}
