/*
 * Checks the image decoder registry from two sides: with scripted fakes that record how they are
 * called, and with the JPEG and PNG decoders interrupted by a stop callback. A probe walks the
 * installed decoders, and the one that accepts then serves the width, height and decode calls, so
 * the tests decode only after a probe that accepted. The registry is global and the fakes' logs
 * are static, so state outlives a test. Tests that probe therefore install their own decoders with
 * RegistryWith first, and the fixture clears the logs.
 */
#include "imaging/image_decoder.h"

#include <gtest/gtest.h>
#include <png.h>

#include <string>
#include <vector>

#include "imaging/picture_fixture.h"

namespace {

// What one fake decoder saw; the record's operations take no context, so each fake is its own
// set of functions over its own static state.
struct FakeLog {
    // Returned by Probe as it stands. The default 0 refuses, so a test sets 1 on the fakes that
    // should accept.
    int32_t answer = 0;
    int probes = 0;
    // Gets one entry for each probe that was handed a stream, so comparing it with {0} checks both
    // the offset and that there was a single such probe.
    std::vector<long> startOffsets;
    const uint8_t* memory = nullptr;
    size_t length = 0;
    const char* path = nullptr;
    bool sawFile = false;
    int decodes = 0;
    int releases = 0;
    uint8_t* pixels = nullptr;
    int32_t rowStep = 0;
    uint32_t reserved = 0;
};

// N gives each fake its own log and its own size: Fake<1> reports 101 x 201, so the width alone
// tells which decoder is current.
template <int N>
struct Fake {
    static inline FakeLog log;

    static int32_t Probe(FILE* file, const uint8_t* memory, size_t length, const char* path) {
        log.probes++;
        log.memory = memory;
        log.length = length;
        log.path = path;
        log.sawFile = file != nullptr;
        if (file != nullptr) {
            // Must come before the read below, which moves the position: with the 12-byte test
            // data it leaves the stream at 5, and the next fake would log 5 if nobody rewound it.
            log.startOffsets.push_back(std::ftell(file));
            // Leave the stream elsewhere, as a real decoder that gave up would.
            char scratch[5];
            (void)std::fread(scratch, 1, sizeof scratch, file);
        }
        return log.answer;
    }
    static int32_t Decode(uint8_t* pixels, int32_t rowStep, uint32_t reserved) {
        log.decodes++;
        log.pixels = pixels;
        log.rowStep = rowStep;
        log.reserved = reserved;
        return 1;
    }
    static void Release() { log.releases++; }
    static uint32_t Width() { return 100 + N; }
    static uint32_t Height() { return 200 + N; }

    static inline const ImageDecoder record = {Probe, Decode, Width, Height, Release};
};

class RegistryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // An answer of 1 or a count left by an earlier test would otherwise carry over into the
        // next one.
        Fake<0>::log = {};
        Fake<1>::log = {};
        Fake<2>::log = {};
    }
    // The fakes never look at the content, so it need not be a picture.
    const Bytes data_ = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
};

TEST_F(RegistryTest, NoDecoderRefusesBothFormsAndClosesTheFile) {
    RegistryWith({});
    const std::string path = WriteTemporaryFile("none.bin", data_);
    // Counted after the temporary file is written, so the comparison covers the probe alone.
    const int descriptors = OpenDescriptorCount();
    EXPECT_EQ(ImageDecoderProbe(path.c_str(), nullptr, 0), 0);
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    EXPECT_EQ(ImageDecoderRegistry.openFile, nullptr);
    EXPECT_EQ(ImageDecoderProbe(nullptr, data_.data(), data_.size()), 0);
}

