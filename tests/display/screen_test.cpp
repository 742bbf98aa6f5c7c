/*
 * Tests colour packing, frame timing, opening, flipping, recovery and shutdown of the full screen
 * against a fake DirectDraw that records its calls as text. A test opens a screen through
 * OpenFakeScreen, or installs the fake and calls ScreenInit and ScreenOpen itself, then compares
 * the recorded calls with an exact list, so that an added, dropped or reordered call fails.
 * ScreenState, SpriteTable and MultimediaBase are globals shared by the tests, so loops that
 * reopen the screen call ResetDisplay at the end of a turn. The misuse and reference counts of the
 * fake show ownership mistakes that a call list would miss.
 */
#include "display/screen.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "display/bmp_fixture.h"
#include "display/display_fixture.h"
#include "display/multimedia_base.h"
#include "display/sprite.h"
#include "platform/win32/modules.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// The first two fields go into ScreenState before the call, because ScreenColor reads the depth
// and pixel format from there and takes only the three parts as arguments.
struct ColorCase {
    int32_t depth;
    int32_t pixelFormat;
    int32_t red, green, blue;
    DWORD expected;
};

// In the 5-6-5 row of tens, red and blue lose three bits and green two: 10 >> 3 is 1 and 10 >> 2
// is 2, which gives 1 + 2 * 32 + 1 * 2048 = 2113. In the last row green 256 is shifted left by
// eight and so lands in the lowest bit of red.
TEST(ScreenColorTest, PacksByDepthAndPixelFormat) {
    const ColorCase cases[] = {
        {16, kPixel565, 255, 255, 255, 0xFFFF},
        // Only a depth of 15 packs 5-5-5, whatever the pixel format says.
        {16, kPixel555, 255, 255, 255, 0xFFFF},
        {15, 0, 255, 255, 255, 0x7FFF},
        {24, kPixel24BlueLow, 255, 255, 255, 0xFFFFFF},
        {32, kPixel32BlueLow, 255, 255, 255, 0xFFFFFF},
        {8, kPixelPalette8, 255, 255, 255, 0},
        {32, kPixel32BlueLow, 255, 0, 0, 0xFF0000},
        {32, kPixel32RedLow, 255, 0, 0, 0x0000FF},
        {24, kPixel24RedLow, 0x30, 0x20, 0x10, 0x102030},
        {24, kPixel24BlueLow, 0x30, 0x20, 0x10, 0x302010},
        {16, kPixel565, 10, 10, 10, 1 + 2 * 32 + 1 * 2048},
        // The parts are added, not masked.
        {32, kPixel32BlueLow, 0, 256, 0, 0x010000},
    };
    for (const ColorCase& c : cases) {
        ScreenState.depth = c.depth;
        ScreenState.pixelFormat = c.pixelFormat;
        EXPECT_EQ(ScreenColor(c.red, c.green, c.blue), c.expected)
            << "depth " << c.depth << " format " << c.pixelFormat << " colour " << c.red << ","
            << c.green << "," << c.blue;
    }
    // This test has no fixture to clean up after it, so it must put the global state back itself,
    // or the last depth and format would stay set for the tests that follow.
    ScreenState = {};
}

// The result is the counter frequency divided by limit + 1 and cut to a whole number: 3579545 /
// 101 is 35441.03 and gives 35441, 10000000 / 101 is 99009.9 and gives 99009. A limit of 0 divides
// by one and returns the frequency itself.
TEST(ScreenFrameTicksTest, DividesByOneMoreThanTheLimit) {
    EXPECT_EQ(ScreenFrameTicks(3579545, 100), 35441);
    EXPECT_EQ(ScreenFrameTicks(10000000, 100), 99009);
    EXPECT_EQ(ScreenFrameTicks(10000000, 0), 10000000);
    // No divisor: a zero period rather than a trap.
    EXPECT_EQ(ScreenFrameTicks(10000000, -1), 0);
    // The limit plus one no longer fits 32 signed bits. The divisor is larger in size than the
    // frequency either way, so the quotient is cut to zero.
    EXPECT_EQ(ScreenFrameTicks(10000000, INT32_MAX), 0);
}

class ScreenTest : public DisplayTest {};

