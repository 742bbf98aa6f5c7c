// JPEG pictures through libjpeg (6.2 interface), written as blue, green, red rows.
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>

#include <climits>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

#include "imaging/image_decoder.h"

namespace {

constexpr size_t kJpegEndBufferSize = 4096;
constexpr uint64_t kJpegRowBufferRoom = uint64_t{16} << 20;
constexpr uint8_t kJpegStartOfImage = 0xD8;

// libjpeg-turbo converts to blue, green, red in its own (vectorised) colour conversion, which
// saves a swapping pass over every row; a plain libjpeg delivers RGB for the row writer to swap.
bool JpegIsDirectOutput(J_COLOR_SPACE space) {
#ifdef JCS_EXTENSIONS
    return space == JCS_EXT_BGR;
#else
    (void)space;
    return false;
#endif
}

// libjpeg's standard manager with a recovery point, so a fatal error comes back to us instead of
// ending the process.
struct JpegErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf recoveryPoint;
};

struct JpegMemorySource {
    jpeg_source_mgr pub;
    const JOCTET* data;
    size_t remaining;
    JOCTET* endBuffer;
};

struct JpegRowWriter {
    void (*putRows)(j_decompress_ptr decompressor, JpegRowWriter* writer, JDIMENSION rowsSupplied);
    uint8_t* destination;
    JSAMPARRAY sampleBuffer;
    JDIMENSION bufferHeight;
    // The library writes blue, green, red itself, straight into the caller's row: sampleBuffer
    // then holds just the row pointer and putRows is never called.
    int32_t direct;
};

struct JpegDecoderState {
    jpeg_decompress_struct decompressor;
    JpegErrorManager errorManager;
    jpeg_progress_mgr progress;
    // Why the progress monitor gave the picture up, kNone while it goes on.
    ImageRefusal abandoned;
    uint8_t* wholeFile;
    // The picture's bytes: the caller's block or the whole-file buffer.
    const uint8_t* input;
    size_t inputLength;
    JpegRowWriter* writer;
    // The source ran out and handed over its made-up end of image: the library filled in the rest.
    bool inputEnded;
    uint32_t width;
    uint32_t height;
    ImageDecoder record;
    int32_t registered;
};

JpegDecoderState JpegDecoder;

[[noreturn]] void JpegErrorExit(j_common_ptr decompressor) {
    JpegErrorManager* manager = reinterpret_cast<JpegErrorManager*>(decompressor->err);
    std::longjmp(manager->recoveryPoint, 1);
}

void JpegSilentMessage(j_common_ptr) {}

// Called by the library before every row of input or output: a file can repeat a scan thousands
// of times (the library only warns), and each repeat is a pass over every block.
void JpegProgressMonitor(j_common_ptr common) {
    const auto* decompressor = reinterpret_cast<j_decompress_ptr>(common);
    if (decompressor->input_scan_number > kImageMostScans) {
        JpegDecoder.abandoned = ImageRefusal::kTooManyScans;
    } else if (ImageDecoderStopRequested()) {
        JpegDecoder.abandoned = ImageRefusal::kStopped;
    } else {
        return;
    }
    JpegErrorExit(common);
}

void JpegMemorySourceInit(j_decompress_ptr) {}

boolean JpegMemorySourceFill(j_decompress_ptr decompressor) {
    JpegMemorySource* source = reinterpret_cast<JpegMemorySource*>(decompressor->src);
    if (source->remaining > 0) {
        source->pub.next_input_byte = source->data;
        source->pub.bytes_in_buffer = source->remaining;
        source->remaining = 0;
        return TRUE;
    }
    // The block is used up: an end-of-image marker lets the library finish the picture with what
    // it has, and fill in the rest itself.
    WARNMS(decompressor, JWRN_JPEG_EOF);
    JpegDecoder.inputEnded = true;
    source->endBuffer[0] = 0xFF;
    source->endBuffer[1] = JPEG_EOI;
    source->pub.next_input_byte = source->endBuffer;
    source->pub.bytes_in_buffer = 2;
    return TRUE;
}

void JpegSkipInput(j_decompress_ptr decompressor, long count) {
    if (count <= 0) {
        return;
    }
    jpeg_source_mgr* source = decompressor->src;
    size_t remaining = static_cast<size_t>(count);
    while (remaining > source->bytes_in_buffer) {
        remaining -= source->bytes_in_buffer;
        JpegMemorySourceFill(decompressor);
    }
    source->next_input_byte += remaining;
    source->bytes_in_buffer -= remaining;
}

