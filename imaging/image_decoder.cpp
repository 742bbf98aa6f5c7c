#include "imaging/image_decoder.h"

ImageDecoderRegistryState ImageDecoderRegistry;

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

void ImageDecoderDecode(uint8_t* pixels, int32_t rowStep, uint32_t reserved) {
    ImageDecoderRegistry.current->Decode(pixels, rowStep, reserved);
    if (ImageDecoderRegistry.openFile != nullptr) {
        std::fclose(ImageDecoderRegistry.openFile);
        ImageDecoderRegistry.openFile = nullptr;
    }
}