// The code is chosen from the depth first. The 5-5-5 flag is set only in a 16-bit row, and the
// red-low flag only in 24-bit and 32-bit rows, where it separates two codes of the same depth.
TEST_F(ScreenTest, PixelFormatCodeFollowsDepthAndMasks) {
    struct Case {
        int32_t depth;
        bool rgb555;
        bool redLow;
        int32_t code;
    } const cases[] = {
        {8, false, false, kPixelPalette8},   {16, true, false, kPixel555},
        {16, false, false, kPixel565},       {24, false, true, kPixel24RedLow},
        {24, false, false, kPixel24BlueLow}, {32, false, true, kPixel32RedLow},
        {32, false, false, kPixel32BlueLow},
    };
    for (const Case& c : cases) {
        // The set-up lambda captures nothing, so it can only read a variable with static storage.
        // The case is copied here before the screen opens, since the fake must have its masks by
        // then.
        static Case current;
        current = c;
        OpenFakeScreen(64, 48, c.depth, [](fake::FakeWorld& world) {
            world.rgb555 = current.rgb555;
            world.redLow = current.redLow;
        });
        EXPECT_EQ(ScreenState.pixelFormat, c.code) << "depth " << c.depth;
        ResetDisplay();
    }
}

// Pins the whole opening sequence. ElementsAre accepts neither extra calls nor another order, so a
// change to ScreenOpen that talks to DirectDraw differently must also change this list.
TEST_F(ScreenTest, OpenMakesTheFullScreenInOrder) {
    fake::FakeWorld& world = fake::InstallFakeDirectDraw();
    world.monitorFrequency = 75;
    ASSERT_TRUE(ScreenInit());
    EXPECT_THAT(world.calls, ElementsAre("DDRAW.DirectDrawCreateEx(0,IID_IDirectDraw7,0)"));
    // Drops the creation call recorded by ScreenInit, so that the next list begins with the first
    // call of ScreenOpen.
    world.ClearCalls();

    ASSERT_EQ(ScreenOpen(800, 600, 32, "Sprite"), 1);
    // The structure holds a pointer, so its size depends on the pointer width of the build; the
    // expected text is put together from sizeof instead of a fixed number.
    const std::string size = std::to_string(sizeof(DDSURFACEDESC2));
    EXPECT_THAT(
        world.calls,
        ElementsAre("DirectDraw.SetCooperativeLevel(window,0x11)",
                    "DirectDraw.SetDisplayMode(800,600,32,0,0x0)",
                    "DirectDraw.CreateSurface(flags=0x21,caps=0x2218,width=0,height=0,"
                    "backBuffers=1,size=" +
                        size + ")",
                    "primary.GetAttachedSurface(0x2004)", "back.GetDC()", "back.ReleaseDC(dc)",
                    "primary.GetDC()", "primary.ReleaseDC(dc)", "DirectDraw.GetMonitorFrequency()",
                    "primary.Lock(0,0x1)", "primary.Unlock(0)"));
    EXPECT_EQ(ScreenState.width, 800);
    EXPECT_EQ(ScreenState.height, 600);
    EXPECT_EQ(ScreenState.depth, 32);
    EXPECT_EQ(ScreenState.monitorFrequency, 75u);
    EXPECT_EQ(ScreenState.active, 1);
    // After opening, drawing goes to the back buffer and reaches the visible surface only through
    // a flip.
    EXPECT_EQ(ScreenState.currentTarget, ScreenState.backBuffer);
    EXPECT_EQ(fake::FakeWorld::Of(ScreenState.primary), world.Surface("primary"));
    EXPECT_EQ(fake::FakeWorld::Of(ScreenState.backBuffer), world.Surface("back"));
    EXPECT_TRUE(IsWindowVisible(MultimediaWindow));
    EXPECT_FALSE(IsWindowEnabled(MultimediaWindow));
    // The blackout paints both surfaces black through their device contexts.
    for (const char* name : {"primary", "back"}) {
        // The two opposite corners, (0, 0) and (799, 599), show that the black fill reaches across
        // the full 800 by 600 area of the surface.
        fake::FakeSurface* surface = world.Surface(name);
        EXPECT_EQ(surface->Pixel(0, 0), 0u) << name;
        EXPECT_EQ(surface->Pixel(799, 599), 0u) << name;
    }
}

