/*
 * Checks how pictures become sprites, how sprites are drawn and how their memory is counted.
 * Picture bytes are built in memory or written to a temporary folder, pass through
 * SpriteLoadMemory or SpriteLoad, and are then judged by the SpriteTable record, the fake
 * DirectDraw's call log and the pixels of its surfaces. A scripted decoder stands behind the
 * general cases, while the file cases run the real JPEG and PNG decoders. The decoder registry,
 * the scripted picture and the memory budget are process-wide, so the fixtures set them anew
 * around a test. A test that loops over screens calls ResetDisplay before it opens the next one.
 */
#include "display/sprite.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "display/bmp_fixture.h"
#include "display/display_fixture.h"
#include "display/screen.h"
#include "imaging/image_decoder.h"
#include "tools/pictures/picture_writer.h"
#include "support/test_os.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using Bytes = std::vector<uint8_t>;

// Taken from sizeof, so the expected log line follows the structure's layout on the platform being
// built instead of holding a fixed number.
const std::string kDescriptionSize = std::to_string(sizeof(DDSURFACEDESC2));

// Builds the log line expected for a sprite surface. Flags 0x7 say that the caps, height and width
// fields are filled in; the log writes caps in hexadecimal and sizes in decimal, so the two are
// formatted differently here.
std::string CreateSurfaceCall(DWORD caps, int width, int height) {
    return "DirectDraw.CreateSurface(flags=0x7,caps=" + fake::Hex(caps) +
           ",width=" + std::to_string(width) + ",height=" + std::to_string(height) +
           ",backBuffers=0,size=" + kDescriptionSize + ")";
}

// Loads from a heap block of exactly the file's size, so that any read past the end of the file
// is caught by the address sanitizer.
uintptr_t LoadExact(ObjectId number, const Bytes& file, int32_t mode, const char* name = "x") {
    // A vector may own more memory than its size, which would hide a short overrun, hence the
    // separate block. It is freed on return, so whatever a test reads afterwards has to come from
    // the sprite's own storage. An empty file gives a block of length 0.
    auto exact = std::make_unique<uint8_t[]>(file.size());
    std::copy(file.begin(), file.end(), exact.get());
    return SpriteLoadMemory(number, exact.get(), file.size(), mode, name);
}

// A 24-bit picture whose pixel (x, y), counted from the top, is blue x, green y, red 0x77.
Bytes Gradient24(int width, int height) {
    // bmp::Make takes the bottom row first, so r counts up from the bottom while y counts down
    // from the top: with height 2, r = 0 writes the row whose green is 1. Coordinates above 255
    // wrap in the byte casts.
    std::vector<Bytes> rows;
    for (int r = 0; r < height; ++r) {
        Bytes row;
        const int y = height - 1 - r;
        for (int x = 0; x < width; ++x) {
            row.push_back(static_cast<uint8_t>(x));
            row.push_back(static_cast<uint8_t>(y));
            row.push_back(0x77);
        }
        rows.push_back(row);
    }
    return bmp::Make(width, height, 24, {}, rows);
}

// ---- PNG files written by hand, so that their image data can be cut at a chosen byte ------------

void PutBigEndian32(Bytes& out, uint32_t value) {
    // PNG stores its integers most significant byte first, so the shifts run 24, 16, 8, 0.
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

// Appends length, type, data and checksum, which makes a chunk 12 bytes longer than its data. The
// length counts the data alone, but the checksum covers type and data, so those two are joined in
// body first. type must have at least four characters.
void PutChunk(Bytes& out, const char* type, const Bytes& data) {
    PutBigEndian32(out, static_cast<uint32_t>(data.size()));
    Bytes body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    PutBigEndian32(out, static_cast<uint32_t>(crc32(0, body.data(), body.size())));
}

// A small grey progressive JPEG whose first AC scan comes copies more times.
Bytes ScanBomb(size_t copies) {
    // An even grey is enough, since the cost under test lies in the number of scans and not in the
    // picture. The row callback hands out pointers into this buffer, 64 bytes a row, so the buffer
    // has to outlive the JpegWrite call.
    std::vector<uint8_t> grey(64 * 64, 0x80);
    const std::vector<uint8_t> file = JpegWrite(
        {64, 64, 1, JCS_GRAYSCALE}, [](jpeg_compress_struct& c) { jpeg_simple_progression(&c); },
        nullptr, [&](uint32_t y) { return grey.data() + 64 * y; });
    return JpegRepeatFirstAcScan(file, copies);
}

// An 8-bit RGB PNG whose every pixel is (red, green, blue); the image data is stored without
// compression, so a cut through it leaves the rows before the cut decodable. Its header may claim
// another size.
Bytes SolidPng(uint32_t width, uint32_t height, uint8_t red, uint8_t green, uint8_t blue,
               uint32_t claimedWidth = 0, uint32_t claimedHeight = 0) {
    // Raw PNG image data: a row is a filter byte followed by its pixels, so an 8-pixel row takes 1
    // + 3 * 8 = 25 bytes. Filter 0 means the bytes stand as they are, without reference to
    // neighbouring rows.
    Bytes raw;
    for (uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);
        for (uint32_t x = 0; x < width; ++x) {
            raw.push_back(red);
            raw.push_back(green);
            raw.push_back(blue);
        }
    }
    // packedSize goes in as the room available and comes back as the bytes written, so the buffer
    // is made for the worst case first and trimmed after compress2. Level 0 stores the data
    // uncompressed.
    uLongf packedSize = compressBound(raw.size());
    Bytes packed(packedSize);
    compress2(packed.data(), &packedSize, raw.data(), raw.size(), 0);
    packed.resize(packedSize);
    Bytes file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    // A claimed size of 0 means the true size. Only the header changes, so the image data still
    // holds width by height pixels and a large claim is not backed by data.
    PutBigEndian32(header, claimedWidth != 0 ? claimedWidth : width);
    PutBigEndian32(header, claimedHeight != 0 ? claimedHeight : height);
    // 8 bits, RGB, no interlacing.
    for (const uint8_t field : {8, 2, 0, 0, 0}) {
        header.push_back(field);
    }
    // The header data is 13 bytes, its chunk 25, and with the 8-byte signature the image data
    // begins at offset 33. The header's checksum starts at offset 29. Tests below cut, damage and
    // insert at these offsets.
    PutChunk(file, "IHDR", header);
    // One image data chunk per row's worth of bytes.
    const size_t piece = 3 * width + 1;
    // The packed stream also carries a few bytes of zlib framing, so the pieces are as long as a
    // row but do not start exactly on row boundaries. The last piece may be shorter.
    for (size_t at = 0; at < packed.size(); at += piece) {
        const size_t end = std::min(packed.size(), at + piece);
        PutChunk(
            file, "IDAT",
            Bytes(packed.begin() + static_cast<long>(at), packed.begin() + static_cast<long>(end)));
    }
    PutChunk(file, "IEND", {});
    return file;
}

// The registry with the real JPEG and PNG decoders; they register themselves once per process.
void RegisterRealDecoders() {
    // Keeps the decoder records found on the first call, because the registering functions run
    // once per process while the registry is emptied between tests. Later calls put the saved
    // records back.
    static const ImageDecoder* records[2] = {};
    if (records[0] == nullptr) {
        ImageDecoderRegistryInit();
        JpegDecoderRegister();
        PngDecoderRegister();
        records[0] = ImageDecoderRegistry.table[0];
        records[1] = ImageDecoderRegistry.table[1];
    }
    // Also runs on the first call, so first and later calls leave the same registry: JPEG, then
    // PNG, with no scripted decoder left over from SpriteTest::SetUp.
    ImageDecoderRegistryInit();
    ImageDecoderRegister(records[0]);
    ImageDecoderRegister(records[1]);
}

