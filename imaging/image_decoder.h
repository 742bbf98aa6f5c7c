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
    // 1 when every row was written; 0 when the picture ended early, the rows not reached being
    // left as they were.
    int32_t (*Decode)(uint8_t* pixels, int32_t rowStep, uint32_t reserved);
    uint32_t (*Width)();
    uint32_t (*Height)();
    // Gives up an accepted picture without decoding it, freeing what Probe acquired.
    void (*Release)();
};

constexpr int kImageDecoderSlots = 100;
// No surface of this system is larger; bigger pictures are refused at the probe.
constexpr uint32_t kImageMaximumSide = 16384;
// What a decoder may take for its own work on one picture unless the caller says otherwise:
// enough for a progressive picture of the largest side.
constexpr uint64_t kImageDefaultMemoryAllowance = uint64_t{1} << 30;

// Why the last probe refused a picture that a decoder recognised by its signature.
enum class ImageRefusal : int32_t {
    kNone,           // no decoder recognised the picture
    kDamaged,        // its header cannot be read
    kUnsupported,    // a kind of picture the decoder cannot write as rows
    kTooLarge,       // a side of 0 or above kImageMaximumSide
    kBeyondFile,     // it claims more pixels than its file can encode
    kOverAllowance,  // the decoder's own work would take more than the memory allowance
    kTooManyScans,   // more scans than any real picture has, each costing a pass over all of it
    kStopped         // the program is ending: given up, no fault of the file
};

// A progressive JPEG has about ten scans; a hundred is already absurd, and each costs about
// as much as decoding the whole picture again.
constexpr int32_t kImageMostScans = 100;

struct ImageDecoderRegistryState {
    const ImageDecoder* table[kImageDecoderSlots];
    int32_t count;
    const ImageDecoder* current;
    FILE* openFile;
    // Set by the caller before a probe.
    uint64_t memoryAllowance;
    // Set by the probe: what the accepting decoder holds until its decode or release, and why a
    // recognised picture was refused.
    uint64_t workingMemory;
    ImageRefusal refusal;
    // Set by the caller: asked between rows and scans; true gives the picture up at once.
    bool (*stopRequested)();
};
extern ImageDecoderRegistryState ImageDecoderRegistry;

void ImageDecoderRegistryInit();
void ImageDecoderRegister(const ImageDecoder* decoder);
// File form with a path; memory form (memory, length) when path is null. A successful probe
// must be followed by exactly one ImageDecoderDecode or ImageDecoderRelease.
int32_t ImageDecoderProbe(const char* path, const void* memory, size_t length);
uint32_t ImageDecoderWidth();
uint32_t ImageDecoderHeight();
int32_t ImageDecoderDecode(uint8_t* pixels, int32_t rowStep, uint32_t reserved);
void ImageDecoderRelease();

// The libraries' own messages, in their own words. They go to the standard error stream at
// once, or, while held, after the caller's own line about the picture.
void ImageDecoderMessage(const char* line);
void ImageDecoderMessagesHold();
// Writes what was held, in order, and stops holding.
void ImageDecoderMessagesWrite();

// Set by the decoders when they refuse a picture they recognised.
void ImageDecoderRefuse(ImageRefusal reason);
// Whether the caller wants the work given up; a decode that stops says why with kStopped.
bool ImageDecoderStopRequested();

int32_t JpegDecoderRegister();
void PngDecoderRegister();
