#include "audio/module_fixture.h"

#include <cstring>

namespace {

void PutBigEndian16(std::vector<uint8_t>& bytes, size_t at, int value) {
    bytes[at] = static_cast<uint8_t>(value >> 8);
    bytes[at + 1] = static_cast<uint8_t>(value);
}

// One cell of a 4-channel pattern: period, sample number, effect and its parameter.
void PutCell(std::vector<uint8_t>& bytes, size_t patterns, int row, int channel, int period,
             int sample, int effect, int parameter) {
    const size_t at = patterns + static_cast<size_t>(row * 4 + channel) * 4;
    bytes[at] = static_cast<uint8_t>((sample & 0xF0) | ((period >> 8) & 0x0F));
    bytes[at + 1] = static_cast<uint8_t>(period & 0xFF);
    bytes[at + 2] = static_cast<uint8_t>(((sample & 0x0F) << 4) | effect);
    bytes[at + 3] = static_cast<uint8_t>(parameter);
}

}  // namespace

std::vector<uint8_t> MakeSquareWaveModule() {
    constexpr int kSampleBytes = 64;
    constexpr size_t kHeader = 20 + 31 * 30 + 2 + 128 + 4;
    constexpr size_t kPattern = 64 * 4 * 4;
    std::vector<uint8_t> bytes(kHeader + kPattern + kSampleBytes, 0);
    std::memcpy(bytes.data(), "square", 6);
    // Sample 1: length, fine tune 0, volume 64, looped from its start over its whole length.
    const size_t sample = 20;
    std::memcpy(&bytes[sample], "square wave", 11);
    PutBigEndian16(bytes, sample + 22, kSampleBytes / 2);
    bytes[sample + 25] = 64;
    PutBigEndian16(bytes, sample + 26, 0);
    PutBigEndian16(bytes, sample + 28, kSampleBytes / 2);
    for (int other = 1; other < 31; ++other) {
        PutBigEndian16(bytes, sample + other * 30 + 28, 1);
    }
    const size_t song = 20 + 31 * 30;
    bytes[song] = 1;
    bytes[song + 1] = 127;
    std::memcpy(&bytes[song + 2 + 128], "M.K.", 4);
    // C, E, G and the octave up, two rows each; speed 2; a break after row 7.
    const size_t patterns = kHeader;
    PutCell(bytes, patterns, 0, 0, 428, 1, 0, 0);
    PutCell(bytes, patterns, 0, 1, 0, 0, 0xF, 2);
    PutCell(bytes, patterns, 2, 0, 339, 1, 0, 0);
    PutCell(bytes, patterns, 4, 0, 285, 1, 0, 0);
    PutCell(bytes, patterns, 6, 0, 214, 1, 0, 0);
    PutCell(bytes, patterns, 7, 1, 0, 0, 0xD, 0);
    for (int i = 0; i < kSampleBytes; ++i) {
        bytes[kHeader + kPattern + i] = static_cast<uint8_t>(i < kSampleBytes / 2 ? 100 : -100);
    }
    return bytes;
}