TEST_F(ScreenTest, OpenCutsItsNumbersToSixteenBits) {
    fake::FakeWorld& world = fake::InstallFakeDirectDraw();
    ASSERT_TRUE(ScreenInit());
    world.ClearCalls();
    // Both numbers exceed 16 bits by exactly 65536: 66336 keeps its low word 800 and 65568 keeps
    // 32. The mode call and ScreenState must agree on the cut values.
    ASSERT_EQ(ScreenOpen(65536 + 800, 600, 65536 + 32, "Sprite"), 1);
    EXPECT_EQ(world.CallsStartingWith("DirectDraw.SetDisplayMode")[0],
              "DirectDraw.SetDisplayMode(800,600,32,0,0x0)");
    EXPECT_EQ(ScreenState.width, 800);
}

// Breaks the opening at one step per turn, from the first call to the last that can leave a
// surface behind. Whatever had been made before the failure must be released, and ScreenOpen
// returns 0.
TEST_F(ScreenTest, FailedOpenClosesEverything) {
    for (const char* failing :
         {"SetCooperativeLevel", "SetDisplayMode", "CreateSurface", "GetAttachedSurface"}) {
        fake::FakeWorld& world = fake::InstallFakeDirectDraw();
        ASSERT_TRUE(ScreenInit());
        // A memory sprite needs no surface: it shows that the failure frees every sprite.
        std::vector<uint8_t> picture = bmp::Make(4, 1, 8, {0}, {{1, 2, 3, 4}});
        ASSERT_NE(SpriteLoadMemory(7, picture.data(), picture.size(), kSpriteModeMemory, "m"), 0u);
        // Queued after ScreenInit has succeeded, so the error meets the call made by ScreenOpen.
        world.QueueResult(failing, DDERR_GENERIC);
        world.ClearCalls();

        EXPECT_EQ(ScreenOpen(800, 600, 32, "Sprite"), 0) << failing;
        EXPECT_EQ(SpriteTable.Find(7), nullptr) << failing;
        // The return to the normal level is expected exactly once, even in the turn where taking
        // the exclusive level was itself the step that failed.
        EXPECT_EQ(world.Count("DirectDraw.SetCooperativeLevel(0,0x8)"), 1u) << failing;
        EXPECT_EQ(ScreenState.primary, nullptr);
        EXPECT_EQ(ScreenState.backBuffer, nullptr);
        EXPECT_FALSE(IsWindowVisible(MultimediaWindow));
        // When GetAttachedSurface fails the primary surface already exists, so null pointers in
        // ScreenState are not enough: the counts prove that it was released and not merely
        // forgotten.
        for (const auto& surface : world.surfaces) {
            EXPECT_EQ(surface->references, 0) << failing << " " << surface->name;
        }
        EXPECT_EQ(world.misuse, 0) << failing;
        ResetDisplay();
    }
}

// A clear is one fill of the back buffer with the packed colour. The primary surface stays black,
// as the last line checks, until something flips.
TEST_F(ScreenTest, ClearFillsTheBackBufferWithoutWaiting) {
    fake::FakeWorld& world = OpenFakeScreen(320, 200, 32);
    EXPECT_EQ(ScreenClear(255, 255, 255), DD_OK);
    EXPECT_THAT(world.calls, ElementsAre("back.Blt(0,0,0,0x400,0xFFFFFF)"));
    EXPECT_EQ(world.Surface("back")->Pixel(319, 199), 0xFFFFFFu);
    EXPECT_EQ(world.Surface("primary")->Pixel(0, 0), 0u);
}

// ScreenFlipMode flips at once with the given mode, so three calls give three flips. Mode 0 passes
// 0x9; mode 3 passes the same 0x1 as a plain ScreenFlip.
TEST_F(ScreenTest, FlipWaitsForTheVerticalBlankByMode) {
    fake::FakeWorld& world = OpenFakeScreen(320, 200, 32);
    ScreenFlip();
    ScreenFlipMode(0);
    ScreenFlipMode(3);
    EXPECT_THAT(world.calls,
                ElementsAre("primary.Flip(0,0x1)", "primary.Flip(0,0x9)", "primary.Flip(0,0x1)"));
}