// The lines that a call wrote to the standard error stream.
template <typename Call>
std::vector<std::string> ErrorLines(Call call) {
    // Captures do not nest, so the callable must not capture standard error itself. Its return
    // value is dropped; a test that needs the result checks it inside the lambda.
    testing::internal::CaptureStderr();
    call();
    const std::string text = testing::internal::GetCapturedStderr();
    std::vector<std::string> lines;
    size_t start = 0;
    // A line counts when its newline has been written. Text after the last newline is left out,
    // and empty output gives an empty vector.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

// ---- A decoder that accepts files beginning with "FAKE" ----------------------------------------

struct FakePicture {
    // Width and height stay the first two fields because a test sets them with a two-value
    // initialiser such as {10, 10}, which leaves the counters and memory figures at their
    // defaults.
    uint32_t width = 5;
    uint32_t height = 2;
    int32_t rowStep = 0;
    int probes = 0;
    int decodes = 0;
    int releases = 0;
    uint64_t working = 0;    // the decoder's own memory, claimed at the probe
    uint64_t allowance = 0;  // what the loader allowed it
};
// Global because the decoder's callbacks carry no context pointer. SpriteTest::SetUp resets it; a
// test that loops over cases resets it itself when it looks at the counters.
FakePicture fakePicture;

// Accepts a picture held in memory only, so a load that passes no memory block is refused. The
// length is tested before memcmp, which keeps a file shorter than four bytes from being read past
// its end.
int32_t FakeProbe(FILE*, const uint8_t* memory, size_t length, const char*) {
    const bool accepted = memory != nullptr && length >= 4 && std::memcmp(memory, "FAKE", 4) == 0;
    fakePicture.probes += accepted;
    // Noted before the decision takes effect, so the allowance can be checked for a refused probe
    // as well. workingMemory, in contrast, is claimed only for an accepted picture.
    fakePicture.allowance = ImageDecoderRegistry.memoryAllowance;
    if (accepted) {
        ImageDecoderRegistry.workingMemory = fakePicture.working;
    }
    return accepted;
}

// Row r, top row first, pixel x: blue x, green r, red 0x55.
int32_t FakeDecode(uint8_t* pixels, int32_t rowStep, uint32_t) {
    // Writes blue, green, red into the caller's buffer and steps between rows by rowStep, which
    // may exceed 3 * width. The step is noted so that a test can check the row length the loader
    // chose. Returning 1 reports success.
    fakePicture.decodes++;
    fakePicture.rowStep = rowStep;
    for (uint32_t r = 0; r < fakePicture.height; ++r) {
        for (uint32_t x = 0; x < fakePicture.width; ++x) {
            uint8_t* pixel = pixels + r * rowStep + 3 * x;
            pixel[0] = static_cast<uint8_t>(x);
            pixel[1] = static_cast<uint8_t>(r);
            pixel[2] = 0x55;
        }
    }
    return 1;
}

// Counts pictures that were accepted and then given up without being decoded. FakeDecode does not
// call it, so after one accepted probe the decodes and releases should add up to one.
void FakeRelease() {
    fakePicture.releases++;
}

uint32_t FakeWidth() {
    return fakePicture.width;
}
uint32_t FakeHeight() {
    return fakePicture.height;
}

// The initialisers follow the order of ImageDecoder's members: probe, decode, width, height,
// release. The registry is given this object's address, so it has static lifetime.
const ImageDecoder kFakeDecoder = {FakeProbe, FakeDecode, FakeWidth, FakeHeight, FakeRelease};

// Starts a test with a reset display and the scripted decoder as the one registered format besides
// what the loader reads itself. Tests open their own screen, because depth and size differ from
// case to case.
class SpriteTest : public DisplayTest {
  protected:
    // The base set-up comes first because it creates the host and heaps once per process and
    // clears the display. The fake picture is reset last, so its counters start at zero whatever
    // ran before.
    void SetUp() override {
        DisplayTest::SetUp();
        ImageDecoderRegistryInit();
        ImageDecoderRegister(&kFakeDecoder);
        fakePicture = {};
    }
    void TearDown() override {
        DisplayTest::TearDown();
        ImageDecoderRegistryInit();
        // Cleared after the base tear-down, because freeing sprites lowers the held figure and the
        // budget must still contain their bytes then. A limit of 0 makes the next load choose the
        // limit again.
        SpriteMemoryBudget = {};
    }
};

// ---- Loading -----------------------------------------------------------------------------------

TEST_F(SpriteTest, LoadCreatesTheSurfaceOfItsModeAndImportsThePicture) {
    // Caps by mode: 0x40 is a plain off-screen surface, 0x840 adds system memory and 0x1000 is a
    // texture. Mode 3 has no surface kind of its own: it gets the plain caps, yet the record keeps
    // 3.
    struct Case {
        int32_t mode;
        DWORD caps;
    } const cases[] = {{0, 0x40}, {1, 0x840}, {4, 0x1000}, {3, 0x40}};
    for (const Case& c : cases) {
        fake::FakeWorld& world = OpenFakeScreen(320, 200, 32);
        const uintptr_t result = LoadExact(2, Gradient24(3, 2), c.mode, "pic.cng");
        ASSERT_NE(result, 0u) << c.mode;
        // The whole log is compared, so an extra or reordered call fails. The surface is locked
        // once with no rectangle, unlocked, and only then given the default colour key, which is
        // black until SpriteColorKey changes it.
        EXPECT_THAT(world.calls,
                    ElementsAre(CreateSurfaceCall(c.caps, 3, 2), "surface1.Lock(0,0x1)",
                                "surface1.Unlock(0)", "surface1.SetColorKey(0x8,0x0,0x0)"))
            << c.mode;
        const Sprite* sprite = SpriteTable.Find(2);
        ASSERT_NE(sprite, nullptr);
        // For a numbered sprite the load returns the surface pointer, not the address of the
        // record. Dynamic sprites differ, as a later test shows.
        EXPECT_EQ(result, reinterpret_cast<uintptr_t>(sprite->surface));
        EXPECT_EQ(sprite->width, 3);
        EXPECT_EQ(sprite->height, 2);
        EXPECT_EQ(sprite->depth, 24);
        EXPECT_EQ(sprite->mode, c.mode);
        EXPECT_STREQ(sprite->fileName, "pic.cng");
        EXPECT_EQ(sprite->clipWidth, 3);
        EXPECT_EQ(sprite->clipHeight, 2);
        EXPECT_EQ(sprite->clipX, 0);
        EXPECT_EQ(sprite->clipY, 0);
        fake::FakeSurface* surface = world.Surface("surface1");
        // The mask drops the unused top byte of a 32-bit pixel. Pixel (2, 0) has blue 2 and green
        // 0, giving 0x770002; (0, 1) has green 1, giving 0x770100. Swapped rows or colour channels
        // would change both.
        EXPECT_EQ(surface->Pixel(2, 0) & 0xFFFFFF, 0x770002u);
        EXPECT_EQ(surface->Pixel(0, 1) & 0xFFFFFF, 0x770100u);
        // The surfaces belong to the fake world, which the next OpenFakeScreen replaces, so the
        // sprites have to release them before the loop goes round. A fresh world also starts
        // naming at surface1 again.
        ResetDisplay();
    }
}

// Covers which picture depths a screen takes and what depth the record keeps. On the 8-bit screen
// only the 8-bit picture loads; on deeper screens 1 and 8 bits are expanded to 24, while 16 and 32
// stay as they are. Mode 2, the memory sprite, takes 8 bits whatever the screen.
TEST_F(SpriteTest, PictureDepthMustSuitTheScreen) {
    struct Case {
        int32_t screenDepth;
        uint16_t bits;
        int32_t mode;
        bool loads;
        int16_t depth;
    } const cases[] = {
        {8, 24, 0, false, 0},
        {8, 8, 0, true, 8},
        {8, 4, 0, false, 0},
        {32, 8, 0, true, 24},  // expanded
        {32, 1, 0, true, 24},
        {16, 32, 0, true, 32},
        {24, 16, 0, true, 16},
        {32, 8, 2, true, kSpriteDepthMemory},
        {8, 8, 2, true, kSpriteDepthMemory},
        {32, 24, 2, false, 0},
        {32, 4, 2, false, 0},
    };
    for (const Case& c : cases) {
        fake::FakeWorld& world = OpenFakeScreen(64, 48, c.screenDepth);
        // Bytes used by a row of four pixels, rounded up: 1 bit gives (4 + 7) / 8 = 1, 4 bits give
        // 23 / 8 = 2, and 24 bits give 103 / 8 = 12. bmp::Make adds the padding itself.
        const size_t used = (c.bits * 4 + 7) / 8;
        const Bytes file = bmp::Make(
            4, 1, c.bits, c.bits <= 8 ? std::vector<uint32_t>(2, 0) : std::vector<uint32_t>{},
            {Bytes(used, 0)});
        const uintptr_t result = LoadExact(1, file, c.mode);
        EXPECT_EQ(result != 0, c.loads) << c.screenDepth << " " << c.bits << " mode " << c.mode;
        const Sprite* sprite = SpriteTable.Find(1);
        EXPECT_EQ(sprite != nullptr, c.loads);
        if (sprite != nullptr) {
            EXPECT_EQ(sprite->depth, c.depth) << c.screenDepth << " " << c.bits;
        }
        if (!c.loads) {
            // An unsuitable depth has to be noticed before a surface is created, so a refused
            // picture leaves no such call in the log.
            EXPECT_THAT(world.CallsStartingWith("DirectDraw.CreateSurface"), IsEmpty());
        }
        ResetDisplay();
    }
}

TEST_F(SpriteTest, MemorySpriteHoldsItsRowsTopFirstAndIsNeverDrawn) {
    fake::FakeWorld& world = OpenFakeScreen(64, 48, 32);
    // 3 wide, 2 high: each file row padded to 4 bytes; the file's last row is the top one.
    const uintptr_t block =
        LoadExact(6, bmp::Make(3, 2, 8, {0, 0}, {{1, 2, 3}, {4, 5, 6}}), kSpriteModeMemory);
    ASSERT_NE(block, 0u);
    const Sprite* sprite = SpriteTable.Find(6);
    ASSERT_NE(sprite, nullptr);
    // A memory sprite has no DirectDraw surface: the record's surface field holds the pixel block
    // itself, and the load returns that address.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(sprite->surface), block);
    EXPECT_EQ(sprite->depth, kSpriteDepthMemory);
    const auto* bytes = reinterpret_cast<const uint8_t*>(block);
    // The file rows are {1, 2, 3} at the bottom and {4, 5, 6} at the top. The block turns them
    // over and drops the padding, so six bytes hold the whole picture.
    EXPECT_THAT(Bytes(bytes, bytes + 6), ElementsAre(4, 5, 6, 1, 2, 3));
    SpriteDraw(6, 0, 0);
    SpriteColorKey(6, 0, 0, 0);
    // The log was last cleared when the screen opened, so this covers the load, the draw and the
    // colour key together. Treating the block as a surface pointer in any of them would call
    // through pixel bytes.
    EXPECT_THAT(world.calls, IsEmpty());
    EXPECT_EQ(SpriteFree(6), 1);
    EXPECT_EQ(SpriteTable.Find(6), nullptr);
}

TEST_F(SpriteTest, DecodedPicturesArriveTopRowFirstAtTwentyFourBits) {
    for (int32_t depth : {16, 32}) {
        fake::FakeWorld& world = OpenFakeScreen(64, 48, depth);
        Bytes file = {'F', 'A', 'K', 'E', 0};
        ASSERT_NE(LoadExact(3, file, kSpriteModePlain), 0u) << depth;
        // Five pixels of three bytes are 15, rounded up to a multiple of 4, so the decoder is told
        // to step 16 bytes a row.
        EXPECT_EQ(fakePicture.rowStep, 16);
        const Sprite* sprite = SpriteTable.Find(3);
        ASSERT_NE(sprite, nullptr);
        EXPECT_EQ(sprite->depth, 24);
        fake::FakeSurface* surface = world.Surface("surface1");
        if (depth == 32) {
            EXPECT_EQ(surface->Pixel(4, 0) & 0xFFFFFF, 0x550004u);
            EXPECT_EQ(surface->Pixel(1, 1) & 0xFFFFFF, 0x550101u);
        } else {
            // On the 5-6-5 screen red 0x55 keeps its top five bits, 10, and moves to bit 11,
            // giving 0x5000. Green 1 and blue 4 are too small to survive their shifts. The
            // record's depth stays 24 even though the surface has 16 bits.
            EXPECT_EQ(surface->Pixel(4, 1), ((0x55u >> 3) << 11) + ((1u >> 2) << 5) + (4u >> 3));
        }
        ResetDisplay();
    }
}

TEST_F(SpriteTest, UnknownFormatsFail) {
    fake::FakeWorld& world = OpenFakeScreen(64, 48, 32);
    // The empty file and the single 'B' are shorter than a BMP signature, so a test of the second
    // byte without a length check would read outside the exact-size block. The last file is long
    // enough but matches no known format.
    for (const Bytes& file : {Bytes{}, Bytes{'B'}, Bytes{'P', 'K', 3, 4}}) {
        EXPECT_EQ(LoadExact(1, file, kSpriteModePlain), 0u);
    }
    EXPECT_THAT(world.calls, IsEmpty());
}

TEST_F(SpriteTest, NewLoadFreesTheOldSpriteEvenWhenItFails) {
    fake::FakeWorld& world = OpenFakeScreen(64, 48, 32);
    ASSERT_NE(LoadExact(1, bmp::Solid24(2, 2, 1, 2, 3), kSpriteModePlain), 0u);
    world.ClearCalls();
    Bytes damaged = bmp::Solid24(2, 2, 1, 2, 3);
    // Compression 1 leaves the signature and sizes intact, so the file is recognised as a BMP and
    // refused later, after the old sprite has been freed.
    bmp::Put32(damaged, bmp::kCompression, 1);
    EXPECT_EQ(LoadExact(1, damaged, kSpriteModePlain), 0u);
    // The old surface is released and no new one is asked for. This differs from a file that
    // cannot be opened, where the old sprite stays.
    EXPECT_THAT(world.calls, ElementsAre("surface1.Release()"));
    EXPECT_EQ(SpriteTable.Find(1), nullptr);
}

TEST_F(SpriteTest, FileThatDoesNotOpenKeepsTheOldSprite) {
    fake::FakeWorld& world = OpenFakeScreen(64, 48, 32);
    const bmp::TemporaryFolder folder;
    const std::string path = folder.File("tx.cng");
    bmp::WriteFile(path, bmp::Solid24(2, 2, 1, 2, 3));
    ASSERT_NE(SpriteLoad(1, path.c_str(), kSpriteModePlain), 0u);
    // The record keeps the full path as it was passed in, which the reload after a lost surface
    // depends on.
    EXPECT_STREQ(SpriteTable.Find(1)->fileName, path.c_str());
    world.ClearCalls();
    // Opening the file comes before the old sprite is freed, so a missing file leaves the record
    // and its surface untouched and the log empty.
    EXPECT_EQ(SpriteLoad(1, folder.File("missing.cng").c_str(), kSpriteModePlain), 0u);
    EXPECT_NE(SpriteTable.Find(1), nullptr);
    EXPECT_THAT(world.calls, IsEmpty());
}

TEST_F(SpriteTest, FailedLockLeavesThePresentSprite) {
    fake::FakeWorld& world = OpenFakeScreen(64, 48, 32);
    // One queued result for the next Lock of any surface, so the surface is created successfully
    // and the failure falls in the import of the pixels.
    world.QueueResult("Lock", DDERR_SURFACEBUSY);
    EXPECT_EQ(LoadExact(1, bmp::Solid24(2, 2, 1, 2, 3), kSpriteModePlain, "busy"), 0u);
    const Sprite* sprite = SpriteTable.Find(1);
    // The load reports 0, yet the record stays with its name. A caller therefore cannot take a
    // zero result to mean that the number is free. The colour key step is skipped, since it comes
    // after the import.
    ASSERT_NE(sprite, nullptr);
    EXPECT_STREQ(sprite->fileName, "busy");
    EXPECT_THAT(world.CallsStartingWith("surface1.SetColorKey"), IsEmpty());
}

TEST_F(SpriteTest, DynamicSpriteIsAddressedByItsHandle) {
    fake::FakeWorld& world = OpenFakeScreen(64, 48, 32);
    // Number -1 asks for a sprite without a fixed number. The result is a handle that later calls
    // take in place of the number.
    const uintptr_t handle = LoadExact(-1, bmp::Solid24(2, 2, 1, 2, 3), kSpriteModePlain);
    ASSERT_NE(handle, 0u);
    const Sprite* sprite = SpriteTable.Find(static_cast<ObjectId>(handle));
    ASSERT_NE(sprite, nullptr);
    // The handle is the address of the Sprite record, not of its surface, which is how Find can
    // recognise it when it arrives as an ObjectId.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(sprite), handle);
    world.ClearCalls();
    SpriteDraw(static_cast<ObjectId>(handle), 0, 0);
    EXPECT_THAT(world.calls, ElementsAre("back.BltFast(0,0,surface1,(0,0)-(2,2),0x10)"));
    EXPECT_EQ(SpriteFree(static_cast<ObjectId>(handle)), 1);
    EXPECT_EQ(SpriteTable.Find(static_cast<ObjectId>(handle)), nullptr);
}

// ---- Damaged BMP files -------------------------------------------------------------------------

TEST_F(SpriteTest, RefusesBmpsWhoseHeaderDoesNotFitTheFile) {
    // The undamaged file has 54 header bytes, 8 of colour table and two rows of 4, 70 in all. The
    // large values test the arithmetic: an information size of 0xFFFFFFFF plus 14 wraps to 13 in
    // 32 bits, and 0x7FFFFFFF rows of 4 bytes exceed 32 bits. A width of 5 needs rows of 8 bytes,
    // 16 where the file has 8.
    struct Case {
        const char* what;
        void (*damage)(Bytes& file);
    } const cases[] = {
        {"cut inside the file header", [](Bytes& f) { f.resize(12); }},
        {"cut inside the information header", [](Bytes& f) { f.resize(40); }},
        {"one byte short of the headers", [](Bytes& f) { f.resize(53); }},
        {"cut inside the rows", [](Bytes& f) { f.pop_back(); }},
        {"rows beyond the file", [](Bytes& f) { bmp::Put32(f, bmp::kOffBits, f.size()); }},
        {"rows far beyond the file", [](Bytes& f) { bmp::Put32(f, bmp::kOffBits, 0xFFFFFFF0); }},
        {"information header beyond the file",
         [](Bytes& f) { bmp::Put32(f, bmp::kInfoSize, 0xFFFFFFFF); }},
        {"core header", [](Bytes& f) { bmp::Put32(f, bmp::kInfoSize, 12); }},
        {"width 0", [](Bytes& f) { bmp::Put32(f, bmp::kWidth, 0); }},
        {"negative width", [](Bytes& f) { bmp::Put32(f, bmp::kWidth, static_cast<uint32_t>(-4)); }},
        {"height 0", [](Bytes& f) { bmp::Put32(f, bmp::kHeight, 0); }},
        {"top-down rows", [](Bytes& f) { bmp::Put32(f, bmp::kHeight, static_cast<uint32_t>(-2)); }},
        {"20000 wide", [](Bytes& f) { bmp::Put32(f, bmp::kWidth, 20000); }},
        {"20000 high", [](Bytes& f) { bmp::Put32(f, bmp::kHeight, 20000); }},
        {"huge height", [](Bytes& f) { bmp::Put32(f, bmp::kHeight, 0x7FFFFFFF); }},
        {"bit count 0", [](Bytes& f) { bmp::Put16(f, bmp::kBitCount, 0); }},
        {"bit count 2", [](Bytes& f) { bmp::Put16(f, bmp::kBitCount, 2); }},
        {"bit count 64", [](Bytes& f) { bmp::Put16(f, bmp::kBitCount, 64); }},
        {"compression 1", [](Bytes& f) { bmp::Put32(f, bmp::kCompression, 1); }},
        {"wider than its rows", [](Bytes& f) { bmp::Put32(f, bmp::kWidth, 5); }},
    };
    // Both screen depths and both modes are run because the same 8-bit picture is copied, expanded
    // or stored as a memory sprite depending on them, and the header has to be refused on each
    // path.
    for (int32_t screenDepth : {8, 32}) {
        for (const Case& c : cases) {
            fake::FakeWorld& world = OpenFakeScreen(64, 48, screenDepth);
            for (int32_t mode : {kSpriteModePlain, kSpriteModeMemory}) {
                // 4 by 2, 8 bits: a BMP that loads everywhere until damaged.
                Bytes file = bmp::Make(4, 2, 8, {0x000000, 0xFFFFFF}, {{0, 1, 0, 1}, {1, 0, 1, 0}});
                // The good load proves that the damage alone causes the refusal, and it leaves an
                // old sprite for the damaged load to remove.
                ASSERT_NE(LoadExact(1, file, mode), 0u) << c.what;
                c.damage(file);
                EXPECT_EQ(LoadExact(1, file, mode), 0u)
                    << c.what << " on " << screenDepth << " mode " << mode;
                EXPECT_EQ(SpriteTable.Find(1), nullptr) << c.what;
            }
            // The single surface comes from the good load in plain mode. The memory sprite needs
            // none, and neither damaged load may get as far as creating one.
            EXPECT_EQ(world.CallsStartingWith("DirectDraw.CreateSurface").size(), 1u) << c.what;
            ResetDisplay();
        }
    }
}

TEST_F(SpriteTest, BmpWithoutColourTableLoadsBlack) {
    fake::FakeWorld& world = OpenFakeScreen(64, 48, 32);
    // 0xC0 sets the top two bits, so both pixels use colour 1, which is not in the file. The file
    // ends at 54 + 4 = 58 bytes, exactly where that entry would begin, so looking it up would read
    // past the block that LoadExact made.
    Bytes file = bmp::Make(2, 1, 1, {}, {{0xC0}});
    ASSERT_NE(LoadExact(1, file, kSpriteModePlain), 0u);
    EXPECT_EQ(world.Surface("surface1")->Pixel(0, 0) & 0xFFFFFF, 0u);
    EXPECT_EQ(world.Surface("surface1")->Pixel(1, 0) & 0xFFFFFF, 0u);
}

// ---- Colour keys
// ---------------------------------------------------------------------------------

TEST_F(SpriteTest, ColorKeySetsOneSpriteOrTheDefault) {
    fake::FakeWorld& world = OpenFakeScreen(64, 48, 32);
    ASSERT_NE(LoadExact(4, bmp::Solid24(2, 2, 1, 2, 3), kSpriteModeTexture), 0u);
    world.ClearCalls();
    SpriteColorKey(4, 0, 0, 0);
    // A number without a sprite is ignored and leaves no trace in the log, so only the call for
    // sprite 4 is expected.
    SpriteColorKey(5, 1, 2, 3);  // absent
    EXPECT_THAT(world.calls, ElementsAre("surface1.SetColorKey(0x8,0x0,0x0)"));

    // Number -1 changes the default key instead of a sprite. The arguments are red, green, blue,
    // so 255, 0, 0 becomes 0xFF0000 on this 32-bit screen, written to both ends of the key range.
    SpriteColorKey(-1, 255, 0, 0);
    EXPECT_EQ(ScreenState.defaultColorKey.dwColorSpaceLowValue, 0xFF0000u);
    EXPECT_EQ(ScreenState.defaultColorKey.dwColorSpaceHighValue, 0xFF0000u);
    world.ClearCalls();
    ASSERT_NE(LoadExact(5, bmp::Solid24(2, 2, 1, 2, 3), kSpriteModePlain), 0u);
    // The default is applied when a sprite is loaded, so the second surface gets the new key
    // without a SpriteColorKey call of its own.
    EXPECT_EQ(world.CallsStartingWith("surface2.SetColorKey")[0],
              "surface2.SetColorKey(0x8,0xFF0000,0xFF0000)");
}

// ---- Drawing
// -------------------------------------------------------------------------------------

TEST_F(SpriteTest, DrawClipsToTheScreen) {
    // The sprite is 100 by 50 on an 800 by 600 screen. What is cut off at the left or top moves
    // the source corner and sets the destination to 0: at x = -99 only column 99 remains, drawn at
    // 0. At -100 or 800 nothing is left. The last case has coordinates whose sum with the size
    // would overflow 32 bits.
    struct Case {
        int32_t x, y;
        const char* call;  // null: nothing drawn
    } const cases[] = {
        {10, 20, "back.BltFast(10,20,surface1,(0,0)-(100,50),0x10)"},
        {-100, 0, nullptr},
        {-99, 0, "back.BltFast(0,0,surface1,(99,0)-(100,50),0x10)"},
        {799, 0, "back.BltFast(799,0,surface1,(0,0)-(1,50),0x10)"},
        {800, 0, nullptr},
        {0, 600, nullptr},
        {0, -50, nullptr},
        {0, -49, "back.BltFast(0,0,surface1,(0,49)-(100,50),0x10)"},
        {-30, 580, "back.BltFast(0,580,surface1,(30,0)-(100,20),0x10)"},
        {750, 590, "back.BltFast(750,590,surface1,(0,0)-(50,10),0x10)"},
        {INT32_MIN, INT32_MAX, nullptr},
    };
    fake::FakeWorld& world = OpenFakeScreen(800, 600, 32);
    ASSERT_NE(LoadExact(1, Gradient24(100, 50), kSpriteModePlain), 0u);
    for (const Case& c : cases) {
        world.ClearCalls();
        SpriteDraw(1, c.x, c.y);
        if (c.call == nullptr) {
            EXPECT_THAT(world.calls, IsEmpty()) << c.x << "," << c.y;
        } else {
            EXPECT_THAT(world.calls, ElementsAre(c.call)) << c.x << "," << c.y;
        }
    }
    EXPECT_EQ(world.misuse, 0);
    // The last draw at (-30, 580) put source column 30 at the screen's left edge.
    fake::FakeSurface* back = world.Surface("back");
    // White does not occur in the gradient, so a pixel the draw did not touch can be told from one
    // it did.
    ScreenClear(255, 255, 255);
    SpriteDraw(1, -30, 580);
    // Source column 30 is 0x1E in row 0. The last drawn pixel is column 99 and row 19, or 0x63 and
    // 0x13. The visible width is 100 - 30 = 70, so screen column 70 and the row above 580 have to
    // stay white.
    EXPECT_EQ(back->Pixel(0, 580) & 0xFFFFFF, 0x77001Eu);
    EXPECT_EQ(back->Pixel(69, 599) & 0xFFFFFF, 0x771363u);
    EXPECT_EQ(back->Pixel(70, 599) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(back->Pixel(0, 579) & 0xFFFFFF, 0xFFFFFFu);
}

TEST_F(SpriteTest, DrawDoesNothingWhileInactive) {
    fake::FakeWorld& world = OpenFakeScreen(800, 600, 32);
    ASSERT_NE(LoadExact(1, Gradient24(10, 10), kSpriteModePlain), 0u);
    world.ClearCalls();
    // Set directly, as if the program had lost the foreground. Number 2 has no sprite, so the
    // absent case is covered as well; ResetDisplay puts the flag back after the test.
    ScreenState.active = 0;
    SpriteDraw(1, 0, 0);
    SpriteDraw(2, 0, 0);
    EXPECT_THAT(world.calls, IsEmpty());
}

TEST_F(SpriteTest, LostSurfaceReloadsTheSpriteFromItsFileInItsMode) {
    const bmp::TemporaryFolder folder;
    const std::string path = folder.File("3.cng");
    bmp::WriteFile(path, Gradient24(4, 4));
    fake::FakeWorld& world = OpenFakeScreen(800, 600, 32);
    ASSERT_NE(SpriteLoad(3, path.c_str(), kSpriteModeTexture), 0u);
    // Takes surface2, which is why the reload of sprite 3 below appears as surface3.
    ASSERT_NE(LoadExact(4, Gradient24(4, 4), kSpriteModePlain, ""), 0u);
    world.ClearCalls();

    world.QueueResult("BltFast", DDERR_SURFACELOST);
    // The draw still returns the error after it has reloaded the sprite, and the log shows no
    // second BltFast: the new surface is first drawn by a later call. The caps 0x1000 show that
    // the texture mode was carried over.
    EXPECT_EQ(SpriteDraw(3, 0, 0), DDERR_SURFACELOST);
    EXPECT_THAT(world.calls,
                ElementsAre("back.BltFast(0,0,surface1,(0,0)-(4,4),0x10)", "surface1.Release()",
                            CreateSurfaceCall(0x1000, 4, 4), "surface3.Lock(0,0x1)",
                            "surface3.Unlock(0)", "surface3.SetColorKey(0x8,0x0,0x0)"));
    // Reloading a number first removes the record that held the path, so this shows that the name
    // survived into the new record.
    EXPECT_STREQ(SpriteTable.Find(3)->fileName, path.c_str());

    // A sprite with no file behind it keeps its surface.
    world.ClearCalls();
    world.QueueResult("BltFast", DDERR_SURFACELOST);
    SpriteDraw(4, 0, 0);
    EXPECT_THAT(world.calls, ElementsAre("back.BltFast(0,0,surface2,(0,0)-(4,4),0x10)"));
    EXPECT_NE(SpriteTable.Find(4), nullptr);
    EXPECT_EQ(world.misuse, 0);
}

// ---- The mode as the record keeps it -----------------------------------------------------------

TEST_F(SpriteTest, ModeIsTakenAsSixteenBitsForEveryStep) {
    // The kept value is the low 16 bits: 65538 is 65536 + 2 and -65534 is -65536 + 2, so both are
    // mode 2. If a step compared the full value instead, such a sprite would get a surface while
    // its record called it a memory sprite.
    struct Case {
        int32_t mode;
        int16_t kept;
        const char* surfaceCall;  // null: a memory sprite, no surface
    } const cases[] = {
        {65538, kSpriteModeMemory, nullptr},
        {-65534, kSpriteModeMemory, nullptr},
        {65536, kSpriteModePlain, "caps=0x40"},
        {65540, kSpriteModeTexture, "caps=0x1000"},
        {65537, kSpriteModeSystemMemory, "caps=0x840"},
    };
    for (const Case& c : cases) {
        fake::FakeWorld& world = OpenFakeScreen(64, 48, 32);
        // 3 wide, 2 high, 8 bits: a picture both a surface and a memory sprite take.
        const Bytes file = bmp::Make(3, 2, 8, {0x010203, 0x040506}, {{0, 1, 0}, {1, 0, 1}});
        ASSERT_NE(LoadExact(1, file, c.mode, "m"), 0u) << c.mode;
        const Sprite* sprite = SpriteTable.Find(1);
        ASSERT_NE(sprite, nullptr);
        EXPECT_EQ(sprite->mode, c.kept) << c.mode;
        const std::vector<std::string> created =
            world.CallsStartingWith("DirectDraw.CreateSurface");
        if (c.surfaceCall == nullptr) {
            EXPECT_THAT(created, IsEmpty()) << c.mode;
            EXPECT_EQ(sprite->depth, kSpriteDepthMemory);
            const auto* block = static_cast<const uint8_t*>(sprite->surface);
            // The top row {1, 0, 1} comes first, although the file stores it last.
            EXPECT_THAT(Bytes(block, block + 6), ElementsAre(1, 0, 1, 0, 1, 0)) << c.mode;
        } else {
            ASSERT_EQ(created.size(), 1u) << c.mode;
            EXPECT_NE(created[0].find(c.surfaceCall), std::string::npos) << created[0];
        }
        ResetDisplay();
    }
}

// ---- Accepted pictures that are not decoded ----------------------------------------------------

TEST_F(SpriteTest, AcceptedPictureThatIsNotDecodedIsReleased) {
    // An accepted picture has to end in exactly one decode or one release, or the decoder would
    // keep what it opened at the probe. The first case fails on its size, the second on the
    // budget: 64 * 64 pixels of 4 bytes are 16384, against a limit of 1000.
    struct Case {
        const char* what;
        uint32_t width, height;
        uint64_t budget;  // 0: the default
    } const cases[] = {
        {"wider than any surface", 20000, 2, 0},
        {"over the memory budget", 64, 64, 1000},
        {"decoded", 5, 2, 0},
    };
    for (const Case& c : cases) {
        OpenFakeScreen(64, 48, 32);
        fakePicture = {c.width, c.height};
        SpriteMemoryBudget.limit = c.budget;
        const bool decoded = LoadExact(1, Bytes{'F', 'A', 'K', 'E'}, kSpriteModePlain) != 0;
        EXPECT_EQ(fakePicture.probes, 1) << c.what;
        // The sum alone would also hold if a refused picture were decoded, so the next check ties
        // the decode to the result of the load.
        EXPECT_EQ(fakePicture.decodes + fakePicture.releases, 1) << c.what;
        EXPECT_EQ(fakePicture.decodes, decoded ? 1 : 0) << c.what;
        ResetDisplay();
        SpriteMemoryBudget = {};
    }
}

// ---- The memory budget shared by all pictures --------------------------------------------------

TEST_F(SpriteTest, PicturesShareOneMemoryBudget) {
    fake::FakeWorld& world = OpenFakeScreen(64, 48, 32);
    // A 10 by 10 picture takes 400 bytes of surface at 32 bits; its load also needs the 24-bit
    // work buffer of 11 rows of 32 bytes.
    SpriteMemoryBudget.limit = 400 + 352 + 400;
    fakePicture = {10, 10};
    const Bytes file = {'F', 'A', 'K', 'E'};
    // Needs 400 + 352 = 752 of the 1152 bytes. Afterwards only the 400 of the surface stay held,
    // because the work buffer is given back when the load ends.
    ASSERT_NE(LoadExact(1, file, kSpriteModePlain), 0u);
    EXPECT_EQ(SpriteMemoryBudget.held, 400u);
    EXPECT_EQ(SpriteMemoryBudget.loading, 0u);
    // 1152 - 400 leaves 752, exactly what the load needs, so the limit itself is still allowed.
    ASSERT_NE(LoadExact(2, file, kSpriteModePlain), 0u);
    // A third would leave the first two less than it takes: it is left out.
    world.ClearCalls();
    // With 800 held only 352 are left for a load that needs 752. It is refused before a surface is
    // created, and the two earlier sprites stay.
    EXPECT_EQ(LoadExact(3, file, kSpriteModePlain), 0u);
    EXPECT_THAT(world.CallsStartingWith("DirectDraw.CreateSurface"), IsEmpty());
    EXPECT_EQ(SpriteTable.Find(3), nullptr);
    // Freeing one gives its share back; reloading a number frees its old picture first.
    SpriteFree(1);
    EXPECT_EQ(SpriteMemoryBudget.held, 400u);
    ASSERT_NE(LoadExact(3, file, kSpriteModePlain), 0u);
    // Fits only because the old picture is freed before the need is worked out: 400 held leaves
    // 752, whereas 800 held would leave 352.
    ASSERT_NE(LoadExact(3, file, kSpriteModePlain), 0u);
    EXPECT_EQ(SpriteMemoryBudget.held, 800u);
    ScreenClose();
    // Closing the screen frees the remaining sprites, and their share of the budget goes back with
    // them.
    EXPECT_EQ(SpriteMemoryBudget.held, 0u);
}

// What a picture needs is the decoder's own memory, the work buffer and the surface together;
// what is left is the limit less what the pictures hold and what the loads under way take. All
// of it is counted in 64 bits: the edge is exact at sizes above 4 GiB too.
TEST_F(SpriteTest, BudgetEdgeIsExactAtEveryScale) {
    // A 5 x 2 picture on a 32-bit screen: (2 + 1) rows of 16 bytes, 5 x 2 pixels of 4 bytes.
    constexpr uint64_t kWorkAndSurface = 3 * 16 + 5 * 2 * 4;
    struct Case {
        const char* what;
        uint64_t limit;
        uint64_t working;
        int64_t spare;  // what is left beyond what the picture needs
    } const cases[] = {
        {"small, exactly enough", 10000, 100, 0},
        {"small, one byte short", 10000, 100, -1},
        {"above 4 GiB, exactly enough", (uint64_t{5} << 30) + 7, (uint64_t{4} << 30) + 5, 0},
        {"above 4 GiB, one byte short", (uint64_t{5} << 30) + 7, (uint64_t{4} << 30) + 5, -1},
        {"decoder alone over 4 GiB short", (uint64_t{9} << 30), (uint64_t{8} << 30), -1},
        {"plenty", (uint64_t{9} << 30), (uint64_t{4} << 30), uint64_t{4} << 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenFakeScreen(64, 48, 32);
        fakePicture = {};
        fakePicture.working = c.working;
        const uint64_t needed = c.working + kWorkAndSurface;
        // Worked backwards from the wanted remainder. In the first case 10000 - 188 - 0 = 9812 is
        // taken, leaving 188 for a need of 188. A spare of -1 wraps when cast, so the subtraction
        // adds one: 9813 taken and 187 left.
        const uint64_t taken = c.limit - needed - static_cast<uint64_t>(c.spare);
        // What is taken is split between the pictures held and the loads under way.
        SpriteMemoryBudget.limit = c.limit;
        // 9812 splits into 3270 held and 6542 loading. With both parts non-zero, a check that
        // forgot either would let the short cases through.
        SpriteMemoryBudget.held = taken / 3;
        SpriteMemoryBudget.loading = taken - taken / 3;
        SpriteLoadMemory(1, "FAKE", 4, kSpriteModePlain, "5.cng");
        const bool loaded = SpriteTable.Find(1) != nullptr;
        EXPECT_EQ(loaded, c.spare >= 0);
        // The decoder is told the whole remainder, before its own claim, the work buffer and the
        // surface are taken off.
        EXPECT_EQ(fakePicture.allowance, c.limit - taken);
        EXPECT_EQ(SpriteMemoryBudget.loading, taken - taken / 3) << "the load gives back its share";
        // Only the surface stays counted after a load, here 5 * 2 * 4 = 40 bytes. A refused load
        // has to leave the held figure as it was.
        EXPECT_EQ(SpriteMemoryBudget.held, taken / 3 + (loaded ? 5 * 2 * 4 : 0));
        ResetDisplay();
        SpriteMemoryBudget = {};
    }
}

TEST_F(SpriteTest, BudgetComesFromTheEnvironmentInMebibytes) {
    // The number is in MiB, so 512 becomes 512 << 20 bytes. Zero, text and trailing characters
    // fall back to the default with one line of complaint, as does 1073741824. The value one below
    // that is the largest taken.
    struct Case {
        const char* setting;
        uint64_t limit;
        bool told;
    } const cases[] = {
        {nullptr, kSpriteDefaultMemoryBudget, false},
        {"512", uint64_t{512} << 20, false},
        {"0", kSpriteDefaultMemoryBudget, true},
        {"lots", kSpriteDefaultMemoryBudget, true},
        {"12x", kSpriteDefaultMemoryBudget, true},
        {"4096", uint64_t{4} << 30, false},
        {"1073741823", uint64_t{1073741823} << 20, false},
        {"1073741824", kSpriteDefaultMemoryBudget, true},
    };
    for (const Case& c : cases) {
        OpenFakeScreen(64, 48, 32);
        // With the limit back at 0 the next load reads the variable again. Otherwise the limit
        // chosen in an earlier case would stay in force.
        SpriteMemoryBudget = {};
        if (c.setting != nullptr) {
            test_os::SetVariable("SPRITE_PICTURE_MEMORY", c.setting);
        }
        const std::vector<std::string> lines =
            ErrorLines([] { LoadExact(1, bmp::Solid24(2, 2, 1, 2, 3), kSpriteModePlain); });
        // The environment belongs to the whole process, so the variable is removed before the
        // checks; left in place it would also set the budget of later tests.
        test_os::UnsetVariable("SPRITE_PICTURE_MEMORY");
        EXPECT_EQ(SpriteMemoryBudget.limit, c.limit) << (c.setting ? c.setting : "unset");
        EXPECT_EQ(lines.size(), c.told ? 1u : 0u) << (c.setting ? c.setting : "unset");
        ResetDisplay();
    }
}

// ---- Files that exist but cannot be used -------------------------------------------------------

class SpriteFileTest : public SpriteTest {
  protected:
    // Runs after the base set-up, which registers the scripted decoder, and replaces it with the
    // real ones so that files go through libpng and libjpeg.
    void SetUp() override {
        SpriteTest::SetUp();
        RegisterRealDecoders();
    }
};

TEST_F(SpriteFileTest, EachUnusableFileIsNamedOnceWithItsReason) {
    // make puts the file at the given path, and reason is the start of the text expected after the
    // file's name. Comparing only the start leaves room for details such as a library's own words.
    struct Case {
        const char* what;
        void (*make)(const std::string& path);
        const char* reason;  // null: nothing is written
    } const cases[] = {
        {"missing", [](const std::string&) {}, nullptr},
        {"good", [](const std::string& p) { bmp::WriteFile(p, bmp::Solid24(2, 2, 1, 2, 3)); },
         nullptr},
        {"folder", [](const std::string& p) { ASSERT_TRUE(std::filesystem::create_directory(p)); },
         "left out: not a regular file"},
        {"empty", [](const std::string& p) { bmp::WriteFile(p, {}); },
         "left out: not a BMP, PNG or JPEG picture"},
        {"random bytes",
         [](const std::string& p) {
             bmp::WriteFile(p, Bytes{0x12, 0x34, 0x56, 0x78, 0x9A});
         },
         "left out: not a BMP, PNG or JPEG picture"},
        {"run-length BMP",
         [](const std::string& p) {
             Bytes file = bmp::Solid24(2, 2, 1, 2, 3);
             bmp::Put32(file, bmp::kCompression, 1);
             bmp::WriteFile(p, file);
         },
         "left out: a run-length compressed BMP, which the demo does not read: save it "
         "uncompressed, or as a PNG or a JPEG"},
        {"32-bit BMP with bit fields",
         [](const std::string& p) {
             Bytes file = bmp::Solid24(2, 2, 1, 2, 3);
             bmp::Put16(file, bmp::kBitCount, 32);
             bmp::Put32(file, bmp::kCompression, 3);
             bmp::WriteFile(p, file);
         },
         "left out: a BMP with bit fields, which the demo does not read: save it as a 24-bit "
         "BMP, a PNG or a JPEG"},
        {"BMP holding a PNG",
         [](const std::string& p) {
             Bytes file = bmp::Solid24(2, 2, 1, 2, 3);
             bmp::Put32(file, bmp::kCompression, 5);
             bmp::WriteFile(p, file);
         },
         "left out: a BMP of compression 5, which the demo does not read"},
        {"OS/2 BMP",
         [](const std::string& p) {
             Bytes file = bmp::Solid24(2, 2, 1, 2, 3);
             bmp::Put32(file, bmp::kInfoSize, 12);
             bmp::WriteFile(p, file);
         },
         "left out: an OS/2 BMP, which the demo does not read: save it as a Windows BMP, a PNG "
         "or a JPEG"},
        {"top-down BMP",
         [](const std::string& p) {
             Bytes file = bmp::Solid24(2, 2, 1, 2, 3);
             bmp::Put32(file, bmp::kHeight, static_cast<uint32_t>(-2));
             bmp::WriteFile(p, file);
         },
         "left out: a BMP stored top row first, which the demo does not read: save it bottom "
         "row first, or as a PNG or a JPEG"},
        {"2-bit BMP",
         [](const std::string& p) {
             Bytes file = bmp::Solid24(2, 2, 1, 2, 3);
             bmp::Put16(file, bmp::kBitCount, 2);
             bmp::WriteFile(p, file);
         },
         "left out: a BMP of 2 bits a pixel, which the demo does not read"},
        {"BMP cut inside its rows",
         [](const std::string& p) {
             Bytes file = bmp::Solid24(2, 2, 1, 2, 3);
             // A 24-bit row of two pixels uses 6 bytes and is stored in 8, so the byte removed is
             // padding. The file is refused even though no pixel is missing.
             file.pop_back();
             bmp::WriteFile(p, file);
         },
         "left out: damaged picture: a BMP cut short or with a damaged header"},
        {"BMP 20000 tall stored top row first",
         [](const std::string& p) {
             Bytes file = bmp::Solid24(2, 2, 1, 2, 3);
             // Wrong in two ways, stored top row first and too tall. The size is the reason given,
             // since turning the rows over would not make the picture usable.
             bmp::Put32(file, bmp::kHeight, static_cast<uint32_t>(-20000));
             bmp::WriteFile(p, file);
         },
         "left out: picture too large (at most 16384 pixels a side can be shown)"},
        {"PNG claiming 16384 x 16384",
         [](const std::string& p) { bmp::WriteFile(p, SolidPng(1, 1, 9, 9, 9, 16384, 16384)); },
         "left out: damaged picture: it claims more pixels than its"},
        {"BMP 16384 wide",
         [](const std::string& p) { bmp::WriteFile(p, bmp::Solid24(16384, 1, 1, 2, 3)); }, nullptr},
        {"BMP 16385 wide",
         [](const std::string& p) { bmp::WriteFile(p, bmp::Solid24(16385, 1, 1, 2, 3)); },
         "left out: picture too large (at most 16384 pixels a side can be shown)"},
        {"BMP 65535 wide",
         [](const std::string& p) { bmp::WriteFile(p, bmp::Solid24(65535, 1, 1, 2, 3)); },
         "left out: picture too large (at most 16384 pixels a side can be shown)"},
        {"BMP 16385 tall",
         [](const std::string& p) { bmp::WriteFile(p, bmp::Solid24(1, 16385, 1, 2, 3)); },
         "left out: picture too large (at most 16384 pixels a side can be shown)"},
        {"BMP claiming 20000 wide",
         [](const std::string& p) {
             Bytes file = bmp::Solid24(2, 2, 1, 2, 3);
             // The file holds data for two pixels only, so it is also too short for its claim. The
             // message shows that the size limit is tested before the row data.
             bmp::Put32(file, bmp::kWidth, 20000);
             bmp::WriteFile(p, file);
         },
         "left out: picture too large (at most 16384 pixels a side can be shown)"},
        {"JPEG of more scans than any real one",
         [](const std::string& p) { bmp::WriteFile(p, ScanBomb(400)); },
         "left out: damaged picture: more than 100 scans, where a real picture has about 10"},
        {"PNG claiming 20000 wide",
         [](const std::string& p) { bmp::WriteFile(p, SolidPng(1, 1, 9, 9, 9, 20000, 1)); },
         "left out: picture too large (at most 16384 pixels a side can be shown)"},
        {"PNG with a broken header",
         [](const std::string& p) {
             Bytes file = SolidPng(2, 2, 9, 9, 9);
             file[29] ^= 0xFF;  // the header's checksum
             bmp::WriteFile(p, file);
         },
         "left out: damaged picture"},
        {"larger than any picture file",
         [](const std::string& p) { std::filesystem::resize_file(p, 3ull << 30); },
         "left out: too large (3072 MiB; a picture file may have at most 1025 MiB)"},
    };
    const bmp::TemporaryFolder folder;
    int n = 0;
    for (const Case& c : cases) {
        OpenFakeScreen(64, 48, 32);
        // A new name per case keeps one case from finding the file or folder left by the one
        // before.
        const std::string path = folder.File(std::to_string(n++) + ".cng");
        // resize_file needs an existing file, so an empty one is made first. Growing it to 3 GiB
        // spares the test from writing that many bytes.
        if (std::string(c.what) == "larger than any picture file") {
            bmp::WriteFile(path, {});
        }
        c.make(path);
        const std::vector<std::string> lines =
            ErrorLines([&] { SpriteLoad(1, path.c_str(), kSpriteModeTexture); });
        if (c.reason == nullptr) {
            // A missing file is passed over in silence, like a good one; a file that exists but
            // cannot be used is always explained.
            EXPECT_THAT(lines, IsEmpty()) << c.what;
        } else {
            ASSERT_FALSE(lines.empty()) << c.what;
            // rfind with position 0 can match only at the start of the line, so this asks whether
            // the line begins with the expected text.
            EXPECT_EQ(lines[0].rfind("sprite: " + path + ": " + c.reason, 0), 0u)
                << c.what << ": " << lines[0];
            // Further lines are allowed only from libpng. A second line beginning with "sprite:"
            // would mean that the file was named twice.
            for (size_t i = 1; i < lines.size(); ++i) {
                EXPECT_EQ(lines[i].rfind("libpng ", 0), 0u) << c.what << ": " << lines[i];
            }
        }
        ResetDisplay();
    }
}

// A picture file may have kSpriteLargestFile bytes and not one more, whatever its size's low
// 32 bits say; a file within the cap is then held to the budget before it is read.
TEST_F(SpriteFileTest, FileSizeCapIsExactAndReadsAllSixtyFourBits) {
    constexpr uint64_t kFourGiB = uint64_t{1} << 32;
    // Sizes are shown in MiB rounded up, so one byte over the 1025 MiB cap reads as 1026. Cut to
    // 32 bits, 4 GiB + 100 would look like 100 bytes and the last size like exactly the cap, and
    // both would wrongly pass.
    struct Case {
        uint64_t size;
        const char* reason;
    } const cases[] = {
        {kSpriteLargestFile, "left out: over the picture memory budget (it needs 1025 MiB"},
        {kSpriteLargestFile + 1, "left out: too large (1026 MiB;"},
        {kFourGiB - 1, "left out: too large (4096 MiB;"},
        {kFourGiB, "left out: too large (4096 MiB;"},
        {kFourGiB + 100, "left out: too large (4097 MiB;"},
        {kFourGiB + kSpriteLargestFile, "left out: too large (5121 MiB;"},
    };
    const bmp::TemporaryFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        OpenFakeScreen(64, 48, 32);
        // A budget of 1 MiB makes the file of exactly the cap fail at the next check, before its
        // 1025 MiB are read. The different message shows that the size cap itself let it through.
        SpriteMemoryBudget.limit = uint64_t{1} << 20;
        const std::string path = folder.File("ti.cng");
        bmp::WriteFile(path, {});
        std::filesystem::resize_file(path, c.size);
        const std::vector<std::string> lines =
            ErrorLines([&] { EXPECT_EQ(SpriteLoad(1, path.c_str(), kSpriteModePlain), 0u); });
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].rfind("sprite: " + path + ": " + c.reason, 0), 0u) << lines[0];
        ResetDisplay();
        SpriteMemoryBudget = {};
    }
}

