/*
 * Encodes synthetic pictures with libjpeg, sometimes damages the bytes or edits their headers, and
 * checks what the registered decoders make of them. Most tests go through DecodeMemory or
 * DecodeFile, which probe, size a prefilled buffer and decode into it; the buffer is then compared
 * with the library's own decode or with the known source colours. The tests on claimed size and on
 * memory call ImageDecoderProbe directly, because they read the refusal reason or the working
 * memory from the global ImageDecoderRegistry. An accepted probe there is followed by a decode or
 * a release before the next picture.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "imaging/picture_fixture.h"
#include "tools/pictures/picture_writer.h"

namespace {

// Checks that the bytes outside the picture still hold the fill: the padding after 3 * width in
// each row, and the whole of the spare row at y == height, where first is 0. A picture 5 pixels
// wide has a step of 16, so byte 15 is checked in each row. A width divisible by 4 has no padding,
// which leaves the spare row alone to catch an overrun.
void ExpectOnlyPixelBytesWritten(const Decoded& decoded, uint8_t fill = 0xCD) {
    for (uint32_t y = 0; y <= decoded.height; y++) {
        const size_t first = y < decoded.height ? 3 * size_t{decoded.width} : 0;
        for (size_t x = first; x < size_t(decoded.rowStep); x++) {
            ASSERT_EQ(decoded.buffer[y * decoded.rowStep + x], fill)
                << "row " << y << " byte " << x;
        }
    }
}

// Decoded twice over different fills: a pixel byte that differs was never written.
void ExpectEveryRowWritten(const Bytes& file) {
    const Decoded zeros = DecodeMemory(file, 0x00);
    const Decoded ones = DecodeMemory(file, 0xFF);
    // A failed ASSERT returns from this helper only, so the calling test carries on with its next
    // case.
    ASSERT_TRUE(zeros.accepted && ones.accepted);
    EXPECT_EQ(PackedRows(zeros), PackedRows(ones));
    // The fill has to be passed along, since these buffers were not prepared with the default
    // 0xCD.
    ExpectOnlyPixelBytesWritten(zeros, 0x00);
    ExpectOnlyPixelBytesWritten(ones, 0xFF);
}

// A smooth picture with some detail, so every coding mode has real work to do.
JpegPicture GradientPicture(uint32_t width, uint32_t height, int components) {
    JpegPicture picture;
    picture.width = width;
    picture.height = height;
    picture.components = components;
    picture.inColourSpace = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            // Detail is 0, 12, 24 or 36. The ramps stay below 200, so the sums reach at most 235
            // and never wrap in a byte, which would put hard edges into a picture meant to be
            // smooth.
            const int detail = ((x / 3 + y / 2) % 4) * 12;
            const uint8_t values[3] = {static_cast<uint8_t>(x * 200 / width + detail),
                                       static_cast<uint8_t>(y * 200 / height + detail),
                                       static_cast<uint8_t>(128 + detail)};
            // Takes the first components values of the three, so a grey picture holds the
            // horizontal ramp. More than three components would read past the array.
            picture.samples.insert(picture.samples.end(), values, values + components);
        }
    }
    return picture;
}

class JpegDecoderTest : public ::testing::Test {
  protected:
    // The registry is global, so it is set up again before each test. The order matters too: JPEG
    // is registered ahead of PNG.
    void SetUp() override { RegistryWith({JpegRecord(), PngRecord()}); }
};

// Whatever the coding process, the rows are the library's own decode of the file, as B, G, R.
TEST_F(JpegDecoderTest, EveryCodingProcessGivesTheLibrarysPictureAsBlueGreenRed) {
    struct Mode {
        const char* name;
        int components;
        bool progressive;
        bool arithmetic;
        unsigned restartInterval;
    };
    const Mode modes[] = {
        {"baseline", 3, false, false, 0},        {"progressive", 3, true, false, 0},
        {"arithmetic", 3, false, true, 0},       {"progressive arithmetic", 3, true, true, 0},
        {"restart markers", 3, false, false, 2}, {"grey", 1, false, false, 0},
        {"grey progressive", 1, true, false, 0}, {"grey restart markers", 1, false, false, 1},
    };
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.name);
        // Neither 37 nor 29 is a multiple of 8, so the right and bottom blocks are partial. The
        // step is 111 + 1 = 112, which leaves one padding byte a row to watch.
        JpegPicture picture = GradientPicture(37, 29, mode.components);
        picture.progressive = mode.progressive;
        picture.arithmetic = mode.arithmetic;
        // Counted in the coder's units of blocks (MCUs), not in rows: 2 puts a restart marker
        // after every second unit.
        picture.restartInterval = mode.restartInterval;
        const Bytes file = EncodeJpeg(picture);
        uint32_t width = 0;
        uint32_t height = 0;
        const Bytes reference = ReferenceDecodeJpeg(file, &width, &height);

        const Decoded decoded = DecodeMemory(file);
        ASSERT_TRUE(decoded.accepted);
        EXPECT_EQ(decoded.width, 37u);
        EXPECT_EQ(decoded.height, 29u);
        // Exact equality, not closeness: both sides come from the same compressed data, so a
        // difference means the rows were converted or placed differently.
        EXPECT_EQ(PackedRows(decoded), reference);
        ExpectOnlyPixelBytesWritten(decoded);
        // Close to what was encoded, in B, G, R order.
        const Bytes rows = PackedRows(decoded);
        // The comparison with the library alone would pass if both sides were wrong in the same
        // way, so the rows are also measured against the samples that were encoded.
        long error = 0;
        for (size_t i = 0; i < size_t{37} * 29; i++) {
            for (int k = 0; k < 3; k++) {
                // Samples are R, G, B and rows are B, G, R: k = 0 reads offset 2 and k = 2 reads
                // offset 0. A grey picture has one sample a pixel, which serves all three bytes.
                const int source =
                    picture.samples[i * mode.components + (mode.components == 1 ? 0 : 2 - k)];
                error += std::abs(rows[3 * i + k] - source);
            }
        }
        // An average, since single pixels may stray further under lossy coding. There are 37 * 29
        // * 3 = 3219 bytes, so the summed error has to stay below 12876.
        EXPECT_LT(error / (37 * 29 * 3), 4);
    }
}

TEST_F(JpegDecoderTest, GreyPictureGivesThreeEqualBytes) {
    const Decoded decoded = DecodeMemory(EncodeJpeg(GradientPicture(19, 10, 1)));
    ASSERT_TRUE(decoded.accepted);
    const Bytes rows = PackedRows(decoded);
    for (size_t i = 0; i < rows.size(); i += 3) {
        ASSERT_EQ(rows[i], rows[i + 1]) << i;
        ASSERT_EQ(rows[i], rows[i + 2]) << i;
    }
}

TEST_F(JpegDecoderTest, FivePixelsWideWritesFifteenBytesPerRow) {
    for (int components : {1, 3}) {
        const Decoded decoded = DecodeMemory(EncodeJpeg(GradientPicture(5, 7, components)));
        ASSERT_TRUE(decoded.accepted);
        // 15 pixel bytes and one of padding. A decoder that writes whole four-byte groups would
        // spoil byte 15.
        EXPECT_EQ(decoded.rowStep, 16);
        ExpectOnlyPixelBytesWritten(decoded);
        ExpectEveryRowWritten(EncodeJpeg(GradientPicture(5, 7, components)));
    }
}

TEST_F(JpegDecoderTest, FileFormGivesTheSameRowsAsTheMemoryForm) {
    const Bytes file = EncodeJpeg(GradientPicture(23, 17, 3));
    const std::string path = WriteTemporaryFile("file_form.jpg", file);
    // Counted after the file was written and closed, so a difference after the decode can only
    // come from the decoder.
    const int descriptors = OpenDescriptorCount();
    const Decoded fromFile = DecodeFile(path);
    ASSERT_TRUE(fromFile.accepted);
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    // Whole buffers are compared, padding and spare row included, not just the pixels.
    EXPECT_EQ(fromFile.buffer, DecodeMemory(file).buffer);
}

// Four flat patches of known ink, each on whole 16-pixel blocks so the colours survive coding.
struct InkCase {
    uint8_t cmyk[4];  // plain ink amounts, 255 full ink
    uint8_t rgb[3];
};
// Each colour channel is (255 - ink) * (255 - black) / 255. The second patch gives 0, 127 and 255
// from inks 255, 128 and 0 without black; the third gives 127 in each channel from black 128
// alone.
const InkCase kInks[] = {
    {{0, 255, 255, 0}, {255, 0, 0}},
    {{255, 128, 0, 0}, {0, 127, 255}},
    {{0, 0, 0, 128}, {127, 127, 127}},
    {{0, 0, 0, 0}, {255, 255, 255}},
};

// The four inks lie side by side, 16 columns each, so x / 16 picks the patch. With inverted set,
// the samples are 255 - ink, so that full ink is stored as 0.
JpegPicture InkPicture(bool inverted) {
    JpegPicture picture;
    picture.width = 64;
    picture.height = 16;
    picture.components = 4;
    picture.inColourSpace = JCS_CMYK;
    // Keeps the quantisation loss small enough for the tolerance of 4 used on these patches.
    picture.quality = 100;
    for (uint32_t y = 0; y < 16; y++) {
        for (uint32_t x = 0; x < 64; x++) {
            for (uint8_t ink : kInks[x / 16].cmyk) {
                picture.samples.push_back(inverted ? 255 - ink : ink);
            }
        }
    }
    return picture;
}

// Adobe files store inverted CMYK (Photoshop's convention); files without the marker store it
// plainly. Either way the user sees the colours the inks make.
TEST_F(JpegDecoderTest, FourComponentPicturesComeOutInTheirColours) {
    struct Variant {
        const char* name;
        bool adobe;
        bool ycck;
    };
    for (const Variant& variant :
         {Variant{"Adobe CMYK", true, false}, Variant{"Adobe YCCK", true, true},
          Variant{"plain CMYK", false, false}}) {
        SCOPED_TRACE(variant.name);
        // Inversion and marker go together: the marker is what tells a decoder that the samples
        // are inverted. Setting one without the other would make the expected colours wrong.
        JpegPicture picture = InkPicture(variant.adobe);
        picture.adobeMarker = variant.adobe;
        picture.ycck = variant.ycck;
        const Decoded decoded = DecodeMemory(EncodeJpeg(picture));
        ASSERT_TRUE(decoded.accepted);
        ExpectOnlyPixelBytesWritten(decoded);
        // Patch interiors only: chroma upsampling blends across the patch edges.
        for (uint32_t x = 0; x < 64; x++) {
            // Keeps columns 3 to 12 of each patch.
            if (x % 16 < 3 || x % 16 > 12) {
                continue;
            }
            for (int k = 0; k < 3; k++) {
                // Row 8 lies in the middle of the 16 rows. Byte k = 0 is blue, hence rgb[2 - k] in
                // the comparison.
                const int got = decoded.buffer[8 * decoded.rowStep + 3 * x + k];
                ASSERT_NEAR(got, kInks[x / 16].rgb[2 - k], 4) << "pixel " << x << " byte " << k;
            }
        }
    }
}

TEST_F(JpegDecoderTest, TwoComponentPictureIsRefused) {
    JpegPicture picture;
    picture.width = 16;
    picture.height = 8;
    picture.components = 2;
    // Makes the library store both components as they are, without a colour conversion. The file
    // itself is well formed, so the refusal is about the number of components.
    picture.inColourSpace = JCS_UNKNOWN;
    picture.samples.assign(16 * 8 * 2, 77);
    EXPECT_FALSE(DecodeMemory(EncodeJpeg(picture)).accepted);
}

TEST_F(JpegDecoderTest, PicturesLargerThanAnySurfaceAreRefused) {
    const struct {
        uint32_t width;
        uint32_t height;
        bool accepted;
    } sizes[] = {{16384, 8, true}, {16385, 8, false}, {8, 16384, true}, {8, 16385, false}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        JpegPicture picture;
        picture.width = size.width;
        picture.height = size.height;
        picture.components = 1;
        picture.inColourSpace = JCS_GRAYSCALE;
        picture.samples.assign(size_t{size.width} * size.height, 200);
        const Decoded decoded = DecodeMemory(EncodeJpeg(picture));
        EXPECT_EQ(decoded.accepted, size.accepted);
    }
}

// Segment boundaries: offset of the first marker of this code after the start of image.
size_t FindMarker(const Bytes& file, uint8_t code) {
    for (size_t at = 2; at + 4 <= file.size();) {
        if (file[at] != 0xFF) {
            return file.size();
        }
        if (file[at + 1] == code) {
            return at;
        }
        at += 2 + ((size_t{file[at + 2]} << 8) | file[at + 3]);
    }
    return file.size();
}

// The entropy-coded bytes of the first scan: from after its header to the next marker that is
// neither a stuffed byte nor a restart marker.
void FirstScanData(const Bytes& file, size_t* begin, size_t* end) {
    // The scan header is stepped over by its length: three components give a length of 12, so the
    // data begins 14 bytes after the marker. Without a scan both offsets are file.size(), which
    // callers see as an empty range.
    const size_t scan = FindMarker(file, 0xDA);
    *begin = *end = file.size();
    if (scan + 4 > file.size()) {
        return;
    }
    *begin = scan + 2 + ((size_t{file[scan + 2]} << 8) | file[scan + 3]);
    for (size_t at = *begin; at + 1 < file.size(); at++) {
        // Within compressed data, FF 00 stands for a plain FF byte, and masking with 0xF8 maps D0
        // to D7, the restart markers, to D0. Neither ends the scan.
        if (file[at] == 0xFF && file[at + 1] != 0x00 && (file[at + 1] & 0xF8) != 0xD0) {
            *end = at;
            return;
        }
    }
}

TEST_F(JpegDecoderTest, BrokenHeaderAfterStartOfImageIsOfferedToTheNextDecoder) {
    // Static because the member functions of a local struct cannot reach the test's automatic
    // variables.
    static int offered = 0;
    static size_t offeredLength = 0;
    struct Recorder {
        static int32_t Probe(FILE*, const uint8_t*, size_t length, const char*) {
            offered++;
            offeredLength = length;
            return 0;
        }
        static int32_t Decode(uint8_t*, int32_t, uint32_t) { return 1; }
        static uint32_t Size() { return 0; }
        static void Release() {}
    };
    static const ImageDecoder recorder = {Recorder::Probe, Recorder::Decode, Recorder::Size,
                                          Recorder::Size, Recorder::Release};
    // The recorder comes last, so it sees a file only once the JPEG and PNG decoders have both
    // turned it down. It refuses as well, which makes the final result a refusal.
    RegistryWith({JpegRecord(), PngRecord(), &recorder});

    const Bytes good = EncodeJpeg(GradientPicture(16, 16, 3));
    Bytes brokenFrame = good;
    const size_t frame = FindMarker(good, 0xC0);
    ASSERT_LT(frame, good.size());
    // After the marker and the length come one precision byte, two bytes of height at +5, two of
    // width at +7 and the component count at +9.
    brokenFrame[frame + 5] = 0;  // height 0
    brokenFrame[frame + 6] = 0;
    brokenFrame[frame + 9] = 7;  // seven components
    // In turn: no marker after the start of image, nothing at all after it, a frame header whose
    // length of 2 covers only itself, and a complete file with impossible frame values.
    const Bytes files[] = {
        {0xFF, 0xD8, 0x12, 0x34, 0x56, 0x78, 0x9A},
        {0xFF, 0xD8},
        {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x02},
        brokenFrame,
    };
    for (const Bytes& file : files) {
        offered = 0;
        EXPECT_FALSE(DecodeMemory(file).accepted);
        // Exactly once, and with the full length: the JPEG decoder's failed attempt must neither
        // end the search nor shorten what the next decoder is given.
        EXPECT_EQ(offered, 1);
        EXPECT_EQ(offeredLength, file.size());
    }
    offered = 0;
    const std::string path = WriteTemporaryFile("broken.jpg", files[0]);
    const int descriptors = OpenDescriptorCount();
    EXPECT_FALSE(DecodeFile(path).accepted);
    EXPECT_EQ(offered, 1);
    // A refused file must be closed as well, whichever decoder opened it.
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

TEST_F(JpegDecoderTest, ExtraneousBytesBeforeAMarkerChangeNothing) {
    const Bytes file = EncodeJpeg(GradientPicture(24, 16, 3));
    const size_t quantisation = FindMarker(file, 0xDB);
    ASSERT_LT(quantisation, file.size());
    Bytes padded = file;
    // None of the three bytes is FF, so they cannot be taken for a marker; the library skips them
    // until the next FF.
    padded.insert(padded.begin() + quantisation, {0x00, 0x11, 0x22});
    const Decoded decoded = DecodeMemory(padded);
    ASSERT_TRUE(decoded.accepted);
    EXPECT_EQ(decoded.buffer, DecodeMemory(file).buffer);
}

// Header cuts are refused; a cut in the compressed data still writes every row, the library
// filling in what is missing after the end-of-image marker the source supplies.
TEST_F(JpegDecoderTest, TruncatedFilesAreRefusedOrDecodedWithoutReadingPastTheBlock) {
    for (bool progressive : {false, true}) {
        JpegPicture picture = GradientPicture(40, 32, 3);
        picture.progressive = progressive;
        // Gives the header a segment long enough to be cut in the middle.
        picture.commentLength = 1000;
        const Bytes file = EncodeJpeg(picture);
        const size_t comment = FindMarker(file, 0xFE);
        const size_t scan = FindMarker(file, 0xDA);
        ASSERT_LT(scan, file.size());
        const struct {
            size_t length;
            bool accepted;
        } cuts[] = {{0, false},
                    {1, false},
                    {2, false},
                    {comment + 3, false},
                    {comment + 500, false},
                    {scan, false},
                    {scan + 20, true},
                    {(scan + file.size()) / 2, true},
                    {file.size() - 2, true},
                    {file.size() - 1, true}};
        for (const auto& cut : cuts) {
            SCOPED_TRACE("cut at " + std::to_string(cut.length) +
                         (progressive ? " progressive" : ""));
            const Bytes truncated(file.begin(), file.begin() + cut.length);
            // DecodeMemory places the cut directly against an inaccessible page, so reading beyond
            // it crashes the test instead of passing unnoticed.
            EXPECT_EQ(DecodeMemory(truncated).accepted, cut.accepted);
            if (cut.accepted) {
                ExpectEveryRowWritten(truncated);
            }
        }
    }
}

TEST_F(JpegDecoderTest, DamagedCompressedDataStillWritesEveryRow) {
    struct Variant {
        const char* name;
        bool progressive;
        bool arithmetic;
        unsigned restartInterval;
    };
    for (const Variant& variant :
         {Variant{"baseline", false, false, 0}, Variant{"progressive", true, false, 0},
          Variant{"arithmetic", false, true, 0}, Variant{"restart markers", false, false, 1}}) {
        SCOPED_TRACE(variant.name);
        JpegPicture picture = GradientPicture(48, 40, 3);
        picture.progressive = variant.progressive;
        picture.arithmetic = variant.arithmetic;
        picture.restartInterval = variant.restartInterval;
        const Bytes file = EncodeJpeg(picture);
        size_t begin = 0;
        size_t end = 0;
        FirstScanData(file, &begin, &end);
        // Makes sure both loops below have bytes to damage; FirstScanData gives an empty range if
        // it finds no scan.
        ASSERT_LT(begin + 40, end);
        Bytes damaged = file;
        // Scrambled entropy-coded bytes of the first scan, leaving every marker in place.
        for (size_t at = begin + 4; at < end; at += 7) {
            // Leaves alone an FF and the byte after it, so existing stuffed bytes and restart
            // markers keep their meaning.
            if (damaged[at - 1] != 0xFF && damaged[at] != 0xFF) {
                damaged[at] ^= 0x2C;
            }
        }
        ExpectEveryRowWritten(damaged);
        // Restart markers where none belong.
        Bytes marked = file;
        for (size_t at = begin + 10; at + 2 < end; at += 29) {
            marked[at] = 0xFF;
            // The number follows the position, not the sequence a decoder expects: offsets 650,
            // 679 and 708 give D2, D7 and D4. The loop bound keeps both bytes inside the scan.
            marked[at + 1] = static_cast<uint8_t>(0xD0 + at % 8);
        }
        ExpectEveryRowWritten(marked);
    }
}

// A grey picture, every sample the same.
JpegPicture FlatGrey(uint32_t width, uint32_t height, uint8_t value) {
    JpegPicture picture;
    picture.width = width;
    picture.height = height;
    picture.components = 1;
    picture.inColourSpace = JCS_GRAYSCALE;
    picture.samples.assign(size_t{width} * height, value);
    return picture;
}

// The file with its frame header claiming another size.
Bytes ClaimingSize(Bytes file, uint8_t frameMarker, uint16_t width, uint16_t height) {
    const size_t frame = FindMarker(file, frameMarker);
    EXPECT_LT(frame, file.size());
    if (frame < file.size()) {
        file[frame + 5] = static_cast<uint8_t>(height >> 8);
        file[frame + 6] = static_cast<uint8_t>(height);
        file[frame + 7] = static_cast<uint8_t>(width >> 8);
        file[frame + 8] = static_cast<uint8_t>(width);
    }
    return file;
}

TEST_F(JpegDecoderTest, PictureMayClaimOnlyWhatItsFileCanCode) {
    JpegPicture baseline = FlatGrey(8, 8, 0);
    JpegPicture progressive = baseline;
    progressive.progressive = true;
    JpegPicture arithmetic = baseline;
    arithmetic.arithmetic = true;
    // All black with tables fitted to it: two bits a block, the least a Huffman code allows.
    JpegPicture blackBaseline = FlatGrey(2048, 2048, 0);
    blackBaseline.optimize = true;
    JpegPicture blackProgressive = blackBaseline;
    blackProgressive.progressive = true;
    const struct {
        const char* what;
        Bytes file;
        bool accepted;
    } cases[] = {
        {"baseline claiming 16384 x 16384", ClaimingSize(EncodeJpeg(baseline), 0xC0, 16384, 16384),
         false},
        {"progressive claiming 16384 x 16384",
         ClaimingSize(EncodeJpeg(progressive), 0xC2, 16384, 16384), false},
        // Arithmetic coding can honestly code a flat picture in a few bytes.
        {"arithmetic claiming 16384 x 16384",
         ClaimingSize(EncodeJpeg(arithmetic), 0xC9, 16384, 16384), true},
        {"black baseline", EncodeJpeg(blackBaseline), true},
        {"black progressive", EncodeJpeg(blackProgressive), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t accepted = ImageDecoderProbe(nullptr, c.file.data(), c.file.size());
        EXPECT_EQ(accepted, c.accepted ? 1 : 0) << c.file.size() << " bytes";
        if (accepted) {
            // Nothing decodes this picture, so it has to be given up before the next probe.
            ImageDecoderRelease();
        } else {
            // 16384 is an allowed side, so the reason is checked to show that the file's length,
            // not the picture's size, caused the refusal.
            EXPECT_EQ(ImageDecoderRegistry.refusal, ImageRefusal::kBeyondFile);
        }
    }
    // The honest black pictures decode completely.
    EXPECT_EQ(PackedRows(DecodeMemory(EncodeJpeg(blackBaseline))), Bytes(3 * 2048 * 2048, 0));
}

TEST_F(JpegDecoderTest, ManyScanPicturesCountTheirCoefficientsAgainstTheAllowance) {
    JpegPicture progressive = GradientPicture(64, 64, 1);
    progressive.progressive = true;
    const Bytes multiScan = EncodeJpeg(progressive);
    const Bytes singleScan = EncodeJpeg(GradientPicture(64, 64, 1));
    // 8 x 8 blocks of 64 two-byte coefficients.
    constexpr uint64_t kCoefficients = 8 * 8 * 128;
    const struct {
        const Bytes* file;
        uint64_t allowance;
        bool accepted;
        uint64_t working;
    } cases[] = {{&multiScan, kCoefficients, true, kCoefficients},
                 {&multiScan, kCoefficients - 1, false, 0},
                 {&singleScan, 1000, true, 0}};
    for (const auto& c : cases) {
        ImageDecoderRegistry.memoryAllowance = c.allowance;
        const int32_t accepted = ImageDecoderProbe(nullptr, c.file->data(), c.file->size());
        // Restored straight after the probe, before a check can fail, so that later pictures meet
        // the usual allowance.
        ImageDecoderRegistry.memoryAllowance = kImageDefaultMemoryAllowance;
        EXPECT_EQ(accepted, c.accepted ? 1 : 0) << c.allowance;
        EXPECT_EQ(ImageDecoderRegistry.workingMemory, c.working) << c.allowance;
        if (accepted) {
            // 64 rows of 192 bytes and one spare row; a width of 64 needs no padding.
            Bytes rows(3 * 64 * 65);
            EXPECT_EQ(ImageDecoderDecode(rows.data(), 3 * 64, 0), 1);
            EXPECT_EQ(ImageDecoderRegistry.workingMemory, 0u);
        } else {
            EXPECT_EQ(ImageDecoderRegistry.refusal, ImageRefusal::kOverAllowance);
        }
    }
}

// A repeated scan is only warned about by the library and decoded again over every block; a
// picture of more scans than any real one is refused before the surplus is decoded.
TEST_F(JpegDecoderTest, PicturesOfMoreScansThanAnyRealOneAreRefused) {
    JpegPicture picture = GradientPicture(64, 48, 1);
    picture.progressive = true;
    const Bytes file = EncodeJpeg(picture);
    const size_t scans = JpegScanStarts(file).size();
    ASSERT_GT(scans, 2u);
    // The subtraction in the cases below is unsigned, so it relies on the file having no more
    // scans than this limit.
    const size_t most = kImageMostScans;
    uint32_t width = 0;
    uint32_t height = 0;
    const Bytes expected = ReferenceDecodeJpeg(file, &width, &height);
    const struct {
        size_t copies;
        bool accepted;
    } cases[] = {{0, true}, {most - scans, true}, {most - scans + 1, false}, {5000, false}};
    // The cases straddle the limit: most - scans copies bring the total to exactly
    // kImageMostScans, which is accepted, and one more is refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.copies);
        const Bytes repeated = JpegRepeatFirstAcScan(file, c.copies);
        // Confirms the test file really has the intended number of scans; otherwise an acceptance
        // would prove nothing.
        ASSERT_EQ(JpegScanStarts(repeated).size(), scans + c.copies);
        const Decoded decoded = DecodeMemory(repeated);
        EXPECT_EQ(decoded.accepted, c.accepted);
        if (c.accepted) {
            // The repeats set the same coefficients again.
            EXPECT_EQ(PackedRows(decoded), expected);
        } else {
            EXPECT_EQ(ImageDecoderRegistry.refusal, ImageRefusal::kTooManyScans);
        }
    }
    // The decoder is ready for the next picture.
    EXPECT_EQ(PackedRows(DecodeMemory(file)), expected);
}

TEST_F(JpegDecoderTest, ReleasedPictureLeavesTheDecoderReadyForTheNext) {
    const Bytes file = EncodeJpeg(GradientPicture(16, 8, 3));
    ASSERT_EQ(ImageDecoderProbe(nullptr, file.data(), file.size()), 1);
    // Gives up an accepted picture without decoding it; the decode below then has to match the
    // library's as if the first probe had not happened.
    ImageDecoderRelease();
    uint32_t width = 0;
    uint32_t height = 0;
    const Bytes expected = ReferenceDecodeJpeg(file, &width, &height);
    EXPECT_EQ(PackedRows(DecodeMemory(file)), expected);
}

}  // namespace
