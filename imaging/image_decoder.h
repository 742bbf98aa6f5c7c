// The registry of picture decoders: a picture is offered to each registered decoder in turn,
// and the first that accepts it writes it as rows of blue, green, red bytes, top row first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct ImageDecoder {
    // Exactly one source: a stream at offset 0 (file form) or a whole file of length bytes
    // (memory form). 1 when the decoder accepts the picture and has read its header.
    int32_t (*Probe)(FILE* file, const uint8_t* memory, size_t length, const char* path);
    void (*Decode)(uint8_t* pixels, int32_t rowStep, uint32_t reserved);
    uint32_t (*Width)();
    uint32_t (*Height)();
};

constexpr int kImageDecoderSlots = 100;
// No surface of this system is larger; bigger pictures are refused at the probe.
constexpr uint32_t kImageMaximumSide = 16384;

struct ImageDecoderRegistryState {
    const ImageDecoder* table[kImageDecoderSlots];
    int32_t count;
    const ImageDecoder* current;
    FILE* openFile;
};
extern ImageDecoderRegistryState ImageDecoderRegistry;

void ImageDecoderRegistryInit();
void ImageDecoderRegister(const ImageDecoder* decoder);
// File form with a path; memory form (memory, length) when path is null.
int32_t ImageDecoderProbe(const char* path, const void* memory, size_t length);
uint32_t ImageDecoderWidth();
uint32_t ImageDecoderHeight();
void ImageDecoderDecode(uint8_t* pixels, int32_t rowStep, uint32_t reserved);

int32_t JpegDecoderRegister();
void PngDecoderRegister();
