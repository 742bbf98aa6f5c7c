/*
 * Decodes a whole JPEG from memory with libjpeg into BGR rows spaced by the caller's step. It
 * keeps libjpeg's standard error handler, which ends the program on a fatal error, so the input
 * must be a readable JPEG.
 */
#include "tools/pictures/library_decode.h"

#include <cstddef>
#include <cstdio>
#include <jpeglib.h>

void LibraryDecodeJpeg(const std::vector<uint8_t>& file, int32_t (*rowStep)(uint32_t width),
                       std::vector<uint8_t>* rows, uint32_t* width, uint32_t* height) {
    jpeg_decompress_struct decompressor;
    jpeg_error_mgr errors;
    decompressor.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&decompressor);
    jpeg_mem_src(&decompressor, file.data(), file.size());
    jpeg_read_header(&decompressor, TRUE);
    // Reading the header sets defaults, so these choices must come after it and before the
    // decompression starts.
    decompressor.dct_method = JDCT_ISLOW;
    decompressor.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&decompressor);
    *width = decompressor.output_width;
    *height = decompressor.output_height;
    const int32_t step = rowStep(decompressor.output_width);
    const size_t needed = static_cast<size_t>(step) * (decompressor.output_height + 1);
    if (rows->size() < needed) {
        rows->resize(needed);
    }
    // jpeg_read_scanlines advances output_scanline, which moves the loop on.
    while (decompressor.output_scanline < decompressor.output_height) {
        JSAMPROW row = rows->data() + static_cast<ptrdiff_t>(decompressor.output_scanline) * step;
        jpeg_read_scanlines(&decompressor, &row, 1);
    }
    jpeg_finish_decompress(&decompressor);
    jpeg_destroy_decompress(&decompressor);
}