// The counter wait needs two conditions together: a frame limit, and a monitor frequency that
// differs from the requested rate. At 60 against 100 with a limit of 1000 it waits; at 60 against
// 60 the vertical blank already sets the pace.
TEST_F(ScreenTest, FlipWaitsOnTheCounterOnlyOffTheRequestedRate) {
    struct Case {
        DWORD monitor;
        int32_t refresh;
        int32_t frameRate;
        bool waits;
    } const cases[] = {
        {100, 100, 1000, false},
        {60, 100, 1000, true},
        {60, 60, 1000, false},
        // No limit, no wait.
        {60, 100, 0, false},
    };
    for (const Case& c : cases) {
        // Static for the sake of the lambda without captures below, and assigned before
        // OpenFakeScreen because the frequency is read while the screen opens.
        static DWORD monitor;
        monitor = c.monitor;
        OpenFakeScreen(320, 200, 32,
                       [](fake::FakeWorld& world) { world.monitorFrequency = monitor; });
        ScreenRefreshRate(c.refresh);
        if (c.frameRate != 0) {
            ASSERT_TRUE(ScreenFrameRate(c.frameRate));
        }
        // The check after the flip takes any value other than zero as a sign of a wait, so the
        // counter has to start at zero.
        ASSERT_EQ(ScreenState.lastCounter, 0);
        ScreenFlip();
        // A wait ends by recording the counter it stopped at.
        EXPECT_EQ(ScreenState.lastCounter != 0, c.waits)
            << "monitor " << c.monitor << " refresh " << c.refresh;
        ResetDisplay();
    }
}

// Runs on the real performance counter with no screen open. With a limit of 1000 a period is about
// a millisecond; a counter of 10000000 ticks a second would give 10000000 / 1001 = 9990 ticks.
TEST_F(ScreenTest, FrameWaitLastsAWholePeriodFromTheLastWait) {
    ASSERT_TRUE(ScreenFrameRate(1000));
    LARGE_INTEGER frequency;
    ASSERT_TRUE(QueryPerformanceFrequency(&frequency));
    EXPECT_EQ(ScreenState.frameTicks, static_cast<int32_t>(frequency.QuadPart / 1001));

    // The first wait measures from its own first reading, the next from where the first ended.
    for (int wait = 0; wait < 2; ++wait) {
        LARGE_INTEGER before;
        QueryPerformanceCounter(&before);
        const uint32_t start =
            wait == 0 ? before.u.LowPart : static_cast<uint32_t>(ScreenState.lastCounter);
        ScreenFrameWait();
        LARGE_INTEGER after;
        QueryPerformanceCounter(&after);
        const uint32_t end = static_cast<uint32_t>(ScreenState.lastCounter);
        // Only low words are kept, so the difference is taken unsigned: it stays right when the
        // low word wraps between two readings. The comparison is strict, because the wait ends
        // only once more than a full period has passed.
        EXPECT_GT(end - start, static_cast<uint32_t>(ScreenState.frameTicks)) << "wait " << wait;
        // The wait keeps the low word of the reading it stopped at.
        EXPECT_LE(end - before.u.LowPart, after.u.LowPart - before.u.LowPart) << "wait " << wait;
    }
}

// ScreenFlip handles the window's posted messages before it looks at the active flag. The flip
// that meets the deactivation is therefore already dropped, and the one that meets the activation
// already shows.
TEST_F(ScreenTest, InactiveScreenDispatchesButDoesNotFlip) {
    fake::FakeWorld& world = OpenFakeScreen(320, 200, 32);
    ASSERT_TRUE(PostMessageA(MultimediaWindow, WM_ACTIVATE, WA_INACTIVE, 0));
    ScreenFlip();
    EXPECT_EQ(ScreenState.active, 0);
    EXPECT_THAT(world.CallsStartingWith("primary.Flip"), IsEmpty());

    ASSERT_TRUE(PostMessageA(MultimediaWindow, WM_ACTIVATE, WA_ACTIVE, 0));
    ScreenFlip();
    EXPECT_EQ(ScreenState.active, 1);
    EXPECT_THAT(world.CallsStartingWith("primary.Flip"), ElementsAre("primary.Flip(0,0x1)"));
}