void JpegMemorySourceTerm(j_decompress_ptr) {}

// length is the block's real length: the end-of-image marker is supplied exactly where it ends.
void JpegUseMemorySource(j_decompress_ptr decompressor, const JOCTET* data, size_t length) {
    if (decompressor->src == nullptr) {
        JpegMemorySource* created = static_cast<JpegMemorySource*>(
            (*decompressor->mem->alloc_small)(reinterpret_cast<j_common_ptr>(decompressor),
                                              JPOOL_PERMANENT, sizeof(JpegMemorySource)));
        created->endBuffer = static_cast<JOCTET*>((*decompressor->mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(decompressor), JPOOL_PERMANENT, kJpegEndBufferSize));
        decompressor->src = &created->pub;
    }
    JpegMemorySource* source = reinterpret_cast<JpegMemorySource*>(decompressor->src);
    source->pub.init_source = JpegMemorySourceInit;
    source->pub.fill_input_buffer = JpegMemorySourceFill;
    source->pub.skip_input_data = JpegSkipInput;
    source->pub.resync_to_restart = jpeg_resync_to_restart;
    source->pub.term_source = JpegMemorySourceTerm;
    source->data = data;
    source->remaining = length;
    source->pub.next_input_byte = nullptr;
    source->pub.bytes_in_buffer = 0;
}

void JpegBgrRowWriter(j_decompress_ptr decompressor, JpegRowWriter* writer, JDIMENSION) {
    const JSAMPLE* sample = writer->sampleBuffer[0];
    uint8_t* destination = writer->destination;
    for (JDIMENSION x = 0; x < decompressor->output_width; x++) {
        destination[0] = sample[2];
        destination[1] = sample[1];
        destination[2] = sample[0];
        sample += 3;
        destination += 3;
    }
}

// Files with an Adobe marker store CMYK inverted (0 is full ink); others store it plainly.
void JpegCmykRowWriter(j_decompress_ptr decompressor, JpegRowWriter* writer, JDIMENSION) {
    const JSAMPLE* sample = writer->sampleBuffer[0];
    uint8_t* destination = writer->destination;
    const unsigned flip = decompressor->saw_Adobe_marker ? 0 : 255;
    for (JDIMENSION x = 0; x < decompressor->output_width; x++) {
        const unsigned key = sample[3] ^ flip;
        destination[0] = static_cast<uint8_t>((sample[2] ^ flip) * key / 255);
        destination[1] = static_cast<uint8_t>((sample[1] ^ flip) * key / 255);
        destination[2] = static_cast<uint8_t>((sample[0] ^ flip) * key / 255);
        sample += 4;
        destination += 3;
    }
}

JpegRowWriter* JpegRowWriterCreate(j_decompress_ptr decompressor) {
    j_common_ptr common = reinterpret_cast<j_common_ptr>(decompressor);
    JpegRowWriter* writer = static_cast<JpegRowWriter*>(
        (*decompressor->mem->alloc_small)(common, JPOOL_IMAGE, sizeof(JpegRowWriter)));
    jpeg_calc_output_dimensions(decompressor);
    writer->bufferHeight = 1;
    writer->destination = nullptr;
    writer->direct = JpegIsDirectOutput(decompressor->out_color_space);
    if (writer->direct) {
        writer->sampleBuffer = static_cast<JSAMPARRAY>(
            (*decompressor->mem->alloc_small)(common, JPOOL_IMAGE, sizeof(JSAMPROW)));
        writer->putRows = nullptr;
        return writer;
    }
    // Sized by the components the library really delivers, whatever the writer then reads.
    const JDIMENSION rowWidth =
        (decompressor->output_width * decompressor->output_components + 3) & ~JDIMENSION{3};
    writer->sampleBuffer = (*decompressor->mem->alloc_sarray)(common, JPOOL_IMAGE, rowWidth, 1);
    writer->putRows =
        decompressor->out_color_space == JCS_CMYK ? JpegCmykRowWriter : JpegBgrRowWriter;
    return writer;
}

void JpegDecoderRelease() {
    jpeg_destroy_decompress(&JpegDecoder.decompressor);
    std::free(JpegDecoder.wholeFile);
    JpegDecoder.wholeFile = nullptr;
}

