// PNG pictures through libpng, written as blue, green, red rows whatever the colour type.
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <string>

#include "imaging/image_decoder.h"

namespace {

struct PngDecoderState {
    png_structp readStructure;
    png_infop infoStructure;
    // Memory form: the next byte libpng receives and how many bytes of the block follow it.
    const uint8_t* readPosition;
    size_t readRemaining;
    // The whole file's length, in either form.
    size_t fileLength;
    uint32_t width;
    uint32_t height;
    int32_t bitDepth;
    int32_t colourType;
    ImageDecoder record;
    int32_t registered;
};

PngDecoderState PngDecoder;

// The block's length bounds every read, so a truncated file becomes a libpng error instead of a
// read beyond the block.
void PngMemoryRead(png_structp readStructure, png_bytep destination, size_t length) {
    if (length > PngDecoder.readRemaining) {
        png_error(readStructure, "Read Error");
    }
    std::memcpy(destination, PngDecoder.readPosition, length);
    PngDecoder.readPosition += length;
    PngDecoder.readRemaining -= length;
}

// libpng's own messages in its own words; they go through the registry so that the loader's line
// naming the file can come first.
[[noreturn]] void PngError(png_structp readStructure, png_const_charp message) {
    ImageDecoderMessage((std::string("libpng error: ") + message).c_str());
    png_longjmp(readStructure, 1);
}

void PngWarning(png_structp, png_const_charp message) {
    ImageDecoderMessage((std::string("libpng warning: ") + message).c_str());
}

// Deflate codes a run of at most 258 bytes in no fewer than 2 bits, so the image data inflates
// at most 1032-fold, and all of it lies in the file.
constexpr uint64_t kDeflateLargestExpansion = 1032;

// The bytes of the picture's pixel rows before filtering: a lower bound of what its image data
// inflates to, interlaced or not.
uint64_t PngPixelBytes(png_structp readStructure, png_infop infoStructure) {
    const uint64_t bitsPerPixel = uint64_t{png_get_channels(readStructure, infoStructure)} *
                                  png_get_bit_depth(readStructure, infoStructure);
    const uint64_t rowBytes =
        (uint64_t{png_get_image_width(readStructure, infoStructure)} * bitsPerPixel + 7) / 8;
    return rowBytes * png_get_image_height(readStructure, infoStructure);
}

// The length of the stream, which is left where it was.
size_t PngStreamLength(FILE* file) {
    const long here = std::ftell(file);
    if (here < 0 || std::fseek(file, 0, SEEK_END) != 0) {
        return 0;
    }
    const long end = std::ftell(file);
    std::fseek(file, here, SEEK_SET);
    return end > 0 ? static_cast<size_t>(end) : 0;
}

int32_t PngDecoderProbe(FILE* file, const uint8_t* memory, size_t length, const char*) {
    png_byte signature[8] = {};
    if (file != nullptr) {
        if (std::fread(signature, 1, 8, file) != 8) {
            return 0;
        }
        PngDecoder.fileLength = PngStreamLength(file);
    } else {
        if (length < 8) {
            return 0;
        }
        std::memcpy(signature, memory, 8);
        PngDecoder.fileLength = length;
    }
    if (png_sig_cmp(signature, 0, 8) != 0) {
        return 0;
    }

    PngDecoder.readStructure =
        png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    if (PngDecoder.readStructure == nullptr) {
        return 0;
    }
    PngDecoder.infoStructure = nullptr;
    if (setjmp(png_jmpbuf(PngDecoder.readStructure))) {
        png_destroy_read_struct(&PngDecoder.readStructure, &PngDecoder.infoStructure, nullptr);
        ImageDecoderRefuse(ImageRefusal::kDamaged);
        return 0;
    }
    if (file != nullptr) {
        png_init_io(PngDecoder.readStructure, file);
        png_set_sig_bytes(PngDecoder.readStructure, 8);
    } else {
        PngDecoder.readPosition = memory;
        PngDecoder.readRemaining = length;
        png_set_read_fn(PngDecoder.readStructure, nullptr, PngMemoryRead);
    }
    PngDecoder.infoStructure = png_create_info_struct(PngDecoder.readStructure);
    if (PngDecoder.infoStructure == nullptr) {
        png_destroy_read_struct(&PngDecoder.readStructure, nullptr, nullptr);
        return 0;
    }
    // Text, suggested palettes, metadata and calibrations never reach the pixels, and libpng
    // reads each of them whole into a buffer of the length it claims: skipped unread instead, a
    // damaged length cannot make it take a gigabyte.
    static const png_byte kUnusedChunks[] = "tEXt\0zTXt\0iTXt\0sPLT\0eXIf\0pCAL\0sCAL";
    png_set_keep_unknown_chunks(PngDecoder.readStructure, PNG_HANDLE_CHUNK_NEVER, kUnusedChunks,
                                sizeof kUnusedChunks / 5);
    png_read_info(PngDecoder.readStructure, PngDecoder.infoStructure);

    png_uint_32 width = 0;
    png_uint_32 height = 0;
    int bitDepth = 0;
    int colourType = 0;
    png_get_IHDR(PngDecoder.readStructure, PngDecoder.infoStructure, &width, &height, &bitDepth,
                 &colourType, nullptr, nullptr, nullptr);
    ImageRefusal refusal = ImageRefusal::kNone;
    if (width == 0 || height == 0 || width > kImageMaximumSide || height > kImageMaximumSide) {
        refusal = ImageRefusal::kTooLarge;
    } else if (PngPixelBytes(PngDecoder.readStructure, PngDecoder.infoStructure) >
               kDeflateLargestExpansion * PngDecoder.fileLength) {
        refusal = ImageRefusal::kBeyondFile;
    }
    if (refusal != ImageRefusal::kNone) {
        png_destroy_read_struct(&PngDecoder.readStructure, &PngDecoder.infoStructure, nullptr);
        ImageDecoderRefuse(refusal);
        return 0;
    }
    PngDecoder.width = width;
    PngDecoder.height = height;
    PngDecoder.bitDepth = bitDepth;
    PngDecoder.colourType = colourType;
    return 1;
}

int32_t PngDecoderDecode(uint8_t* pixels, int32_t rowStep, uint32_t) {
    png_structp readStructure = PngDecoder.readStructure;
    if (setjmp(png_jmpbuf(readStructure))) {
        // Rows not reached keep what the caller's buffer held.
        png_destroy_read_struct(&PngDecoder.readStructure, &PngDecoder.infoStructure, nullptr);
        return 0;
    }

    switch (PngDecoder.colourType) {
        case PNG_COLOR_TYPE_PALETTE:
            png_set_palette_to_rgb(readStructure);
            png_set_strip_alpha(readStructure);
            break;
        case PNG_COLOR_TYPE_GRAY:
        case PNG_COLOR_TYPE_GRAY_ALPHA:
            if (PngDecoder.bitDepth < 8) {
                png_set_expand_gray_1_2_4_to_8(readStructure);
            }
            png_set_gray_to_rgb(readStructure);
            break;
        default:
            break;
    }
    if (PngDecoder.bitDepth == 16) {
        png_set_strip_16(readStructure);
    }
    png_set_bgr(readStructure);
    if ((PngDecoder.colourType & PNG_COLOR_MASK_ALPHA) != 0) {
        png_set_strip_alpha(readStructure);
    }

    // Each Adam7 pass merges its own pixels into the rows it touches.
    const int passes = png_set_interlace_handling(readStructure);
    for (int pass = 0; pass < passes; pass++) {
        png_bytep row = pixels;
        for (uint32_t y = 0; y < PngDecoder.height; y++) {
            if (ImageDecoderStopRequested()) {
                png_destroy_read_struct(&PngDecoder.readStructure, &PngDecoder.infoStructure,
                                        nullptr);
                ImageDecoderRefuse(ImageRefusal::kStopped);
                return 0;
            }
            png_read_rows(readStructure, &row, nullptr, 1);
            row += rowStep;
        }
    }
    png_destroy_read_struct(&PngDecoder.readStructure, &PngDecoder.infoStructure, nullptr);
    return 1;
}

void PngDecoderRelease() {
    png_destroy_read_struct(&PngDecoder.readStructure, &PngDecoder.infoStructure, nullptr);
}

uint32_t PngDecoderWidth() {
    return PngDecoder.width;
}

uint32_t PngDecoderHeight() {
    return PngDecoder.height;
}

}  // namespace

void PngDecoderRegister() {
    if (PngDecoder.registered != 0) {
        return;
    }
    PngDecoder.record = {PngDecoderProbe, PngDecoderDecode, PngDecoderWidth, PngDecoderHeight,
                         PngDecoderRelease};
    ImageDecoderRegister(&PngDecoder.record);
    PngDecoder.registered = 1;
}
