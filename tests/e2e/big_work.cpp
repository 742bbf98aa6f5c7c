// Writes a small picture file that makes the demo work for seconds, for the stop tests:
//   big_work <kind> <file>
// png: 16384 x 16384 grey PNG; jpeg: the same as a baseline JPEG; progressive: an 8192 x 8192
// grey progressive JPEG of 256 scans, which is still shown; scans: the same picture whose first
// AC scan comes 5000 times more, which is not.
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/pictures/picture_writer.h"

namespace {

// Every row the same, with detail across it; filtered against the row above, every row but the
// first is zeros, so the file is small and quick to write, and each row is still decoded whole.
std::vector<uint8_t> Row(uint32_t width) {
    std::vector<uint8_t> row(width);
    for (uint32_t x = 0; x < width; x++) {
        row[x] = static_cast<uint8_t>(x * 37 % 251);
    }
    return row;
}

std::vector<uint8_t> Png(uint32_t side) {
    std::vector<uint8_t> row = Row(side);
    return PngWrite(
        [&](png_structp writer, png_infop info) {
            png_set_IHDR(writer, info, side, side, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                         PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
            png_set_filter(writer, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
            png_set_compression_level(writer, 1);
        },
        nullptr, std::vector<png_bytep>(side, row.data()));
}

// Flat grey: a few bits a block, yet the library visits every block in every scan.
std::vector<uint8_t> Jpeg(uint32_t side, bool progressive) {
    const std::vector<uint8_t> row(side, 0x80);
    return JpegWrite(
        {side, side, 1, JCS_GRAYSCALE},
        [&](jpeg_compress_struct& compressor) {
            if (progressive) {
                jpeg_simple_progression(&compressor);
            }
        },
        nullptr, [&](uint32_t) { return row.data(); });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: big_work png|jpeg|progressive|scans <file>\n");
        return 2;
    }
    std::vector<uint8_t> file;
    if (std::strcmp(argv[1], "png") == 0) {
        file = Png(16384);
    } else if (std::strcmp(argv[1], "jpeg") == 0) {
        file = Jpeg(16384, false);
    } else if (std::strcmp(argv[1], "progressive") == 0) {
        file = JpegRepeatFirstAcScan(Jpeg(8192, true), 250);
    } else if (std::strcmp(argv[1], "scans") == 0) {
        file = JpegRepeatFirstAcScan(Jpeg(8192, true), 5000);
    } else {
        std::fprintf(stderr, "big_work: unknown kind %s\n", argv[1]);
        return 2;
    }
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr || file.empty() ||
        std::fwrite(file.data(), 1, file.size(), out) != file.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "big_work: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