TEST_F(RegistryTest, FirstRegisteredOfTwoAcceptingDecodersWinsAndGetsTheForwardedCalls) {
    Fake<0>::log.answer = 1;
    Fake<1>::log.answer = 1;
    RegistryWith({&Fake<0>::record, &Fake<1>::record});

    ASSERT_EQ(ImageDecoderProbe(nullptr, data_.data(), data_.size()), 1);
    EXPECT_EQ(Fake<0>::log.probes, 1);
    EXPECT_EQ(Fake<1>::log.probes, 0);
    EXPECT_EQ(Fake<0>::log.memory, data_.data());
    EXPECT_EQ(Fake<0>::log.length, data_.size());
    EXPECT_FALSE(Fake<0>::log.sawFile);
    EXPECT_EQ(Fake<0>::log.path, nullptr);
    EXPECT_EQ(ImageDecoderWidth(), 100u);
    EXPECT_EQ(ImageDecoderHeight(), 200u);

    uint8_t pixels[4];
    // The fake only stores its arguments, so four bytes are enough despite the step of -48; the
    // negative step and the reserved value must arrive unchanged.
    ImageDecoderDecode(pixels, -48, 0x1234);
    EXPECT_EQ(Fake<0>::log.decodes, 1);
    EXPECT_EQ(Fake<0>::log.pixels, pixels);
    EXPECT_EQ(Fake<0>::log.rowStep, -48);
    EXPECT_EQ(Fake<0>::log.reserved, 0x1234u);
    EXPECT_EQ(Fake<1>::log.decodes, 0);
}

TEST_F(RegistryTest, RefusedPictureGoesToTheNextDecoderInOrder) {
    Fake<1>::log.answer = 1;
    RegistryWith({&Fake<0>::record, &Fake<1>::record, &Fake<2>::record});
    ASSERT_EQ(ImageDecoderProbe(nullptr, data_.data(), data_.size()), 1);
    EXPECT_EQ(Fake<0>::log.probes, 1);
    EXPECT_EQ(Fake<1>::log.probes, 1);
    EXPECT_EQ(Fake<2>::log.probes, 0);
    EXPECT_EQ(ImageDecoderWidth(), 101u);
    ImageDecoderDecode(nullptr, 0, 0);
    EXPECT_EQ(Fake<1>::log.decodes, 1);
}

TEST_F(RegistryTest, FileFormStartsEveryProbeAtOffsetZeroAndClosesTheStreamAfterDecode) {
    Fake<2>::log.answer = 1;
    RegistryWith({&Fake<0>::record, &Fake<1>::record, &Fake<2>::record});
    const std::string path = WriteTemporaryFile("offsets.bin", data_);
    const int descriptors = OpenDescriptorCount();

    // Both a path and memory are given: the path wins, and the fakes see a stream and null memory.
    ASSERT_EQ(ImageDecoderProbe(path.c_str(), data_.data(), data_.size()), 1);
    for (const FakeLog* log : {&Fake<0>::log, &Fake<1>::log, &Fake<2>::log}) {
        EXPECT_EQ(log->startOffsets, std::vector<long>{0});
        EXPECT_TRUE(log->sawFile);
        EXPECT_EQ(log->memory, nullptr);
        EXPECT_STREQ(log->path, path.c_str());
    }
    // The accepting decoder still reads the stream during its decode.
    EXPECT_NE(ImageDecoderRegistry.openFile, nullptr);
    // Exactly one more than before: three decoders were probed, but a single descriptor is held.
    EXPECT_EQ(OpenDescriptorCount(), descriptors + 1);

    ImageDecoderDecode(nullptr, 0, 0);
    EXPECT_EQ(Fake<2>::log.decodes, 1);
    EXPECT_EQ(ImageDecoderRegistry.openFile, nullptr);
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

TEST_F(RegistryTest, MissingFileIsRefusedWithoutAskingAnyDecoder) {
    // Would accept if asked, so the refusal has to come from the failed open.
    Fake<0>::log.answer = 1;
    RegistryWith({&Fake<0>::record});
    EXPECT_EQ(ImageDecoderProbe("/nonexistent/picture.png", nullptr, 0), 0);
    EXPECT_EQ(Fake<0>::log.probes, 0);
}

TEST_F(RegistryTest, FailedProbeKeepsTheCurrentDecoder) {
    Fake<0>::log.answer = 1;
    RegistryWith({&Fake<0>::record});
    ASSERT_EQ(ImageDecoderProbe(nullptr, data_.data(), data_.size()), 1);
    ImageDecoderDecode(nullptr, 0, 0);

    // Replaces the table with a fake that refuses. The width below is still 100, from Fake<0>, so
    // the current decoder outlasts both the new table and the failed probe.
    RegistryWith({&Fake<1>::record});
    EXPECT_EQ(ImageDecoderProbe(nullptr, data_.data(), data_.size()), 0);
    EXPECT_EQ(ImageDecoderWidth(), 100u);
}

TEST_F(RegistryTest, InitEmptiesTheTableButTheDecodersStayMarkedRegistered) {
    ASSERT_NE(JpegRecord(), nullptr);
    ASSERT_NE(PngRecord(), nullptr);
    // Both decoders were registered by the calls above. Registering again still reports 1 for JPEG
    // but adds nothing to the emptied table, so the count stays 0.
    ImageDecoderRegistryInit();
    EXPECT_EQ(JpegDecoderRegister(), 1);
    PngDecoderRegister();
    EXPECT_EQ(ImageDecoderRegistry.count, 0);
}

}  // namespace

