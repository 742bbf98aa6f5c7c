// Inputs from the fuzz runs (and the cases around them): a few hundred bytes must not make a
// decoder take memory far beyond what the picture needs before it is refused.
#include <sys/resource.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "imaging/picture_fixture.h"

namespace {

// Peak resident memory of the process so far.
long PeakMegabytes() {
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

// Far below the gigabyte the damaged files claim, far above what decoding them needs.
constexpr long kModestGrowthMegabytes = 256;

void Put32BigEndian(Bytes& file, size_t at, uint32_t value) {
    for (int k = 0; k < 4; k++) {
        file[at + k] = static_cast<uint8_t>(value >> (24 - 8 * k));
    }
}

size_t FindPngChunk(const Bytes& file, const char* type) {
    for (size_t at = 8; at + 8 <= file.size();) {
        const uint32_t length = (uint32_t{file[at]} << 24) | (uint32_t{file[at + 1]} << 16) |
                                (uint32_t{file[at + 2]} << 8) | file[at + 3];
        if (std::memcmp(&file[at + 4], type, 4) == 0) {
            return at;
        }
        at += 12 + size_t{length};
    }
    return file.size();
}

// A whole chunk with its checksum, put in front of the image data.
Bytes WithChunkBeforeImageData(const Bytes& file, const char* type, const Bytes& data) {
    Bytes chunk(8);
    Put32BigEndian(chunk, 0, static_cast<uint32_t>(data.size()));
    std::memcpy(&chunk[4], type, 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    const uLong crc = crc32(0, &chunk[4], static_cast<uInt>(data.size() + 4));
    chunk.resize(chunk.size() + 4);
    Put32BigEndian(chunk, chunk.size() - 4, static_cast<uint32_t>(crc));
    Bytes out(file.begin(), file.begin() + static_cast<ptrdiff_t>(FindPngChunk(file, "IDAT")));
    out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), file.begin() + static_cast<ptrdiff_t>(FindPngChunk(file, "IDAT")),
               file.end());
    return out;
}

PngPicture SmallRgbPicture() {
    PngPicture picture;
    picture.width = 5;
    picture.height = 3;
    picture.colourType = 2;
    for (uint32_t i = 0; i < 5 * 3 * 3; i++) {
        picture.samples.push_back(static_cast<uint16_t>(i * 17 % 256));
    }
    return picture;
}

// The chunks that hold text, palettes of suggestions, metadata and calibrations: libpng reads
// each whole into a buffer of the length it claims, which the pixels never need.
const char* const kUnusedBufferedChunks[] = {"tEXt", "zTXt", "iTXt", "sPLT",
                                             "eXIf", "pCAL", "sCAL"};

class ImagingRegressionTest : public ::testing::Test {
  protected:
    void SetUp() override { RegistryWith({JpegRecord(), PngRecord()}); }
};

// Found by fuzz_sprite32: an iTXt chunk declaring 0x4000000F bytes in a 362-byte file made
// libpng allocate and clear a gigabyte (seconds of work) before the read ran out of data.
TEST_F(ImagingRegressionTest, PngChunkClaimingAGigabyteIsRefusedWithoutTakingIt) {
    const Bytes original = EncodePng(SmallRgbPicture());
    for (const char* type : kUnusedBufferedChunks) {
        Bytes damaged(original.begin(),
                      original.begin() + static_cast<ptrdiff_t>(FindPngChunk(original, "IDAT")));
        const size_t chunk = damaged.size();
        damaged.resize(chunk + 8 + 16, 'a');
        Put32BigEndian(damaged, chunk, 0x40000000);
        std::memcpy(&damaged[chunk + 4], type, 4);

        const long before = PeakMegabytes();
        EXPECT_FALSE(DecodeMemory(damaged).accepted) << type;
        EXPECT_LT(PeakMegabytes() - before, kModestGrowthMegabytes) << type;
    }
}

TEST_F(ImagingRegressionTest, PngWithWellFormedUnusedChunksDecodesAsWithout) {
    const Bytes original = EncodePng(SmallRgbPicture());
    const Bytes expected = PackedRows(DecodeMemory(original));
    ASSERT_EQ(expected.size(), 5u * 3 * 3);
    const Bytes text = {'T', 'i', 't', 'l', 'e', 0, 's', 'e', 'e', 'd'};
    for (const char* type : {"tEXt", "iTXt", "eXIf"}) {
        const Decoded decoded = DecodeMemory(WithChunkBeforeImageData(original, type, text));
        ASSERT_TRUE(decoded.accepted) << type;
        EXPECT_EQ(PackedRows(decoded), expected) << type;
    }
}

// The frame header's size fields, whichever coding process the frame uses; full-size chroma
// when asked (the scans then no longer match, which matters to no probe).
Bytes WithJpegFrame(Bytes file, uint16_t width, uint16_t height, bool fullChroma) {
    for (size_t at = 2; at + 9 <= file.size();) {
        const uint8_t marker = file[at + 1];
        const size_t length = size_t{file[at + 2]} << 8 | file[at + 3];
        if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
            file[at + 5] = static_cast<uint8_t>(height >> 8);
            file[at + 6] = static_cast<uint8_t>(height);
            file[at + 7] = static_cast<uint8_t>(width >> 8);
            file[at + 8] = static_cast<uint8_t>(width);
            for (size_t c = 0; fullChroma && c < file[at + 9]; c++) {
                file[at + 11 + 3 * c] = 0x11;
            }
            return file;
        }
        at += 2 + length;
    }
    ADD_FAILURE() << "no frame header";
    return file;
}

Bytes ProgressiveColourJpeg() {
    JpegPicture picture;
    picture.width = 16;
    picture.height = 16;
    picture.progressive = true;
    picture.samples.assign(16 * 16 * 3, 0x80);
    for (size_t i = 0; i < picture.samples.size(); i += 7) {
        picture.samples[i] = 0x20;
    }
    return EncodeJpeg(picture);
}

// The library keeps every coefficient of a progressive picture: 6 bytes a pixel for colour
// without subsampling, 1.5 GiB at 16384 x 16384, claimed here by a file of a few hundred bytes.
TEST_F(ImagingRegressionTest, ProgressivePictureNeedingOverAGigabyteIsRefusedAtTheProbe) {
    const Bytes huge = WithJpegFrame(ProgressiveColourJpeg(), 16384, 16384, true);
    const long before = PeakMegabytes();
    EXPECT_FALSE(DecodeMemory(huge).accepted);
    EXPECT_LT(PeakMegabytes() - before, kModestGrowthMegabytes);
}

// The fixture writes 4:2:0 colour, the form cameras and editors write.
TEST_F(ImagingRegressionTest, LargeProgressivePictureWithinTheLimitStillDecodes) {
    // Coded in full: a small file claiming this size would claim more than it can code.
    JpegPicture picture;
    picture.width = 4096;
    picture.height = 2048;
    picture.progressive = true;
    picture.samples.assign(size_t{4096} * 2048 * 3, 0x80);
    const Decoded decoded = DecodeMemory(EncodeJpeg(picture));
    ASSERT_TRUE(decoded.accepted);
    EXPECT_EQ(decoded.width, 4096u);
    EXPECT_EQ(decoded.height, 2048u);
}

}  // namespace
