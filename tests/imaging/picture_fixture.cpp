/*
 * Makes picture files from plain sample arrays with the libraries' own encoders, and runs files
 * through the decoder registry into a prefilled buffer. DecodeMemory and DecodeFile differ only in
 * how they probe; both hand the result to DecodeProbed, which sizes the buffer and decodes. The
 * registry is global, so RegistryWith has to choose the decoders before a file is decoded. The
 * decoder records are captured once and reused for each later setup.
 */
#include "imaging/picture_fixture.h"

#include <png.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>

#include "tools/pictures/library_decode.h"
#include "tools/pictures/picture_writer.h"

int PngChannels(int colourType) {
    switch (colourType) {
        case PNG_COLOR_TYPE_RGB:
            return 3;
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            return 2;
        case PNG_COLOR_TYPE_RGB_ALPHA:
            return 4;
        default:
            // Grey and palette pictures: one sample a pixel, the sample being an index in the
            // second case.
            return 1;
    }
}

Bytes EncodePng(const PngPicture& picture) {
    // Samples are counted per row and channel, one array element each whatever the bit depth.
    // Depth 16 is written high byte first, as PNG stores it: 0x1234 becomes 12 34.
    const size_t rowSamples = size_t{picture.width} * PngChannels(picture.colourType);
    const size_t bytesPerSample = picture.bitDepth == 16 ? 2 : 1;
    std::vector<Bytes> rows(picture.height, Bytes(rowSamples * bytesPerSample));
    for (uint32_t y = 0; y < picture.height; y++) {
        for (size_t i = 0; i < rowSamples; i++) {
            const uint16_t value = picture.samples[y * rowSamples + i];
            if (bytesPerSample == 2) {
                rows[y][2 * i] = static_cast<uint8_t>(value >> 8);
                rows[y][2 * i + 1] = static_cast<uint8_t>(value);
            } else {
                rows[y][i] = static_cast<uint8_t>(value);
            }
        }
    }
    std::vector<png_bytep> rowPointers;
    for (Bytes& row : rows) {
        // Points into rows, which must therefore stay unchanged until PngWrite returns.
        rowPointers.push_back(row.data());
    }
    const auto describe = [&picture](png_structp writer, png_infop info) {
        png_set_IHDR(writer, info, picture.width, picture.height, picture.bitDepth,
                     picture.colourType,
                     picture.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        std::vector<png_color> palette;
        // Takes whole triples only: seven palette bytes give two colours.
        for (size_t i = 0; i + 2 < picture.palette.size(); i += 3) {
            palette.push_back({picture.palette[i], picture.palette[i + 1], picture.palette[i + 2]});
        }
        if (!palette.empty()) {
            png_set_PLTE(writer, info, palette.data(), static_cast<int>(palette.size()));
        }
        if (!picture.paletteAlpha.empty()) {
            png_set_tRNS(writer, info, picture.paletteAlpha.data(),
                         static_cast<int>(picture.paletteAlpha.size()), nullptr);
        }
        if (picture.hasTransparentColour) {
            png_color_16 colour = {};
            // The library reads gray for grey pictures and the other three for colour, so the
            // first value fills both gray and red.
            colour.gray = picture.transparentColour[0];
            colour.red = picture.transparentColour[0];
            colour.green = picture.transparentColour[1];
            colour.blue = picture.transparentColour[2];
            png_set_tRNS(writer, info, nullptr, 0, &colour);
        }
    };
    const auto transform = [&picture](png_structp writer) {
        if (picture.bitDepth < 8) {
            // Rows hold one byte a sample even at depths 1, 2 and 4; this makes the library pack
            // them. Ten samples of one bit become two bytes.
            png_set_packing(writer);
        }
    };
    return PngWrite(describe, transform, rowPointers);
}

Bytes EncodeJpeg(const JpegPicture& picture) {
    const auto configure = [&picture](jpeg_compress_struct& compressor) {
        if (picture.ycck) {
            // Has to come first: setting the colour space resets the Adobe marker flag, and the
            // progression script below depends on the colour space.
            jpeg_set_colorspace(&compressor, JCS_YCCK);
        }
        if (picture.inColourSpace == JCS_CMYK) {
            // The library turns the marker on for CMYK by itself, so a plain file needs it
            // switched off.
            compressor.write_Adobe_marker = picture.adobeMarker ? TRUE : FALSE;
        }
        jpeg_set_quality(&compressor, picture.quality, TRUE);
        if (picture.progressive) {
            jpeg_simple_progression(&compressor);
        }
        compressor.arith_code = picture.arithmetic ? TRUE : FALSE;
        compressor.optimize_coding = picture.optimize ? TRUE : compressor.optimize_coding;
        compressor.restart_interval = picture.restartInterval;
    };
    const auto markers = [&picture](jpeg_compress_struct& compressor) {
        if (picture.commentLength > 0) {
            Bytes comment(picture.commentLength, 'c');
            jpeg_write_marker(&compressor, JPEG_COM, comment.data(),
                              static_cast<unsigned>(comment.size()));
        }
    };
    const size_t rowLength = size_t{picture.width} * picture.components;
    return JpegWrite({picture.width, picture.height, picture.components, picture.inColourSpace},
                     configure, markers,
                     [&](uint32_t y) { return &picture.samples[y * rowLength]; });
}

Bytes ReferenceDecodeJpeg(const Bytes& file, uint32_t* width, uint32_t* height) {
    Bytes out;
    LibraryDecodeJpeg(
        file, [](uint32_t rowWidth) { return static_cast<int32_t>(3 * rowWidth); }, &out, width,
        height);
    // The step has no padding, so the result compares directly with PackedRows.
    out.resize(size_t{*width} * 3 * *height);
    return out;
}

namespace {

const ImageDecoder* records[2];

// Registers JPEG and then PNG in an empty registry and reads their records from the first two
// places, so this order must match the indexes. The first call discards whatever was registered
// before.
void CaptureRecords() {
    if (records[0] != nullptr) {
        return;
    }
    ImageDecoderRegistryInit();
    JpegDecoderRegister();
    PngDecoderRegister();
    records[0] = ImageDecoderRegistry.table[0];
    records[1] = ImageDecoderRegistry.table[1];
}

}  // namespace

const ImageDecoder* JpegRecord() {
    CaptureRecords();
    return records[0];
}

const ImageDecoder* PngRecord() {
    CaptureRecords();
    return records[1];
}

void RegistryWith(std::initializer_list<const ImageDecoder*> decoders) {
    // Must precede the reset: a first capture leaves both decoders registered, and they would stay
    // beside the ones asked for. The list's order becomes the order of registration.
    CaptureRecords();
    ImageDecoderRegistryInit();
    for (const ImageDecoder* decoder : decoders) {
        ImageDecoderRegister(decoder);
    }
}

static Decoded DecodeProbed(int32_t accepted, uint8_t fill) {
    Decoded decoded;
    if (accepted == 0) {
        return decoded;
    }
    decoded.accepted = true;
    decoded.width = ImageDecoderWidth();
    decoded.height = ImageDecoderHeight();
    // Rounds the row up to a multiple of four: width 37 gives 111 + 1 = 112, and width 6 gives 18
    // + 2 = 20. The extra row in the buffer lets tests notice writes past the last one.
    decoded.rowStep = static_cast<int32_t>(3 * decoded.width + (decoded.width & 3));
    decoded.buffer.assign(size_t(decoded.rowStep) * (decoded.height + 1), fill);
    // accepted speaks for the probe alone; how the decode went shows in the bytes.
    ImageDecoderDecode(decoded.buffer.data(), decoded.rowStep, 0);
    return decoded;
}

namespace {

// A copy of a block that ends exactly where a page without access begins: a read one byte past
// the end faults, even inside the (uninstrumented) libraries.
class GuardedBlock {
  public:
    // With 4096-byte pages, 5000 bytes take two data pages; the guard starts at 8192 and the copy
    // at 3192. An empty block has only the guard page, so its pointer is not null but the first
    // read faults.
    explicit GuardedBlock(const Bytes& contents) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t dataPages = (contents.size() + page - 1) / page;
        length_ = (dataPages + 1) * page;
        base_ = static_cast<uint8_t*>(
            mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        uint8_t* guard = base_ + dataPages * page;
        mprotect(guard, page, PROT_NONE);
        data_ = guard - contents.size();
        if (!contents.empty()) {
            std::memcpy(data_, contents.data(), contents.size());
        }
    }
    ~GuardedBlock() { munmap(base_, length_); }
    // A copy would unmap the same pages a second time.
    GuardedBlock(const GuardedBlock&) = delete;
    GuardedBlock& operator=(const GuardedBlock&) = delete;
    const uint8_t* data() const { return data_; }

  private:
    uint8_t* base_;
    size_t length_;
    uint8_t* data_;
};

}  // namespace

Decoded DecodeMemory(const Bytes& file, uint8_t fill) {
    // Lives until the decode has finished, so the decoder may read from it after the probe.
    const GuardedBlock block(file);
    return DecodeProbed(ImageDecoderProbe(nullptr, block.data(), file.size()), fill);
}

Decoded DecodeFile(const std::string& path, uint8_t fill) {
    return DecodeProbed(ImageDecoderProbe(path.c_str(), nullptr, 0), fill);
}

// Drops the padding and the spare row: 5 x 7 pixels shrink from 128 bytes to 105.
Bytes PackedRows(const Decoded& decoded) {
    Bytes packed;
    for (uint32_t y = 0; y < decoded.height; y++) {
        const uint8_t* row = decoded.buffer.data() + size_t(y) * decoded.rowStep;
        packed.insert(packed.end(), row, row + 3 * decoded.width);
    }
    return packed;
}

std::string WriteTemporaryFile(const std::string& name, const Bytes& contents) {
    const char* directory = std::getenv("TMPDIR");
    // The process number keeps tests running in parallel from overwriting each other's files.
    std::string path = std::string(directory != nullptr ? directory : "/tmp") + "/imaging_" +
                       std::to_string(::getpid()) + "_" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(contents.data(), 1, contents.size(), file);
    std::fclose(file);
    return path;
}

// Includes the descriptor opened for the listing itself, so only the difference between two counts
// has a meaning.
int OpenDescriptorCount() {
    int count = 0;
    DIR* directory = opendir("/proc/self/fd");
    while (dirent* entry = readdir(directory)) {
        if (entry->d_name[0] != '.') {
            count++;
        }
    }
    closedir(directory);
    return count;
}