// Surfaces are named in order of creation: surface1 is sprite 1, surface2 is sprite 3, and
// surface3 is the replacement for sprite 1. The texture is neither asked about nor released, and
// the memory sprite has no surface to lose.
TEST_F(ScreenTest, LostDisplayRestoresTheModeAndReloadsPlainSpritesOnly) {
    const bmp::TemporaryFolder folder;
    const std::string plainFile = folder.File("ti.cng");
    const std::string textureFile = folder.File("0.cng");
    bmp::WriteFile(plainFile, bmp::Solid24(4, 2, 0x11, 0x22, 0x33));
    bmp::WriteFile(textureFile, bmp::Solid24(2, 2, 0x44, 0x55, 0x66));

    fake::FakeWorld& world = OpenFakeScreen(320, 200, 32);
    // Set after the screen was opened, so the restored mode carries 100 where the first mode call
    // carried 0. This shows that recovery uses the present setting.
    ScreenRefreshRate(100);
    ASSERT_NE(SpriteLoad(1, plainFile.c_str(), kSpriteModePlain), 0u);
    ASSERT_NE(SpriteLoad(3, textureFile.c_str(), kSpriteModeTexture), 0u);
    std::vector<uint8_t> memory = bmp::Make(4, 1, 8, {0}, {{1, 2, 3, 4}});
    ASSERT_NE(SpriteLoadMemory(4, memory.data(), memory.size(), kSpriteModeMemory, "m"), 0u);
    void* const texture = SpriteTable.Find(3)->surface;
    void* const plain = SpriteTable.Find(1)->surface;

    world.LoseSurfaces();
    world.ClearCalls();
    ScreenFlip();

    const std::string size = std::to_string(sizeof(DDSURFACEDESC2));
    EXPECT_THAT(world.calls,
                ElementsAre("primary.Flip(0,0x1)", "surface1.IsLost()",
                            "DirectDraw.SetDisplayMode(320,200,32,100,0x0)",
                            "DirectDraw.RestoreAllSurfaces()", "surface1.Release()",
                            "DirectDraw.CreateSurface(flags=0x7,caps=0x40,width=4,height=2,"
                            "backBuffers=0,size=" +
                                size + ")",
                            "surface3.Lock(0,0x1)", "surface3.Unlock(0)",
                            "surface3.SetColorKey(0x8,0x0,0x0)"));
    EXPECT_TRUE(IsWindowVisible(MultimediaWindow));
    const Sprite* reloaded = SpriteTable.Find(1);
    ASSERT_NE(reloaded, nullptr);
    EXPECT_NE(reloaded->surface, plain);
    EXPECT_STREQ(reloaded->fileName, plainFile.c_str());
    // The fixture was given 0x11, 0x22, 0x33 as blue, green, red; with blue in the low byte the
    // pixel reads 0x332211. The far corner (3, 1) shows that the rows were copied to their end.
    EXPECT_EQ(world.Surface("surface3")->Pixel(3, 1) & 0xFFFFFF, 0x332211u);
    EXPECT_EQ(SpriteTable.Find(3)->surface, texture);
    EXPECT_EQ(world.misuse, 0);
}

TEST_F(ScreenTest, SpriteAlreadyReloadedSinceTheLossIsNotDecodedAgain) {
    const bmp::TemporaryFolder folder;
    const std::string first = folder.File("ti.cng");
    const std::string second = folder.File("tx.cng");
    bmp::WriteFile(first, bmp::Solid24(4, 2, 0x11, 0x22, 0x33));
    bmp::WriteFile(second, bmp::Solid24(2, 2, 0x44, 0x55, 0x66));
    fake::FakeWorld& world = OpenFakeScreen(320, 200, 32);
    ASSERT_NE(SpriteLoad(1, first.c_str(), kSpriteModePlain), 0u);
    ASSERT_NE(SpriteLoad(2, second.c_str(), kSpriteModePlain), 0u);

    // The frame in which the display is lost: sprite 1's copy reports it and reloads it.
    world.LoseSurfaces();
    // This draw releases surface1 and loads sprite 1 into surface3. The flip must then ask each
    // surface whether it is lost instead of reloading whatever was plain, or the same file would
    // be decoded twice.
    SpriteDraw(1, 0, 0);
    void* const reloaded = SpriteTable.Find(1)->surface;
    world.ClearCalls();
    ScreenFlip();

    // Only sprite 2, still lost, comes back from its file.
    EXPECT_EQ(SpriteTable.Find(1)->surface, reloaded);
    EXPECT_THAT(world.CallsStartingWith("DirectDraw.CreateSurface"), testing::SizeIs(1));
    EXPECT_THAT(world.CallsStartingWith("surface2.Release"), testing::SizeIs(1));
    EXPECT_THAT(world.CallsStartingWith("surface3.Release"), IsEmpty());
    EXPECT_EQ(world.misuse, 0);
}