// A Huffman code is at least one bit long. A sequential scan codes every block of its components
// with at least a DC code and an end-of-block code, and every component is in one; a progressive
// file codes at least the DC of some component, one code per block. Arithmetic coding can take
// far less than a bit per block, so only the memory budget bounds what it claims.
uint64_t JpegLeastBits(j_decompress_ptr decompressor) {
    if (decompressor->arith_code) {
        return 0;
    }
    uint64_t all = 0;
    uint64_t fewest = UINT64_MAX;
    for (int i = 0; i < decompressor->num_components; i++) {
        const jpeg_component_info& component = decompressor->comp_info[i];
        const uint64_t blocks = uint64_t{component.width_in_blocks} * component.height_in_blocks;
        all += blocks;
        fewest = blocks < fewest ? blocks : fewest;
    }
    return decompressor->progressive_mode ? fewest : 2 * all;
}

// A file read in several scans is held whole as coefficients, one block of 64 per 8 x 8 pixels
// of each component, from the start of the decompression on; a single scan streams.
uint64_t JpegWorkingMemory(j_decompress_ptr decompressor) {
    if (!jpeg_has_multiple_scans(decompressor)) {
        return 0;
    }
    uint64_t bytes = 0;
    for (int i = 0; i < decompressor->num_components; i++) {
        const jpeg_component_info& component = decompressor->comp_info[i];
        const uint64_t across = (component.width_in_blocks + component.h_samp_factor - 1) /
                                component.h_samp_factor * component.h_samp_factor;
        const uint64_t down = (component.height_in_blocks + component.v_samp_factor - 1) /
                              component.v_samp_factor * component.v_samp_factor;
        bytes += across * down * sizeof(JBLOCK);
    }
    return bytes;
}

// Reads the whole stream; fills wholeFile and length, or answers 0 with nothing held.
int32_t JpegReadWholeFile(FILE* file, size_t* length) {
    if (std::fseek(file, 0, SEEK_END) != 0) {
        return 0;
    }
    const long end = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    if (end < 2) {
        return 0;
    }
    uint8_t* buffer = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(end)));
    if (buffer == nullptr) {
        return 0;
    }
    // Only the marker is read until it has matched.
    if (std::fread(buffer, 1, 2, file) != 2 || buffer[0] != 0xFF ||
        buffer[1] != kJpegStartOfImage) {
        std::free(buffer);
        return 0;
    }
    // A file that shrank since ftell is taken at the length actually read.
    *length = 2 + std::fread(buffer + 2, 1, static_cast<size_t>(end) - 2, file);
    JpegDecoder.wholeFile = buffer;
    return 1;
}