TEST_F(SpriteFileTest, OverBudgetFileIsNamedAndTheOldSpriteStays) {
    const bmp::TemporaryFolder folder;
    const std::string path = folder.File("ti.cng");
    bmp::WriteFile(path, bmp::Solid24(40, 40, 1, 2, 3));
    OpenFakeScreen(64, 48, 32);
    ASSERT_NE(LoadExact(1, bmp::Solid24(2, 2, 1, 2, 3), kSpriteModePlain), 0u);
    // Lowered only after the first sprite is in place. The file has 54 header bytes and 40 rows of
    // 120, 4854 in all, so it is over the limit of 1000 by its own size.
    SpriteMemoryBudget.limit = 1000;
    const std::vector<std::string> lines =
        ErrorLines([&] { EXPECT_EQ(SpriteLoad(1, path.c_str(), kSpriteModePlain), 0u); });
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("sprite: " + path + ": left out: over the picture memory budget", 0),
              0u)
        << lines[0];
    // The file is refused before it is read, like a file that cannot be read at all.
    EXPECT_NE(SpriteTable.Find(1), nullptr);
}

// ---- Damaged pictures --------------------------------------------------------------------------

TEST_F(SpriteFileTest, RowsAfterTheDamageAreBlackAndTheFileIsNamedBeforeTheLibrary) {
    constexpr uint32_t kSide = 8;
    // White rows differ from both the black expected after the damage and the old buffer contents
    // planted below.
    const Bytes whole = SolidPng(kSide, kSide, 0xFF, 0xFF, 0xFF);
    // Cut through the image data, about half way: the top rows decode, the rest never arrive.
    const Bytes cut(whole.begin(), whole.begin() + 33 + 5 * (12 + 3 * kSide + 1));
    const bmp::TemporaryFolder folder;
    const std::string path = folder.File("5.cng");
    // The cut keeps the 33 leading bytes and five whole chunks of 37, which carry 125 packed
    // bytes. Less the zlib framing, that gives four full rows of 25 bytes and part of a fifth.
    bmp::WriteFile(path, cut);

    fake::FakeWorld& world = OpenFakeScreen(64, 48, 32);
    // Leave old contents where the work buffer will be taken from.
    const size_t workBytes = (kSide + 1) * (3 * kSide);
    // The block is as large as the work buffer, 9 rows of 24 bytes or 216, so the heap is likely
    // to hand the same memory out again. If the loader did not clear it, the undecoded rows would
    // show 0xABABAB instead of black.
    void* old = GlobalAlloc(GMEM_FIXED, workBytes);
    std::memset(old, 0xAB, workBytes);
    GlobalFree(old);

    // A cut picture still counts as loaded, so the result is not zero. A failed ASSERT_NE leaves
    // only the lambda, and the checks below still run.
    const std::vector<std::string> lines =
        ErrorLines([&] { ASSERT_NE(SpriteLoad(1, path.c_str(), kSpriteModePlain), 0u); });
    fake::FakeSurface* surface = world.Surface("surface1");
    EXPECT_EQ(surface->Pixel(0, 0) & 0xFFFFFF, 0xFFFFFFu);
    for (uint32_t y = 0; y < kSide; ++y) {
        for (uint32_t x = 0; x < kSide; ++x) {
            const uint32_t pixel = surface->Pixel(static_cast<int>(x), static_cast<int>(y));
            // The exact row where decoding stops is left open, but a pixel has to be either
            // decoded white or cleared black, never leftover memory.
            EXPECT_TRUE((pixel & 0xFFFFFF) == 0xFFFFFF || (pixel & 0xFFFFFF) == 0)
                << x << "," << y << ": " << std::hex << pixel;
        }
    }
    EXPECT_EQ(surface->Pixel(7, 7) & 0xFFFFFF, 0u);
    // The order matters to the reader: the line naming the file comes first, so the libpng line
    // after it can be tied to that file.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "sprite: " + path +
                            ": damaged picture, shown with the part that could not be decoded "
                            "black");
    EXPECT_EQ(lines[1].rfind("libpng error: ", 0), 0u) << lines[1];
}