// The number -1 asks for a dynamic sprite, which is loaded second and so owns surface2. Sprites
// must go before the exclusive level is given up, and the back buffer before the primary surface.
TEST_F(ScreenTest, CloseFreesSpritesThenLeavesExclusiveModeAndHides) {
    fake::FakeWorld& world = OpenFakeScreen(320, 200, 32);
    std::vector<uint8_t> picture = bmp::Solid24(2, 2, 1, 2, 3);
    ASSERT_NE(SpriteLoadMemory(5, picture.data(), picture.size(), kSpriteModePlain, "a"), 0u);
    const uintptr_t handle =
        SpriteLoadMemory(-1, picture.data(), picture.size(), kSpriteModePlain, "b");
    ASSERT_NE(handle, 0u);
    world.ClearCalls();

    ScreenClose();
    // Dynamic sprites go first.
    EXPECT_THAT(world.calls, ElementsAre("surface2.Release()", "surface1.Release()",
                                         "DirectDraw.SetCooperativeLevel(0,0x8)", "back.Release()",
                                         "primary.Release()"));
    EXPECT_FALSE(IsWindowVisible(MultimediaWindow));
    EXPECT_EQ(ScreenState.currentTarget, nullptr);
    // Drawing and clearing without a screen do nothing.
    world.ClearCalls();
    // ScreenClose has set the current target to null, and both calls have to notice that before
    // they reach a surface.
    ScreenClear(0, 0, 0);
    ScreenFlip();
    EXPECT_THAT(world.calls, IsEmpty());
    EXPECT_EQ(world.misuse, 0);
}

TEST_F(ScreenTest, ShutdownReleasesDirectDrawAndUnloadsIt) {
    fake::FakeWorld& world = OpenFakeScreen(320, 200, 32);
    EXPECT_EQ(PlatformModuleReferences("DDRAW.DLL"), 1);
    ScreenShutdown();
    EXPECT_EQ(world.Count("DirectDraw.Release()"), 1u);
    EXPECT_EQ(world.directDraw->references, 0);
    EXPECT_EQ(MultimediaBase.directDraw, nullptr);
    EXPECT_EQ(MultimediaBase.directDrawUsers, 0);
    EXPECT_EQ(PlatformModuleReferences("DDRAW.DLL"), 0);
    // The shutdown has already run here, so the shared state is marked as having nothing left to
    // shut down.
    ScreenState.initialised = 0;
}

// A failed ScreenInit still sets the initialised flag and counts one user of DirectDraw. A caller
// therefore has to pair it with ScreenShutdown even when it returned 0, or the count stays one too
// high.
TEST_F(ScreenTest, InitFailsWithoutDirectDrawAndShutdownStillBalances) {
    fake::InstallFakeDirectDraw();
    PlatformSetModuleMissing("DDRAW.DLL", true);
    EXPECT_EQ(ScreenInit(), 0);
    EXPECT_EQ(ScreenState.initialised, 1);
    EXPECT_EQ(MultimediaBase.directDrawUsers, 1);
    ScreenShutdown();
    EXPECT_EQ(MultimediaBase.directDrawUsers, 0);
    // Takes back the setting made above, so that later tests can load the module again.
    PlatformSetModuleMissing("DDRAW.DLL", false);
    ScreenState.initialised = 0;
}

// The settings are first given values other than zero, since a reset of fields that were already
// zero would prove nothing.
TEST_F(ScreenTest, InitResetsTheSettingsAndDescriptors) {
    fake::InstallFakeDirectDraw();
    ScreenState.refreshRate = 100;
    ScreenState.frameRate = 100;
    ScreenState.defaultColorKey = {5, 5};
    ASSERT_TRUE(ScreenInit());
    EXPECT_EQ(ScreenState.refreshRate, 0);
    EXPECT_EQ(ScreenState.frameRate, 0);
    EXPECT_EQ(ScreenState.defaultColorKey.dwColorSpaceLowValue, 0u);
    // DirectDraw checks the size field of the structures it is handed, so the size has to be
    // filled in before a descriptor's first use.
    EXPECT_EQ(ScreenState.fillDescriptor.dwSize, sizeof(DDBLTFX));
    EXPECT_EQ(ScreenState.lockDescriptor.dwSize, sizeof(DDSURFACEDESC2));
    EXPECT_EQ(ScreenState.formatDescriptor.dwSize, sizeof(DDSURFACEDESC2));
    EXPECT_EQ(SpriteTable.capacity, 50);
    EXPECT_EQ(SpriteTable.growthStep, 10);
    EXPECT_EQ(ScreenState.savedWindow, MultimediaWindow);
}

}  // namespace
