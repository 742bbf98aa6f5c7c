#include "display/sprite.h"

#include <algorithm>
#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "display/bmp_fixture.h"
#include "display/display_fixture.h"
#include "display/screen.h"
#include "imaging/image_decoder.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kDescriptionSize = std::to_string(sizeof(DDSURFACEDESC2));

std::string CreateSurfaceCall(DWORD caps, int width, int height) {
    return "DirectDraw.CreateSurface(flags=0x7,caps=" + fake::Hex(caps) +
           ",width=" + std::to_string(width) + ",height=" + std::to_string(height) +
           ",backBuffers=0,size=" + kDescriptionSize + ")";
}

// Loads from a heap block of exactly the file's size, so that any read past the end of the file
// is caught by the address sanitizer.
uintptr_t LoadExact(ObjectId number, const Bytes& file, int32_t mode, const char* name = "x") {
    auto exact = std::make_unique<uint8_t[]>(file.size());
    std::copy(file.begin(), file.end(), exact.get());
    return SpriteLoadMemory(number, exact.get(), file.size(), mode, name);
}

// A 24-bit picture whose pixel (x, y), counted from the top, is blue x, green y, red 0x77.
Bytes Gradient24(int width, int height) {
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

// ---- A decoder that accepts files beginning with "FAKE" ----------------------------------------

struct FakePicture {
    uint32_t width = 5;
    uint32_t height = 2;
    int32_t rowStep = 0;
    int probes = 0;
    int decodes = 0;
    int releases = 0;
};
FakePicture fakePicture;

int32_t FakeProbe(FILE*, const uint8_t* memory, size_t length, const char*) {
    const bool accepted = memory != nullptr && length >= 4 && std::memcmp(memory, "FAKE", 4) == 0;
    fakePicture.probes += accepted;
    return accepted;
}

// Row r, top row first, pixel x: blue x, green r, red 0x55.
int32_t FakeDecode(uint8_t* pixels, int32_t rowStep, uint32_t) {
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

void FakeRelease() {
    fakePicture.releases++;
}

uint32_t FakeWidth() {
    return fakePicture.width;
}
uint32_t FakeHeight() {
    return fakePicture.height;
}

const ImageDecoder kFakeDecoder = {FakeProbe, FakeDecode, FakeWidth, FakeHeight, FakeRelease};

class SpriteTest : public DisplayTest {
  protected:
    void SetUp() override {
        DisplayTest::SetUp();
        ImageDecoderRegistryInit();
        ImageDecoderRegister(&kFakeDecoder);
        fakePicture = {};
    }
    void TearDown() override {
        DisplayTest::TearDown();
        ImageDecoderRegistryInit();
    }
};

// ---- Loading -----------------------------------------------------------------------------------

TEST_F(SpriteTest, LoadCreatesTheSurfaceOfItsModeAndImportsThePicture) {
    struct Case {
        int32_t mode;
        DWORD caps;
    } const cases[] = {{0, 0x40}, {1, 0x840}, {4, 0x1000}, {3, 0x40}};
    for (const Case& c : cases) {
        fake::FakeWorld& world = OpenFakeScreen(320, 200, 32);
        const uintptr_t result = LoadExact(2, Gradient24(3, 2), c.mode, "pic.cng");
        ASSERT_NE(result, 0u) << c.mode;
        EXPECT_THAT(world.calls,
                    ElementsAre(CreateSurfaceCall(c.caps, 3, 2), "surface1.Lock(0,0x1)",
                                "surface1.Unlock(0)", "surface1.SetColorKey(0x8,0x0,0x0)"))
            << c.mode;
        const Sprite* sprite = SpriteTable.Find(2);
        ASSERT_NE(sprite, nullptr);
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
        EXPECT_EQ(surface->Pixel(2, 0) & 0xFFFFFF, 0x770002u);
        EXPECT_EQ(surface->Pixel(0, 1) & 0xFFFFFF, 0x770100u);
        ResetDisplay();
    }
}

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
    EXPECT_EQ(reinterpret_cast<uintptr_t>(sprite->surface), block);
    EXPECT_EQ(sprite->depth, kSpriteDepthMemory);
    const auto* bytes = reinterpret_cast<const uint8_t*>(block);
    EXPECT_THAT(Bytes(bytes, bytes + 6), ElementsAre(4, 5, 6, 1, 2, 3));
    SpriteDraw(6, 0, 0);
    SpriteColorKey(6, 0, 0, 0);
    EXPECT_THAT(world.calls, IsEmpty());
    EXPECT_EQ(SpriteFree(6), 1);
    EXPECT_EQ(SpriteTable.Find(6), nullptr);
}

TEST_F(SpriteTest, DecodedPicturesArriveTopRowFirstAtTwentyFourBits) {
    for (int32_t depth : {16, 32}) {
        fake::FakeWorld& world = OpenFakeScreen(64, 48, depth);
        Bytes file = {'F', 'A', 'K', 'E', 0};
        ASSERT_NE(LoadExact(3, file, kSpriteModePlain), 0u) << depth;
        EXPECT_EQ(fakePicture.rowStep, 16);
        const Sprite* sprite = SpriteTable.Find(3);
        ASSERT_NE(sprite, nullptr);
        EXPECT_EQ(sprite->depth, 24);
        fake::FakeSurface* surface = world.Surface("surface1");
        if (depth == 32) {
            EXPECT_EQ(surface->Pixel(4, 0) & 0xFFFFFF, 0x550004u);
            EXPECT_EQ(surface->Pixel(1, 1) & 0xFFFFFF, 0x550101u);
        } else {
            EXPECT_EQ(surface->Pixel(4, 1), ((0x55u >> 3) << 11) + ((1u >> 2) << 5) + (4u >> 3));
        }
        ResetDisplay();
    }
}

TEST_F(SpriteTest, UnknownFormatsFail) {
    fake::FakeWorld& world = OpenFakeScreen(64, 48, 32);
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
    bmp::Put32(damaged, bmp::kCompression, 1);
    EXPECT_EQ(LoadExact(1, damaged, kSpriteModePlain), 0u);
    EXPECT_THAT(world.calls, ElementsAre("surface1.Release()"));
    EXPECT_EQ(SpriteTable.Find(1), nullptr);
}

TEST_F(SpriteTest, FileThatDoesNotOpenKeepsTheOldSprite) {
    fake::FakeWorld& world = OpenFakeScreen(64, 48, 32);
    const bmp::TemporaryFolder folder;
    const std::string path = folder.File("tx.cng");
    bmp::WriteFile(path, bmp::Solid24(2, 2, 1, 2, 3));
    ASSERT_NE(SpriteLoad(1, path.c_str(), kSpriteModePlain), 0u);
    EXPECT_STREQ(SpriteTable.Find(1)->fileName, path.c_str());
    world.ClearCalls();
    EXPECT_EQ(SpriteLoad(1, folder.File("missing.cng").c_str(), kSpriteModePlain), 0u);
    EXPECT_NE(SpriteTable.Find(1), nullptr);
    EXPECT_THAT(world.calls, IsEmpty());
}

TEST_F(SpriteTest, FailedLockLeavesThePresentSprite) {
    fake::FakeWorld& world = OpenFakeScreen(64, 48, 32);
    world.QueueResult("Lock", DDERR_SURFACEBUSY);
    EXPECT_EQ(LoadExact(1, bmp::Solid24(2, 2, 1, 2, 3), kSpriteModePlain, "busy"), 0u);
    const Sprite* sprite = SpriteTable.Find(1);
    ASSERT_NE(sprite, nullptr);
    EXPECT_STREQ(sprite->fileName, "busy");
    EXPECT_THAT(world.CallsStartingWith("surface1.SetColorKey"), IsEmpty());
}

TEST_F(SpriteTest, DynamicSpriteIsAddressedByItsHandle) {
    fake::FakeWorld& world = OpenFakeScreen(64, 48, 32);
    const uintptr_t handle = LoadExact(-1, bmp::Solid24(2, 2, 1, 2, 3), kSpriteModePlain);
    ASSERT_NE(handle, 0u);
    const Sprite* sprite = SpriteTable.Find(static_cast<ObjectId>(handle));
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(sprite), handle);
    world.ClearCalls();
    SpriteDraw(static_cast<ObjectId>(handle), 0, 0);
    EXPECT_THAT(world.calls, ElementsAre("back.BltFast(0,0,surface1,(0,0)-(2,2),0x10)"));
    EXPECT_EQ(SpriteFree(static_cast<ObjectId>(handle)), 1);
    EXPECT_EQ(SpriteTable.Find(static_cast<ObjectId>(handle)), nullptr);
}

