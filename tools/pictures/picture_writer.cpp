/*
 * Encodes PNG and JPEG files into memory, with callbacks that let the caller set options at the
 * points where the libraries accept them. A second part works on finished JPEG bytes: it walks the
 * marker segments to find the scans and can repeat one of them. Both scan functions rely on the
 * same rule for where a segment ends.
 */
#include "tools/pictures/picture_writer.h"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>

namespace {

void PngAppend(png_structp writer, png_bytep data, size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(writer));
    out->insert(out->end(), data, data + length);
}

void PngNoFlush(png_structp) {}

}  // namespace

std::vector<uint8_t> PngWrite(const std::function<void(png_structp, png_infop)>& describe,
                              const std::function<void(png_structp)>& transform,
                              std::vector<png_bytep> rows) {
    std::vector<uint8_t> out;
    png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(writer);
    // libpng reports errors by jumping back here; the writer is then freed and an empty vector
    // tells the caller of the failure.
    if (setjmp(png_jmpbuf(writer))) {
        png_destroy_write_struct(&writer, &info);
        return {};
    }
    png_set_write_fn(writer, &out, PngAppend, PngNoFlush);
    // An exception from a callback would otherwise leave without freeing the writer. describe must
    // set the header before png_write_info writes it, and transform runs after that.
    try {
        describe(writer, info);
        png_write_info(writer, info);
        if (transform) {
            transform(writer);
        }
    } catch (...) {
        png_destroy_write_struct(&writer, &info);
        throw;
    }
    // rows needs one pointer for each line of the height that describe has set.
    png_write_image(writer, rows.data());
    png_write_end(writer, info);
    png_destroy_write_struct(&writer, &info);
    return out;
}

std::vector<uint8_t> JpegWrite(const JpegLayout& layout,
                               const std::function<void(jpeg_compress_struct&)>& configure,
                               const std::function<void(jpeg_compress_struct&)>& markers,
                               const std::function<const uint8_t*(uint32_t y)>& row) {
    jpeg_compress_struct compressor;
    jpeg_error_mgr errors;
    compressor.err = jpeg_std_error(&errors);
    jpeg_create_compress(&compressor);
    // Starting from null makes libjpeg allocate and grow the buffer itself; it stays the caller's
    // to free, as done at the end.
    unsigned char* memory = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&compressor, &memory, &size);
    compressor.image_width = layout.width;
    compressor.image_height = layout.height;
    compressor.input_components = layout.components;
    compressor.in_color_space = layout.inColourSpace;
    // The defaults depend on the input colour space, so that is set before, and configure comes
    // after so its choices aren't overwritten.
    jpeg_set_defaults(&compressor);
    configure(compressor);
    jpeg_start_compress(&compressor, TRUE);
    // Extra markers belong after the start of compression and before the first row.
    if (markers) {
        markers(compressor);
    }
    while (compressor.next_scanline < compressor.image_height) {
        // libjpeg only reads the rows it is given.
        JSAMPROW samples = const_cast<JSAMPROW>(row(compressor.next_scanline));
        jpeg_write_scanlines(&compressor, &samples, 1);
    }
    // Finishing flushes the last bytes and settles memory and size, so the copy must wait for it.
    jpeg_finish_compress(&compressor);
    std::vector<uint8_t> out(memory, memory + size);
    jpeg_destroy_compress(&compressor);
    std::free(memory);
    return out;
}

namespace {

// Where the marker segment or entropy-coded data starting at `at` ends: a segment by its
// length, a scan's data at the first marker that is neither a stuffed zero nor a restart.
size_t JpegSegmentEnd(const std::vector<uint8_t>& jpeg, size_t at) {
    // The stored length counts its own two bytes but not the marker's: FF E0 00 10 ends 18 bytes
    // after its start. With fewer than four bytes left it counts as 0.
    const size_t length = at + 4 <= jpeg.size() ? (size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]) : 0;
    size_t end = std::min(jpeg.size(), at + 2 + length);
    if (jpeg[at + 1] != 0xDA) {
        return end;
    }
    while (end + 1 < jpeg.size() &&
           !(jpeg[end] == 0xFF && jpeg[end + 1] != 0 && (jpeg[end + 1] & 0xF8) != 0xD0)) {
        end++;
    }
    // A scan with no marker after it runs to the end of the file.
    return end + 1 < jpeg.size() ? end : jpeg.size();
}

}  // namespace

std::vector<size_t> JpegScanStarts(const std::vector<uint8_t>& jpeg) {
    std::vector<size_t> starts;
    // Skips the two-byte start-of-image marker, which has no length. The walk ends at the
    // end-of-image marker or where no marker stands.
    size_t at = 2;
    while (at + 1 < jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xD9) {
        if (jpeg[at + 1] == 0xDA) {
            starts.push_back(at);
        }
        at = JpegSegmentEnd(jpeg, at);
    }
    return starts;
}

std::vector<uint8_t> JpegRepeatFirstAcScan(const std::vector<uint8_t>& jpeg, size_t copies) {
    for (const size_t start : JpegScanStarts(jpeg)) {
        // SOS: marker, length, component count, two bytes a component, then Ss.
        const size_t spectralStart = start + 5 + 2 * size_t{jpeg[start + 4]};
        // A scan starting at coefficient 0 holds DC data and is passed over. If none starts
        // higher, as in a baseline file, the input comes back unchanged.
        if (spectralStart >= jpeg.size() || jpeg[spectralStart] == 0) {
            continue;
        }
        const size_t end = JpegSegmentEnd(jpeg, start);
        // The original scan is kept and the copies follow it directly, so copies = 2 leaves it in
        // the file three times.
        std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + static_cast<ptrdiff_t>(end));
        out.reserve(jpeg.size() + copies * (end - start));
        for (size_t i = 0; i < copies; i++) {
            out.insert(out.end(), jpeg.begin() + static_cast<ptrdiff_t>(start),
                       jpeg.begin() + static_cast<ptrdiff_t>(end));
        }
        out.insert(out.end(), jpeg.begin() + static_cast<ptrdiff_t>(end), jpeg.end());
        return out;
    }
    return jpeg;
}
