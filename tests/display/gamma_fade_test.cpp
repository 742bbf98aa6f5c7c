/*
 * Drives GammaFade against the recording DirectDraw fake, checking both the ramp it leaves and the
 * calls it makes. With a last argument of 1 it copies the ramp in effect to the global
 * SavedGammaRamp; with 0 it reads the ramp in effect, lowers entries judged against the saved
 * copy, and writes the result back. The two ramps are separate inputs, so a test that expects
 * lowered entries has to save first and fade afterwards.
 */
#include "display/gamma_fade.h"

#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "display/display_fixture.h"
#include "display/screen.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Entry i is 257 * i, so the top entry is 257 * 255 = 65535, the largest WORD, and each entry from
// 1 up lies just over 256 * i.
DDGAMMARAMP IdentityRamp() {
    DDGAMMARAMP ramp;
    for (int i = 0; i < 256; ++i) {
        ramp.red[i] = ramp.green[i] = ramp.blue[i] = static_cast<WORD>(257 * i);
    }
    return ramp;
}

class GammaFadeTest : public DisplayTest {
  protected:
    fake::FakeWorld& OpenWithIdentityRamp() {
        fake::FakeWorld& world = OpenFakeScreen(320, 200, 32);
        world.gammaRamp = IdentityRamp();
        return world;
    }
};

TEST_F(GammaFadeTest, SaveKeepsTheRampInEffect) {
    fake::FakeWorld& world = OpenWithIdentityRamp();
    // The levels of 9 play no part when saving: the call list below has no SetGammaRamp.
    EXPECT_EQ(GammaFade(9, 9, 9, 1), 1);
    EXPECT_EQ(SavedGammaRamp.red[255], 65535);
    EXPECT_EQ(SavedGammaRamp.blue[128], 257 * 128);
    EXPECT_THAT(world.calls,
                ElementsAre("primary.QueryInterface(IID_IDirectDrawGammaControl)",
                            "GammaControl.GetGammaRamp(0x0)", "GammaControl.GetGammaRamp(0x0)",
                            "GammaControl.Release()"));
    EXPECT_EQ(world.gammaControl->references, 0);
}

// A level's ceiling is 256 times the level. At level 1 saved entry 1, 257, is cut to 256, while
// saved entry 0 is not above the ceiling and keeps the value in effect.
TEST_F(GammaFadeTest, LevelsLowerOnlyEntriesSavedAboveTheirCeiling) {
    fake::FakeWorld& world = OpenWithIdentityRamp();
    ASSERT_EQ(GammaFade(0, 0, 0, 1), 1);
    world.ClearCalls();

    EXPECT_EQ(GammaFade(0, 0, 0, 0), 1);
    EXPECT_THAT(world.calls,
                ElementsAre("primary.QueryInterface(IID_IDirectDrawGammaControl)",
                            "GammaControl.GetGammaRamp(0x0)", "GammaControl.SetGammaRamp(0x0)",
                            "GammaControl.Release()"));
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(world.gammaRamp.red[i], 0) << i;
        ASSERT_EQ(world.gammaRamp.green[i], 0) << i;
        ASSERT_EQ(world.gammaRamp.blue[i], 0) << i;
    }

    // Red rises to its ceiling; green and blue keep the ramp in effect.
    EXPECT_EQ(GammaFade(1, 0, 0, 0), 1);
    EXPECT_EQ(world.gammaRamp.red[0], 0);
    for (int i = 1; i < 256; ++i) {
        ASSERT_EQ(world.gammaRamp.red[i], 256) << i;
        ASSERT_EQ(world.gammaRamp.green[i], 0) << i;
        ASSERT_EQ(world.gammaRamp.blue[i], 0) << i;
    }
}