namespace {

// Answers "stop" from its stopAt-th question on, counting every question.
struct StopAfter {
    static inline int asks = 0;
    static inline int stopAt = 0;
    // With stopAt 100, questions 1 to 99 get no and the 100th gets yes. Later ones also get yes
    // but still raise the count, which exposes a decoder that keeps asking.
    static bool Requested() { return ++asks >= stopAt; }
};

Bytes GreyJpeg(uint32_t side, bool progressive) {
    JpegPicture picture;
    picture.width = side;
    picture.height = side;
    picture.components = 1;
    picture.inColourSpace = JCS_GRAYSCALE;
    picture.progressive = progressive;
    // The pattern repeats every 251 samples, not every row: at side 256 the second row starts at
    // 256 * 7 % 251 = 35, so neighbouring rows differ.
    for (uint32_t i = 0; i < side * side; i++) {
        picture.samples.push_back(static_cast<uint8_t>(i * 7 % 251));
    }
    return EncodeJpeg(picture);
}

Bytes GreyPng(uint32_t side, bool interlaced) {
    PngPicture picture;
    picture.width = side;
    picture.height = side;
    picture.colourType = PNG_COLOR_TYPE_GRAY;
    picture.interlaced = interlaced;
    for (uint32_t i = 0; i < side * side; i++) {
        picture.samples.push_back(static_cast<uint16_t>(i * 7 % 251));
    }
    return EncodePng(picture);
}

}  // namespace

// A stop request gives a picture up at the next row or scan, in the probe or the decode,
// whichever is running: the decoder asks once more after it said yes no more, and is ready for
// the next picture.
TEST(DecoderStop, EveryDecoderGivesUpAtTheFirstStopItIsTold) {
    RegistryWith({JpegRecord(), PngRecord()});
    const struct {
        const char* what;
        Bytes file;
    } pictures[] = {{"baseline JPEG", GreyJpeg(256, false)},
                    {"progressive JPEG", GreyJpeg(256, true)},
                    {"PNG", GreyPng(256, false)},
                    {"interlaced PNG", GreyPng(256, true)}};
    for (const auto& picture : pictures) {
        // 1 stops at the very first question; 100 lets the work get under way first.
        for (const int stopAt : {1, 100}) {
            SCOPED_TRACE(std::string(picture.what) + ", stop at question " +
                         std::to_string(stopAt));
            StopAfter::asks = 0;
            StopAfter::stopAt = stopAt;
            ImageDecoderRegistry.stopRequested = StopAfter::Requested;
            // A refused probe already counts as giving up; the decode decides only when the probe
            // accepted.
            bool gaveUp = true;
            if (ImageDecoderProbe(nullptr, picture.file.data(), picture.file.size()) != 0) {
                // Rows of 3 * 256 = 768 bytes, with room for 257 of them, one more than the
                // picture's height.
                Bytes rows(3 * 256 * 257);
                gaveUp = ImageDecoderDecode(rows.data(), 3 * 256, 0) == 0;
            }
            // Cleared before the decode below, since StopAfter would go on answering yes and stop
            // that one too.
            ImageDecoderRegistry.stopRequested = nullptr;
            EXPECT_TRUE(gaveUp);
            EXPECT_EQ(ImageDecoderRegistry.refusal, ImageRefusal::kStopped);
            // Equality, not a lower bound: one question after the yes would make it stopAt + 1.
            EXPECT_EQ(StopAfter::asks, stopAt);
            EXPECT_TRUE(DecodeMemory(picture.file).accepted);
        }
    }
}
