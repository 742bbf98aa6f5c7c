/*
 * Checks the PNG decoder by comparing its output with bytes worked out without it. Pictures with
 * known samples go through libpng's encoder, and many of the files are then cut or patched byte by
 * byte before being decoded through the shared registry. The fixture refills that registry before
 * each test. Most tests decode into a buffer prefilled with a known byte, so they can check which
 * bytes were written as well as their values. Two tests probe directly, and there an accepted
 * picture has to be released before the next one is probed.
 */
#include <png.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "imaging/picture_fixture.h"

namespace {

// A linear congruential generator, so equal seeds give equal pictures on every run. The lowest
// bits of such a state repeat quickly (the lowest one simply alternates), so they are shifted out
// and the upper 24 bits are returned.
uint32_t NextRandom(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

// Every byte between the rows' 3 * width bytes and the row step, and the spare row, must still
// hold the fill.
void ExpectOnlyPixelBytesWritten(const Decoded& decoded, uint8_t fill = 0xCD) {
    // The loop runs one row past the picture to reach the spare row, which is checked from byte 0.
    // For a width of 13 the row step is 40, so in picture rows only byte 39 is looked at. A failed
    // ASSERT leaves this helper only, and the calling test goes on.
    for (uint32_t y = 0; y <= decoded.height; y++) {
        const size_t first = y < decoded.height ? 3 * size_t{decoded.width} : 0;
        for (size_t x = first; x < size_t(decoded.rowStep); x++) {
            ASSERT_EQ(decoded.buffer[y * decoded.rowStep + x], fill)
                << "row " << y << " byte " << x;
        }
    }
}

struct ColourCase {
    const char* name;
    int colourType;
    int bitDepth;
    bool transparency;  // a tRNS chunk
};

// A picture of random samples and the BGR bytes it must decode to.
struct PictureAndExpected {
    PngPicture picture;
    Bytes expected;
};

// The seed comes from colour type and depth alone, so the plain and the Adam7 version of a case
// hold the same samples and must decode to the same bytes. Samples and expected bytes grow
// together, pixel by pixel, top row first.
PictureAndExpected MakeCase(const ColourCase& c, uint32_t width, uint32_t height, bool interlaced) {
    PictureAndExpected out;
    PngPicture& p = out.picture;
    p.width = width;
    p.height = height;
    p.colourType = c.colourType;
    p.bitDepth = c.bitDepth;
    p.interlaced = interlaced;
    uint32_t seed = static_cast<uint32_t>(c.colourType * 100 + c.bitDepth);
    // Largest value to draw: 3 for 2-bit samples, 255 for 8-bit ones. Depth 16 also stops at 255,
    // because each value is multiplied by 257 afterwards.
    const uint32_t maximum = (1u << (c.bitDepth == 16 ? 8 : c.bitDepth)) - 1;
    // 16-bit samples are 8-bit values times 257, so the 8-bit result is exact whichever way the
    // library reduces them.
    auto sample = [&] {
        const uint32_t value = NextRandom(seed) % (maximum + 1);
        return static_cast<uint16_t>(c.bitDepth == 16 ? value * 257 : value);
    };
    // Scales a grey or RGB sample to 0..255. The division leaves no remainder, since 255 is a
    // multiple of 1, 3, 15 and 255: a 2-bit 2 becomes 2 * 255 / 3 = 170. For 16 bits the high byte
    // is the value drawn: 0xAB * 257 is 0xABAB, which gives 0xAB back.
    auto to8 = [&](uint16_t value) {
        return static_cast<uint8_t>(c.bitDepth == 16 ? value >> 8 : value * 255 / maximum);
    };
    if (c.colourType == PNG_COLOR_TYPE_PALETTE) {
        // One entry for each index the depth can express, so no random sample points outside the
        // palette.
        for (uint32_t i = 0; i <= maximum; i++) {
            for (int k = 0; k < 3; k++) {
                p.palette.push_back(static_cast<uint8_t>(NextRandom(seed)));
            }
        }
        if (c.transparency) {
            // Stepping by 2 gives half as many alpha values as palette entries; PNG treats the
            // entries without one as opaque. With 2 bits the values are 0 and 74, for entries 0
            // and 1. The expected bytes ignore them, so entry 0 must keep its colour though fully
            // transparent.
            for (uint32_t i = 0; i <= maximum; i += 2) {
                p.paletteAlpha.push_back(static_cast<uint8_t>(i * 37));
            }
        }
    }
    const int channels = PngChannels(c.colourType);
    for (uint32_t i = 0; i < width * height; i++) {
        uint16_t s[4] = {};
        for (int k = 0; k < channels; k++) {
            s[k] = sample();
            p.samples.push_back(s[k]);
        }
        // The expected bytes use the colour channels only. An alpha sample is drawn and stored in
        // the picture but has no influence here, so any blending in the decoder would show up as a
        // mismatch.
        switch (c.colourType) {
            case PNG_COLOR_TYPE_PALETTE:
                out.expected.insert(
                    out.expected.end(),
                    {p.palette[3 * s[0] + 2], p.palette[3 * s[0] + 1], p.palette[3 * s[0]]});
                break;
            case PNG_COLOR_TYPE_GRAY:
            case PNG_COLOR_TYPE_GRAY_ALPHA:
                out.expected.insert(out.expected.end(), {to8(s[0]), to8(s[0]), to8(s[0])});
                break;
            default:
                out.expected.insert(out.expected.end(), {to8(s[2]), to8(s[1]), to8(s[0])});
                break;
        }
    }
    if (c.transparency && c.colourType != PNG_COLOR_TYPE_PALETTE) {
        // The first pixel's own colour is the transparent one: it must keep its colour.
        p.hasTransparentColour = true;
        // Must come after the pixel loop, which fills the samples. The target has three elements,
        // enough for grey and RGB; PNG forbids tRNS together with an alpha channel, so the table
        // must not set transparency for those types.
        for (int k = 0; k < channels; k++) {
            p.transparentColour[k] = p.samples[k];
        }
    }
    return out;
}

// The one-bit grey test takes element 0 by index, so "grey 1" has to stay first.
const ColourCase kColourCases[] = {
    {"grey 1", PNG_COLOR_TYPE_GRAY, 1, false},
    {"grey 2", PNG_COLOR_TYPE_GRAY, 2, false},
    {"grey 4", PNG_COLOR_TYPE_GRAY, 4, false},
    {"grey 8", PNG_COLOR_TYPE_GRAY, 8, false},
    {"grey 16", PNG_COLOR_TYPE_GRAY, 16, false},
    {"grey 1 tRNS", PNG_COLOR_TYPE_GRAY, 1, true},
    {"grey 8 tRNS", PNG_COLOR_TYPE_GRAY, 8, true},
    {"grey 16 tRNS", PNG_COLOR_TYPE_GRAY, 16, true},
    {"rgb 8", PNG_COLOR_TYPE_RGB, 8, false},
    {"rgb 16", PNG_COLOR_TYPE_RGB, 16, false},
    {"rgb 8 tRNS", PNG_COLOR_TYPE_RGB, 8, true},
    {"palette 1", PNG_COLOR_TYPE_PALETTE, 1, false},
    {"palette 2", PNG_COLOR_TYPE_PALETTE, 2, false},
    {"palette 4", PNG_COLOR_TYPE_PALETTE, 4, false},
    {"palette 8", PNG_COLOR_TYPE_PALETTE, 8, false},
    {"palette 2 tRNS", PNG_COLOR_TYPE_PALETTE, 2, true},
    {"palette 8 tRNS", PNG_COLOR_TYPE_PALETTE, 8, true},
    {"grey alpha 8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false},
    {"grey alpha 16", PNG_COLOR_TYPE_GRAY_ALPHA, 16, false},
    {"rgb alpha 8", PNG_COLOR_TYPE_RGB_ALPHA, 8, false},
    {"rgb alpha 16", PNG_COLOR_TYPE_RGB_ALPHA, 16, false},
};

// Starts each test with the same two decoders, JPEG before PNG, whatever an earlier test left in
// the registry.
class PngDecoderTest : public ::testing::Test {
  protected:
    void SetUp() override { RegistryWith({JpegRecord(), PngRecord()}); }
};

// Every colour type and depth, plain and Adam7, comes out as exactly 3 bytes B, G, R per pixel.
// 13 pixels wide: sub-byte rows end mid-byte and the row step carries one byte of padding.
TEST_F(PngDecoderTest, EveryColourTypeAndDepthGivesBlueGreenRedBytes) {
    for (const ColourCase& c : kColourCases) {
        for (bool interlaced : {false, true}) {
            // Names the case in failure messages, since all of them share the same assertions.
            SCOPED_TRACE(std::string(c.name) + (interlaced ? " adam7" : ""));
            const PictureAndExpected made = MakeCase(c, 13, 11, interlaced);
            const Decoded decoded = DecodeMemory(EncodePng(made.picture));
            ASSERT_TRUE(decoded.accepted);
            EXPECT_EQ(decoded.width, 13u);
            EXPECT_EQ(decoded.height, 11u);
            // PackedRows drops the padding, so this compares pixels only; the padding and the
            // spare row are covered by the fill check below.
            EXPECT_EQ(PackedRows(decoded), made.expected);
            ExpectOnlyPixelBytesWritten(decoded);
        }
    }
}

TEST_F(PngDecoderTest, OneBitGreyGivesOnlyBlackAndWhite) {
    // 21 pixels take two full bytes and 5 bits of a third, so the unused bits at the end of a row
    // must not turn into pixels.
    const PictureAndExpected made = MakeCase(kColourCases[0], 21, 3, false);
    const Bytes rows = PackedRows(DecodeMemory(EncodePng(made.picture)));
    // 21 pixels * 3 bytes * 3 rows = 189. Without this check an empty result would pass the loop
    // below without testing a byte.
    ASSERT_EQ(rows.size(), 21u * 3 * 3);
    for (uint8_t byte : rows) {
        EXPECT_TRUE(byte == 0 || byte == 255) << int(byte);
    }
}

TEST_F(PngDecoderTest, TransparentPixelKeepsItsColour) {
    PngPicture picture;
    picture.width = 1;
    picture.height = 1;
    picture.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
    // Alpha 0 makes the pixel invisible, yet 10, 20, 30 must come out as 30, 20, 10, neither
    // blacked out nor blended.
    picture.samples = {10, 20, 30, 0};
    const Decoded decoded = DecodeMemory(EncodePng(picture));
    ASSERT_TRUE(decoded.accepted);
    EXPECT_EQ(PackedRows(decoded), (Bytes{30, 20, 10}));
}

TEST_F(PngDecoderTest, SixteenBitSamplesTimes257MatchTheirEightBitTwin) {
    for (int colourType : {PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA, PNG_COLOR_TYPE_GRAY}) {
        SCOPED_TRACE(colourType);
        PngPicture eight;
        eight.width = 9;
        eight.height = 4;
        eight.colourType = colourType;
        uint32_t seed = 7;
        for (size_t i = 0; i < 9 * 4 * size_t(PngChannels(colourType)); i++) {
            eight.samples.push_back(static_cast<uint16_t>(NextRandom(seed) & 0xFF));
        }
        // The copy keeps size, colour type and samples, so depth and scaling are the only
        // differences between the two pictures.
        PngPicture sixteen = eight;
        sixteen.bitDepth = 16;
        for (uint16_t& sample : sixteen.samples) {
            sample = static_cast<uint16_t>(sample * 257);
        }
        const Decoded fromEight = DecodeMemory(EncodePng(eight));
        const Decoded fromSixteen = DecodeMemory(EncodePng(sixteen));
        ASSERT_TRUE(fromEight.accepted && fromSixteen.accepted);
        // Whole buffers can be compared, padding and spare row included, because both decodes use
        // the same layout and the same fill.
        EXPECT_EQ(fromSixteen.buffer, fromEight.buffer);
    }
}

TEST_F(PngDecoderTest, FileFormGivesTheSameRowsAsTheMemoryForm) {
    const PictureAndExpected made =
        MakeCase({"palette 4", PNG_COLOR_TYPE_PALETTE, 4, false}, 5, 6, true);
    const Bytes file = EncodePng(made.picture);
    const std::string path = WriteTemporaryFile("file_form.png", file);
    // Counted after the temporary file is written, so a difference after the decode means the file
    // form left a descriptor open.
    const int descriptors = OpenDescriptorCount();
    const Decoded fromFile = DecodeFile(path);
    ASSERT_TRUE(fromFile.accepted);
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    // 5 pixels give 15 bytes, plus 5 & 3 = 1 byte of padding.
    EXPECT_EQ(fromFile.rowStep, 16);
    EXPECT_EQ(PackedRows(fromFile), made.expected);
    EXPECT_EQ(fromFile.buffer, DecodeMemory(file).buffer);
    ExpectOnlyPixelBytesWritten(fromFile);
}

// Random bytes hardly compress, so the file is about as large as its rows, and a cut at half the
// file falls near the middle of the picture. The damage offsets inside IDAT also rely on the data
// being this long.
PngPicture NoisePicture(uint32_t width, uint32_t height) {
    PngPicture picture;
    picture.width = width;
    picture.height = height;
    picture.colourType = PNG_COLOR_TYPE_RGB;
    uint32_t seed = 99;
    for (size_t i = 0; i < size_t{width} * height * 3; i++) {
        picture.samples.push_back(static_cast<uint16_t>(NextRandom(seed) & 0xFF));
    }
    return picture;
}

// Chunk layout: length, type, data, CRC. Returns the offset of the first chunk of that type.
size_t FindChunk(const Bytes& file, const char* type) {
    // Starts after the 8-byte signature and goes on only while a length and a type can be read.
    // Each step skips the data and 12 bytes for length, type and CRC: IHDR at 8 has 13 data bytes,
    // so the next chunk is at 33. Without a match the file size is returned, which is no valid
    // offset to read at.
    for (size_t at = 8; at + 8 <= file.size();) {
        const size_t length =
            (size_t{file[at]} << 24) | (file[at + 1] << 16) | (file[at + 2] << 8) | file[at + 3];
        if (std::memcmp(&file[at + 4], type, 4) == 0) {
            return at;
        }
        at += 12 + length;
    }
    return file.size();
}

// Makes a patched chunk valid again, so that libpng judges the changed contents and not the
// checksum. The CRC covers type and data but not the length, and is stored high byte first. For
// IHDR at 8 it covers 17 bytes from 12 and lands at 29. The length field must already be right,
// since it decides both.
void FixCrc(Bytes& file, size_t chunk) {
    const size_t length = (size_t{file[chunk]} << 24) | (file[chunk + 1] << 16) |
                          (file[chunk + 2] << 8) | file[chunk + 3];
    const uLong crc = crc32(0, &file[chunk + 4], static_cast<uInt>(length + 4));
    for (int k = 0; k < 4; k++) {
        file[chunk + 8 + length + k] = static_cast<uint8_t>(crc >> (24 - 8 * k));
    }
}

TEST_F(PngDecoderTest, TruncatedFilesAreRefusedOrDecodedPartlyWithoutReadingPastTheBlock) {
    for (bool interlaced : {false, true}) {
        PngPicture picture = NoisePicture(40, 30);
        picture.interlaced = interlaced;
        const Bytes file = EncodePng(picture);
        const size_t idat = FindChunk(file, "IDAT");
        // Header cuts are refused; image data cuts are accepted.
        const struct {
            // Bytes kept from the start. 7 breaks the signature, 20 ends inside IHDR, and 33 ends
            // right after it. idat + 4 keeps the length of IDAT without its type, while idat + 9
            // keeps one byte of image data. The final IEND chunk takes 12 bytes, so size - 13 also
            // loses the byte before it, and size - 1 only the last byte of its CRC.
            size_t length;
            bool accepted;
        } cuts[] = {{0, false},
                    {7, false},
                    {8, false},
                    {20, false},
                    {33, false},
                    {idat + 4, false},
                    {idat + 9, true},
                    {file.size() / 2, true},
                    {file.size() - 13, true},
                    {file.size() - 1, true}};
        for (const auto& cut : cuts) {
            SCOPED_TRACE("cut at " + std::to_string(cut.length) + (interlaced ? " adam7" : ""));
            const Decoded decoded = DecodeMemory(Bytes(file.begin(), file.begin() + cut.length));
            EXPECT_EQ(decoded.accepted, cut.accepted);
            if (decoded.accepted) {
                ExpectOnlyPixelBytesWritten(decoded);
            }
        }
    }
}

// Rows decoded before the data ran out keep their pixels, the others keep the buffer's content.
// libpng takes image data in pieces of up to 8 KiB, so the picture spans several of them.
TEST_F(PngDecoderTest, FileCutInItsImageDataFillsTheTopRowsOnly) {
    constexpr uint32_t kSide = 128;
    const Bytes file = EncodePng(NoisePicture(kSide, kSide));
    const Decoded complete = DecodeMemory(file);
    const Bytes cut(file.begin(), file.begin() + file.size() / 2);
    // The same cut is decoded over two different fills. A row the decoder wrote is equal in both
    // buffers, while an untouched byte is 0x00 in one and 0xFF in the other.
    const Decoded zeros = DecodeMemory(cut, 0x00);
    const Decoded ones = DecodeMemory(cut, 0xFF);
    ASSERT_TRUE(zeros.accepted && ones.accepted);

    const size_t rowBytes = kSide * 3;
    uint32_t written = 0;
    // Counts the complete rows from the top. A row written only in part still differs in its
    // remaining bytes, so it ends the count and then fails the zero check further down.
    while (written < kSide && std::memcmp(&zeros.buffer[written * zeros.rowStep],
                                          &ones.buffer[written * ones.rowStep], rowBytes) == 0) {
        EXPECT_EQ(0, std::memcmp(&zeros.buffer[written * zeros.rowStep],
                                 &complete.buffer[written * complete.rowStep], rowBytes));
        written++;
    }
    // Half the file holds about 64 of the 128 rows. A last incomplete piece of 8 KiB may be lost,
    // which is some 21 rows of 385 bytes, so the count is only required to lie between 32 and 96.
    EXPECT_GT(written, kSide / 4);
    EXPECT_LT(written, kSide * 3 / 4);
    // Runs up to and including kSide, so the spare row must be untouched as well.
    for (uint32_t y = written; y <= kSide; y++) {
        for (size_t x = 0; x < size_t(zeros.rowStep); x++) {
            ASSERT_EQ(zeros.buffer[y * zeros.rowStep + x], 0x00) << "row " << y;
        }
    }
}

TEST_F(PngDecoderTest, DamagedFilesAreRefusedOrDecodedWithoutReadingPastTheBlock) {
    const Bytes file = EncodePng(NoisePicture(40, 30));
    const size_t ihdr = FindChunk(file, "IHDR");
    const size_t idat = FindChunk(file, "IDAT");
    // The byte at offset at is XORed with flip. chunk is used only when fixCrc is set, to renew
    // that chunk's checksum.
    struct Damage {
        const char* name;
        size_t at;
        uint8_t flip;
        bool fixCrc;
        size_t chunk;
        bool accepted;
    };
    // Chunk data starts 8 bytes into the chunk, so ihdr + 9 is in the width and ihdr + 16 is the
    // bit depth, where 8 ^ 0x0B = 3. Its CRC is renewed so that the depth itself causes the
    // refusal. Damage in IDAT comes after a good header, so those pictures are accepted and only
    // their rows may suffer.
    const Damage damages[] = {
        {"IHDR width, bad CRC", ihdr + 9, 0x5A, false, ihdr, false},
        {"IHDR bit depth 3", ihdr + 16, 0x0B, true, ihdr, false},
        {"IDAT data, bad CRC", idat + 100, 0x5A, false, idat, true},
        {"IDAT zlib header", idat + 8, 0x5A, true, idat, true},
        {"IDAT deflate data", idat + 40, 0x5A, true, idat, true},
        // The chunk claims 4096 bytes more than the file holds.
        {"IDAT length", idat + 2, 0x10, false, idat, true},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        Bytes damaged = file;
        damaged[damage.at] ^= damage.flip;
        if (damage.fixCrc) {
            FixCrc(damaged, damage.chunk);
        }
        const Decoded decoded = DecodeMemory(damaged);
        EXPECT_EQ(decoded.accepted, damage.accepted);
        if (decoded.accepted) {
            ExpectOnlyPixelBytesWritten(decoded);
        }
    }
}

TEST_F(PngDecoderTest, PicturesLargerThanAnySurfaceAreRefused) {
    // Each side is tried at the limit of 16384 and one above it, with the other side at 1, so
    // width and height are checked separately.
    const struct {
        uint32_t width;
        uint32_t height;
        bool accepted;
    } sizes[] = {{16384, 1, true}, {16385, 1, false}, {1, 16384, true}, {1, 16385, false}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        PngPicture picture;
        picture.width = size.width;
        picture.height = size.height;
        picture.bitDepth = 1;
        // The default colour type is grey, so a 1-bit sample of 1 is white and must decode to 255
        // in all three bytes.
        picture.samples.assign(size_t{size.width} * size.height, 1);
        const Decoded decoded = DecodeMemory(EncodePng(picture));
        EXPECT_EQ(decoded.accepted, size.accepted);
        if (decoded.accepted) {
            EXPECT_EQ(PackedRows(decoded), Bytes(3 * size_t{size.width} * size.height, 255));
        }
    }
}

TEST_F(PngDecoderTest, SignatureAloneOrFollowedByGarbageIsRefused) {
    Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_FALSE(DecodeMemory(file).accepted);
    // Read as a chunk, these bytes give a length of 0x41414141 and the type "AAAA", where IHDR has
    // to come first.
    file.insert(file.end(), 40, 0x41);
    EXPECT_FALSE(DecodeMemory(file).accepted);
    const std::string path = WriteTemporaryFile("garbage.png", file);
    // The refusal path must close the file too, so the count is taken around a decode that fails.
    const int descriptors = OpenDescriptorCount();
    EXPECT_FALSE(DecodeFile(path).accepted);
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

// Overwrites four bytes in place, high byte first as PNG stores its numbers; out must already
// reach at + 4.
void PutBigEndian32(Bytes& out, size_t at, uint32_t value) {
    for (int k = 0; k < 4; k++) {
        out[at + k] = static_cast<uint8_t>(value >> (24 - 8 * k));
    }
}

// A 1-bit grey picture of the largest side, all black: zlib packs its 33 MB of rows close to the
// deflate limit, so it is the smallest honest file that claims that size.
Bytes LargestBlackPng() {
    constexpr uint32_t kSide = 16384;
    // Each row is a filter byte of 0 (no filter) and 2048 bytes for 16384 one-bit pixels; zero
    // bits are black. That is 16384 * 2049 = 33570816 bytes.
    const Bytes raw(size_t{kSide} * (1 + kSide / 8), 0);
    // compressBound gives the worst case for the buffer; compress2 then replaces packedSize with
    // the real length, and the buffer is cut down to it.
    uLongf packedSize = compressBound(raw.size());
    Bytes packed(packedSize);
    compress2(packed.data(), &packedSize, raw.data(), raw.size(), 9);
    packed.resize(packedSize);
    PngPicture tiny;
    tiny.width = tiny.height = 1;
    tiny.bitDepth = 1;
    tiny.samples = {0};
    // A valid one-pixel file supplies signature, IHDR and IEND. Its header is patched to the full
    // size, and its image data is exchanged below.
    Bytes file = EncodePng(tiny);
    const size_t ihdr = FindChunk(file, "IHDR");
    PutBigEndian32(file, ihdr + 8, kSide);
    PutBigEndian32(file, ihdr + 12, kSide);
    FixCrc(file, ihdr);
    const size_t idat = FindChunk(file, "IDAT");
    const size_t idatLength = (size_t{file[idat]} << 24) | (file[idat + 1] << 16) |
                              (file[idat + 2] << 8) | file[idat + 3];
    // Length, type, data and four bytes for the CRC, which stay zero until FixCrc fills them once
    // the chunk is in place.
    Bytes chunk(12 + packed.size());
    PutBigEndian32(chunk, 0, static_cast<uint32_t>(packed.size()));
    std::memcpy(&chunk[4], "IDAT", 4);
    std::memcpy(&chunk[8], packed.data(), packed.size());
    // Removes the old IDAT with its length, type and CRC. The new one goes to the same offset, so
    // idat stays valid for the insertion and for FixCrc.
    file.erase(file.begin() + static_cast<long>(idat),
               file.begin() + static_cast<long>(idat + 12 + idatLength));
    file.insert(file.begin() + static_cast<long>(idat), chunk.begin(), chunk.end());
    FixCrc(file, idat);
    return file;
}

TEST_F(PngDecoderTest, PictureMayClaimOnlyWhatItsImageDataCanInflateTo) {
    PngPicture tiny;
    tiny.width = tiny.height = 1;
    tiny.colourType = PNG_COLOR_TYPE_RGB;
    tiny.samples = {1, 2, 3};
    Bytes huge = EncodePng(tiny);
    const size_t ihdr = FindChunk(huge, "IHDR");
    // The header now claims 16384 * 16384 * 3 bytes, about 805 million, while the image data is
    // still that of one pixel. The CRC is renewed so that the size is what gets judged.
    PutBigEndian32(huge, ihdr + 8, 16384);
    PutBigEndian32(huge, ihdr + 12, 16384);
    FixCrc(huge, ihdr);

    const Bytes honest = LargestBlackPng();
    ASSERT_LT(honest.size(), 40000u);
    // One byte less of image data than the black picture needs even at the deflate limit.
    Bytes cut = honest;
    // Deflate expands at most about 1032 times. 16384 * 2048 / 1032 is 32513, so 32512 bytes are
    // kept, and 32512 * 1032 = 33552384 falls short of the 33554432 bytes of pixels.
    cut.resize(16384 * 2048 / 1032 - 1);

    const struct {
        const char* what;
        const Bytes* file;
        bool accepted;
    } cases[] = {{"RGB header claiming 16384 x 16384", &huge, false},
                 {"black 16384 x 16384 at the deflate limit", &honest, true},
                 {"its beginning alone", &cut, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Probes directly, because the verdict is all that matters and no pixel buffer of this
        // size has to be allocated.
        const int32_t accepted = ImageDecoderProbe(nullptr, c.file->data(), c.file->size());
        EXPECT_EQ(accepted, c.accepted ? 1 : 0);
        if (accepted) {
            EXPECT_EQ(ImageDecoderWidth(), 16384u);
            // Given up without the 800 MB decode.
            ImageDecoderRelease();
        } else {
            // Checks the reason as well, since a refusal for another cause, such as a broken
            // header, would also return 0.
            EXPECT_EQ(ImageDecoderRegistry.refusal, ImageRefusal::kBeyondFile);
        }
    }
}

TEST_F(PngDecoderTest, ReleasedPictureLeavesTheDecoderReadyForTheNext) {
    PngPicture picture;
    picture.width = 3;
    picture.height = 2;
    picture.colourType = PNG_COLOR_TYPE_RGB;
    picture.samples = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
    const Bytes file = EncodePng(picture);
    // The picture is accepted and then dropped without being decoded. Anything left over from it
    // would disturb the complete decode of the same file that follows.
    ASSERT_EQ(ImageDecoderProbe(nullptr, file.data(), file.size()), 1);
    ImageDecoderRelease();
    const Decoded decoded = DecodeMemory(file);
    ASSERT_TRUE(decoded.accepted);
    EXPECT_EQ(PackedRows(decoded),
              Bytes({3, 2, 1, 6, 5, 4, 9, 8, 7, 12, 11, 10, 15, 14, 13, 18, 17, 16}));
}

}  // namespace