// The ceiling is 255 * 256 = 65280: saved entry 255, 65535, is cut to it, while entry 254, 65278,
// stays.
TEST_F(GammaFadeTest, FullLevelStillLowersTheTopEntry) {
    fake::FakeWorld& world = OpenWithIdentityRamp();
    ASSERT_EQ(GammaFade(0, 0, 0, 1), 1);
    ASSERT_EQ(GammaFade(255, 255, 255, 0), 1);
    DDGAMMARAMP expected = IdentityRamp();
    expected.red[255] = expected.green[255] = expected.blue[255] = 65280;
    EXPECT_EQ(std::memcmp(&world.gammaRamp, &expected, sizeof expected), 0);

    // Above 255 no entry lies over the ceiling.
    const DDGAMMARAMP identity = IdentityRamp();
    world.gammaRamp = identity;
    // 256 * 256 = 65536 does not fit a WORD; cut to 16 bits the ceiling would be 0 and blacken the
    // ramp.
    ASSERT_EQ(GammaFade(256, 1000, 256, 0), 1);
    EXPECT_EQ(std::memcmp(&world.gammaRamp, &identity, sizeof identity), 0);
}

// Each entry stops at the last level whose ceiling is below its saved value. Entry 100 was saved
// as 25700: level 100 writes 25600, and level 101, with ceiling 25856, no longer touches it.
TEST_F(GammaFadeTest, RisingFadeEndsOneStepBelowTheSavedRamp) {
    fake::FakeWorld& world = OpenWithIdentityRamp();
    ASSERT_EQ(GammaFade(0, 0, 0, 1), 1);
    for (int level = 0; level <= 255; ++level) {
        ASSERT_EQ(GammaFade(level, level, level, 0), 1);
    }
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(world.gammaRamp.red[i], 256 * i) << i;
        ASSERT_EQ(world.gammaRamp.blue[i], 256 * i) << i;
    }
}

// Needs a SavedGammaRamp with nothing over the ceilings. A saved identity ramp left by another
// test would cut red to 2560 at level 10.
TEST_F(GammaFadeTest, WithoutASaveTheRampInEffectIsWrittenBack) {
    fake::FakeWorld& world = OpenWithIdentityRamp();
    ASSERT_EQ(GammaFade(10, 20, 30, 0), 1);
    const DDGAMMARAMP identity = IdentityRamp();
    EXPECT_EQ(std::memcmp(&world.gammaRamp, &identity, sizeof identity), 0);
    EXPECT_EQ(world.Count("GammaControl.SetGammaRamp(0x0)"), 1u);
}

TEST_F(GammaFadeTest, UnreadableRampLeavesTheInitialFill) {
    fake::FakeWorld& world = OpenWithIdentityRamp();
    // The failed read does not stop the fade: the ramp it starts from is still written.
    world.QueueResult("GetGammaRamp", DDERR_GENERIC);
    ASSERT_EQ(GammaFade(0, 0, 0, 0), 1);
    for (int i = 0; i < 256; ++i) {
        ASSERT_EQ(world.gammaRamp.red[i], 65025) << i;
        ASSERT_EQ(world.gammaRamp.green[i], 0) << i;
        ASSERT_EQ(world.gammaRamp.blue[i], 0) << i;
    }
}

TEST_F(GammaFadeTest, ResultsFollowTheLastRampCall) {
    fake::FakeWorld& world = OpenWithIdentityRamp();
    // Saving reads the ramp twice, so the queued DD_OK lets the first read pass and the error
    // meets the second, which decides the result.
    world.QueueResult("GetGammaRamp", DD_OK);
    world.QueueResult("GetGammaRamp", DDERR_GENERIC);
    EXPECT_EQ(GammaFade(0, 0, 0, 1), 0);
    world.QueueResult("SetGammaRamp", DDERR_GENERIC);
    EXPECT_EQ(GammaFade(0, 0, 0, 0), 0);
    EXPECT_EQ(world.Count("GammaControl.Release()"), 2u);
    EXPECT_EQ(world.gammaControl->references, 0);
}

TEST_F(GammaFadeTest, NothingWithoutGammaSupportOrScreen) {
    fake::FakeWorld& world =
        OpenFakeScreen(320, 200, 32, [](fake::FakeWorld& w) { w.gammaSupported = false; });
    EXPECT_EQ(GammaFade(0, 0, 0, 1), 0);
    EXPECT_EQ(GammaFade(0, 0, 0, 0), 0);
    EXPECT_THAT(world.CallsStartingWith("GammaControl"), IsEmpty());

    // With no screen open there is no primary to ask, so not even QueryInterface is logged.
    ScreenClose();
    world.ClearCalls();
    EXPECT_EQ(GammaFade(0, 0, 0, 0), 0);
    EXPECT_THAT(world.calls, IsEmpty());
}

}  // namespace