// ---- Damaged BMP files -------------------------------------------------------------------------

TEST_F(SpriteTest, RefusesBmpsWhoseHeaderDoesNotFitTheFile) {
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
    for (int32_t screenDepth : {8, 32}) {
        for (const Case& c : cases) {
            fake::FakeWorld& world = OpenFakeScreen(64, 48, screenDepth);
            for (int32_t mode : {kSpriteModePlain, kSpriteModeMemory}) {
                // 4 by 2, 8 bits: a BMP that loads everywhere until damaged.
                Bytes file = bmp::Make(4, 2, 8, {0x000000, 0xFFFFFF}, {{0, 1, 0, 1}, {1, 0, 1, 0}});
                ASSERT_NE(LoadExact(1, file, mode), 0u) << c.what;
                c.damage(file);
                EXPECT_EQ(LoadExact(1, file, mode), 0u)
                    << c.what << " on " << screenDepth << " mode " << mode;
                EXPECT_EQ(SpriteTable.Find(1), nullptr) << c.what;
            }
            EXPECT_EQ(world.CallsStartingWith("DirectDraw.CreateSurface").size(), 1u) << c.what;
            ResetDisplay();
        }
    }
}

TEST_F(SpriteTest, BmpWithoutColourTableLoadsBlack) {
    fake::FakeWorld& world = OpenFakeScreen(64, 48, 32);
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
    SpriteColorKey(5, 1, 2, 3);  // absent
    EXPECT_THAT(world.calls, ElementsAre("surface1.SetColorKey(0x8,0x0,0x0)"));

    SpriteColorKey(-1, 255, 0, 0);
    EXPECT_EQ(ScreenState.defaultColorKey.dwColorSpaceLowValue, 0xFF0000u);
    EXPECT_EQ(ScreenState.defaultColorKey.dwColorSpaceHighValue, 0xFF0000u);
    world.ClearCalls();
    ASSERT_NE(LoadExact(5, bmp::Solid24(2, 2, 1, 2, 3), kSpriteModePlain), 0u);
    EXPECT_EQ(world.CallsStartingWith("surface2.SetColorKey")[0],
              "surface2.SetColorKey(0x8,0xFF0000,0xFF0000)");
}

