// PNG and JPEG files written into memory by libpng's and libjpeg's own encoders: the frame
// around them that the test pictures, the fuzz seeds and the demo's data files share. What goes
// into the header, the chunks and the rows stays with each caller.
#pragma once

#include <cstdio>
#include <jpeglib.h>
#include <png.h>

#include <cstdint>
#include <functional>
#include <vector>

// describe sets the header and the chunks; transform, if given, asks for the transformations
// that apply to the rows once the header is out. rows are top first, as libpng takes them after
// those transformations. Empty when libpng reports an error.
std::vector<uint8_t> PngWrite(const std::function<void(png_structp, png_infop)>& describe,
                              const std::function<void(png_structp)>& transform,
                              std::vector<png_bytep> rows);

struct JpegLayout {
    uint32_t width;
    uint32_t height;
    int components;
    J_COLOR_SPACE inColourSpace;
};

// configure follows the library's defaults, markers (if given) follows the start of the
// compression; row(y) gives row y's interleaved samples. A library error ends the program, as
// libjpeg's standard error handler does.
std::vector<uint8_t> JpegWrite(const JpegLayout& layout,
                               const std::function<void(jpeg_compress_struct&)>& configure,
                               const std::function<void(jpeg_compress_struct&)>& markers,
                               const std::function<const uint8_t*(uint32_t y)>& row);

// The start of every scan (its SOS marker) in a JPEG file, in file order.
std::vector<size_t> JpegScanStarts(const std::vector<uint8_t>& jpeg);

// The file with its first AC scan (the first whose spectral selection starts above 0) followed
// by copies more of it: libjpeg only warns about the repeats and decodes every one over every
// block. Unchanged when it has no AC scan.
std::vector<uint8_t> JpegRepeatFirstAcScan(const std::vector<uint8_t>& jpeg, size_t copies);
