/*
 * Keeps one global registry through which callers reach whichever decoder accepted the current
 * picture. A successful probe stores that decoder in current, and the width, height, decode and
 * release calls forward to it without a null check, so they are valid only after a probe has
 * returned 1. Decode or release then ends the picture by closing its stream and zeroing
 * workingMemory. Separately, library messages go to stderr or are held until written out.
 */
#include "imaging/image_decoder.h"

#include <string>
#include <vector>

// The values are positional: they must follow the field order of ImageDecoderRegistryState.
ImageDecoderRegistryState ImageDecoderRegistry = {
    {}, 0, nullptr, nullptr, kImageDefaultMemoryAllowance, 0, ImageRefusal::kNone, nullptr};

namespace {

// A damaged file can make a library warn once per chunk, tens of thousands of times: only the
// first lines are held, the rest counted.
constexpr size_t kHeldMessageLines = 32;

struct HeldMessages {
    bool holding = false;
    std::vector<std::string> lines;
    size_t leftOut = 0;
};
HeldMessages heldMessages;

}  // namespace

void ImageDecoderRegistryInit() {
    // The stream is deliberately left alone: a probe always ends in its decode, which closed it.
    ImageDecoderRegistry.count = 0;
    ImageDecoderRegistry.openFile = nullptr;
}

void ImageDecoderRegister(const ImageDecoder* decoder) {
    ImageDecoderRegistry.table[ImageDecoderRegistry.count] = decoder;
    ImageDecoderRegistry.count++;
}

static int32_t ImageDecoderProbeFile(const char* path) {
    FILE* stream = std::fopen(path, "rb");
    if (stream == nullptr) {
        return 0;
    }
    for (int32_t slot = 0; slot < ImageDecoderRegistry.count; slot++) {
        const ImageDecoder* decoder = ImageDecoderRegistry.table[slot];
        // The previous decoder may have read any distance into the stream.
        std::fseek(stream, 0, SEEK_SET);
        if (decoder->Probe(stream, nullptr, 0, path) != 0) {
            ImageDecoderRegistry.current = decoder;
            // The stream stays open for the accepting decoder, which may still read from it;
            // ImageDecoderCloseFile closes it after the decode or release.
            ImageDecoderRegistry.openFile = stream;
            return 1;
        }
    }
    std::fclose(stream);
    return 0;
}

static int32_t ImageDecoderProbeMemory(const uint8_t* memory, size_t length) {
    for (int32_t slot = 0; slot < ImageDecoderRegistry.count; slot++) {
        const ImageDecoder* decoder = ImageDecoderRegistry.table[slot];
        if (decoder->Probe(nullptr, memory, length, nullptr) != 0) {
            ImageDecoderRegistry.current = decoder;
            return 1;
        }
    }
    return 0;
}

int32_t ImageDecoderProbe(const char* path, const void* memory, size_t length) {
    ImageDecoderRegistry.openFile = nullptr;
    ImageDecoderRegistry.workingMemory = 0;
    // Cleared once per probe, not per decoder, so a reason set by one decoder survives later ones
    // that merely fail to recognise the picture.
    ImageDecoderRegistry.refusal = ImageRefusal::kNone;
    if (path != nullptr) {
        return ImageDecoderProbeFile(path);
    }
    return ImageDecoderProbeMemory(static_cast<const uint8_t*>(memory), length);
}

uint32_t ImageDecoderWidth() {
    return ImageDecoderRegistry.current->Width();
}

uint32_t ImageDecoderHeight() {
    return ImageDecoderRegistry.current->Height();
}

static void ImageDecoderCloseFile() {
    if (ImageDecoderRegistry.openFile != nullptr) {
        std::fclose(ImageDecoderRegistry.openFile);
        ImageDecoderRegistry.openFile = nullptr;
    }
}

int32_t ImageDecoderDecode(uint8_t* pixels, int32_t rowStep, uint32_t reserved) {
    const int32_t complete = ImageDecoderRegistry.current->Decode(pixels, rowStep, reserved);
    // Closed only after Decode returns, complete or not. The refusal is left as it is, so the
    // caller can still read why a decode stopped.
    ImageDecoderCloseFile();
    ImageDecoderRegistry.workingMemory = 0;
    return complete;
}

void ImageDecoderRelease() {
    ImageDecoderRegistry.current->Release();
    ImageDecoderCloseFile();
    ImageDecoderRegistry.workingMemory = 0;
}

void ImageDecoderRefuse(ImageRefusal reason) {
    ImageDecoderRegistry.refusal = reason;
}

bool ImageDecoderStopRequested() {
    return ImageDecoderRegistry.stopRequested != nullptr && ImageDecoderRegistry.stopRequested();
}

void ImageDecoderMessage(const char* line) {
    if (!heldMessages.holding) {
        std::fprintf(stderr, "%s\n", line);
        return;
    }
    if (heldMessages.lines.size() < kHeldMessageLines) {
        // Stored as a std::string copy, so the caller may reuse its buffer.
        heldMessages.lines.emplace_back(line);
    } else {
        // With 40 messages while holding, the first 32 are kept and leftOut ends at 8.
        heldMessages.leftOut++;
    }
}

void ImageDecoderMessagesHold() {
    heldMessages.holding = true;
}

void ImageDecoderMessagesWrite() {
    for (const std::string& line : heldMessages.lines) {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    if (heldMessages.leftOut > 0) {
        std::fprintf(stderr, "(%zu more library messages left out)\n", heldMessages.leftOut);
    }
    // Resetting the whole struct also clears holding, so later messages go straight to stderr
    // again.
    heldMessages = {};
}