// ---- Drawing
// -------------------------------------------------------------------------------------

TEST_F(SpriteTest, DrawClipsToTheScreen) {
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
    ScreenClear(255, 255, 255);
    SpriteDraw(1, -30, 580);
    EXPECT_EQ(back->Pixel(0, 580) & 0xFFFFFF, 0x77001Eu);
    EXPECT_EQ(back->Pixel(69, 599) & 0xFFFFFF, 0x771363u);
    EXPECT_EQ(back->Pixel(70, 599) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(back->Pixel(0, 579) & 0xFFFFFF, 0xFFFFFFu);
}

TEST_F(SpriteTest, DrawDoesNothingWhileInactive) {
    fake::FakeWorld& world = OpenFakeScreen(800, 600, 32);
    ASSERT_NE(LoadExact(1, Gradient24(10, 10), kSpriteModePlain), 0u);
    world.ClearCalls();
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
    ASSERT_NE(LoadExact(4, Gradient24(4, 4), kSpriteModePlain, ""), 0u);
    world.ClearCalls();

    world.QueueResult("BltFast", DDERR_SURFACELOST);
    EXPECT_EQ(SpriteDraw(3, 0, 0), DDERR_SURFACELOST);
    EXPECT_THAT(world.calls,
                ElementsAre("back.BltFast(0,0,surface1,(0,0)-(4,4),0x10)", "surface1.Release()",
                            CreateSurfaceCall(0x1000, 4, 4), "surface3.Lock(0,0x1)",
                            "surface3.Unlock(0)", "surface3.SetColorKey(0x8,0x0,0x0)"));
    EXPECT_STREQ(SpriteTable.Find(3)->fileName, path.c_str());

    // A sprite with no file behind it keeps its surface.
    world.ClearCalls();
    world.QueueResult("BltFast", DDERR_SURFACELOST);
    SpriteDraw(4, 0, 0);
    EXPECT_THAT(world.calls, ElementsAre("back.BltFast(0,0,surface2,(0,0)-(4,4),0x10)"));
    EXPECT_NE(SpriteTable.Find(4), nullptr);
    EXPECT_EQ(world.misuse, 0);
}

}  // namespace