int32_t JpegDecoderProbe(FILE* file, const uint8_t* memory, size_t length, const char*) {
    JpegDecoder.wholeFile = nullptr;
    if (file != nullptr) {
        if (JpegReadWholeFile(file, &length) == 0) {
            return 0;
        }
        memory = JpegDecoder.wholeFile;
    } else if (length < 2 || memory[0] != 0xFF || memory[1] != kJpegStartOfImage) {
        return 0;
    }
    JpegDecoder.input = memory;
    JpegDecoder.inputLength = length;
    JpegDecoder.inputEnded = false;

    jpeg_decompress_struct* decompressor = &JpegDecoder.decompressor;
    decompressor->err = jpeg_std_error(&JpegDecoder.errorManager.pub);
    JpegDecoder.errorManager.pub.error_exit = JpegErrorExit;
    JpegDecoder.errorManager.pub.output_message = JpegSilentMessage;
    JpegDecoder.abandoned = ImageRefusal::kNone;
    if (setjmp(JpegDecoder.errorManager.recoveryPoint)) {
        JpegDecoderRelease();
        ImageDecoderRefuse(JpegDecoder.abandoned != ImageRefusal::kNone ? JpegDecoder.abandoned
                                                                        : ImageRefusal::kDamaged);
        return 0;
    }
    jpeg_create_decompress(decompressor);
    JpegDecoder.progress = {};
    JpegDecoder.progress.progress_monitor = JpegProgressMonitor;
    decompressor->progress = &JpegDecoder.progress;
    // The coefficients are checked against the allowance below; the library's own limit, beyond
    // which it fails for want of a backing store, adds room for its row buffers.
    const uint64_t allowance = ImageDecoderRegistry.memoryAllowance;
    const uint64_t libraryLimit = allowance + kJpegRowBufferRoom;
    decompressor->mem->max_memory_to_use =
        static_cast<long>(libraryLimit < uint64_t{LONG_MAX} ? libraryLimit : uint64_t{LONG_MAX});
    JpegUseMemorySource(decompressor, JpegDecoder.input, JpegDecoder.inputLength);
    jpeg_read_header(decompressor, TRUE);

    decompressor->dct_method = JDCT_ISLOW;
    if (decompressor->jpeg_color_space == JCS_GRAYSCALE) {
        decompressor->out_color_space = JCS_RGB;
    } else if (decompressor->jpeg_color_space == JCS_CMYK ||
               decompressor->jpeg_color_space == JCS_YCCK) {
        // Converted to RGB by the row writer; the library itself has no CMYK to RGB conversion.
        decompressor->out_color_space = JCS_CMYK;
    }
#ifdef JCS_EXTENSIONS
    if (decompressor->out_color_space == JCS_RGB) {
        decompressor->out_color_space = JCS_EXT_BGR;
    }
#endif
    JpegDecoder.writer = JpegRowWriterCreate(decompressor);

    // Only the two layouts the row writers know are accepted (other component counts would leave
    // the writer reading past its samples), and no picture larger than a surface can be.
    const bool knownLayout =
        ((decompressor->out_color_space == JCS_RGB ||
          JpegIsDirectOutput(decompressor->out_color_space)) &&
         decompressor->output_components == 3) ||
        (decompressor->out_color_space == JCS_CMYK && decompressor->output_components == 4);
    ImageRefusal refusal = ImageRefusal::kNone;
    const uint64_t workingMemory = JpegWorkingMemory(decompressor);
    if (!knownLayout) {
        refusal = ImageRefusal::kUnsupported;
    } else if (decompressor->output_width == 0 || decompressor->output_height == 0 ||
               decompressor->output_width > kImageMaximumSide ||
               decompressor->output_height > kImageMaximumSide) {
        refusal = ImageRefusal::kTooLarge;
    } else if ((JpegLeastBits(decompressor) + 7) / 8 > JpegDecoder.inputLength) {
        refusal = ImageRefusal::kBeyondFile;
    } else if (workingMemory > allowance) {
        refusal = ImageRefusal::kOverAllowance;
    }
    if (refusal != ImageRefusal::kNone) {
        JpegDecoderRelease();
        ImageDecoderRefuse(refusal);
        return 0;
    }

    jpeg_start_decompress(decompressor);
    JpegDecoder.width = decompressor->output_width;
    JpegDecoder.height = decompressor->output_height;
    ImageDecoderRegistry.workingMemory = workingMemory;
    return 1;
}

int32_t JpegDecoderDecode(uint8_t* pixels, int32_t rowStep, uint32_t) {
    jpeg_decompress_struct* decompressor = &JpegDecoder.decompressor;
    if (setjmp(JpegDecoder.errorManager.recoveryPoint)) {
        // Rows not reached keep what the caller's buffer held.
        JpegDecoderRelease();
        if (JpegDecoder.abandoned != ImageRefusal::kNone) {
            ImageDecoderRefuse(JpegDecoder.abandoned);
        }
        return 0;
    }
    JpegRowWriter* writer = JpegDecoder.writer;
    for (uint32_t y = 0; y < JpegDecoder.height; y++) {
        writer->destination = pixels + static_cast<ptrdiff_t>(y) * rowStep;
        if (writer->direct) {
            writer->sampleBuffer[0] = writer->destination;
            jpeg_read_scanlines(decompressor, writer->sampleBuffer, 1);
        } else {
            const JDIMENSION rows = jpeg_read_scanlines(decompressor, writer->sampleBuffer, 1);
            writer->putRows(decompressor, writer, rows);
        }
    }
    jpeg_finish_decompress(decompressor);
    JpegDecoderRelease();
    return JpegDecoder.inputEnded ? 0 : 1;
}

uint32_t JpegDecoderWidth() {
    return JpegDecoder.width;
}

uint32_t JpegDecoderHeight() {
    return JpegDecoder.height;
}

}  // namespace

int32_t JpegDecoderRegister() {
    if (JpegDecoder.registered != 0) {
        return JpegDecoder.registered;
    }
    JpegDecoder.record = {JpegDecoderProbe, JpegDecoderDecode, JpegDecoderWidth, JpegDecoderHeight,
                          JpegDecoderRelease};
    ImageDecoderRegister(&JpegDecoder.record);
    JpegDecoder.registered = 1;
    return 1;
}