TEST_F(SpriteFileTest, LibraryWarningsAboutAGoodPictureStillReachTheUser) {
    Bytes file = SolidPng(2, 2, 9, 9, 9);
    // An ancillary chunk with a wrong checksum, just before the end: libpng warns and reads on.
    Bytes chunk;
    PutChunk(chunk, "tIME", {0x07, 0xEA, 1, 2, 3, 4, 5});
    // Spoils the last checksum byte. The data has the seven bytes a tIME chunk calls for, so the
    // checksum is the one thing libpng can complain about.
    chunk.back() ^= 0xFF;
    file.insert(file.end() - 12, chunk.begin(), chunk.end());
    // Placed before the image data instead, so the probe reads it.
    Bytes early = SolidPng(2, 2, 9, 9, 9);
    // Offset 33 lies just after the header chunk, so the reader meets the bad chunk before it
    // reaches the first image data.
    early.insert(early.begin() + 33, chunk.begin(), chunk.end());
    const bmp::TemporaryFolder folder;
    const std::string path = folder.File("ti.cng");
    bmp::WriteFile(path, early);
    OpenFakeScreen(64, 48, 32);
    const std::vector<std::string> lines =
        ErrorLines([&] { EXPECT_NE(SpriteLoad(1, path.c_str(), kSpriteModePlain), 0u); });
    // The single line is libpng's own warning. A "sprite:" line beside it would call a picture
    // damaged that was decoded in full.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("libpng warning: tIME", 0), 0u) << lines[0];
}

}  // namespace
