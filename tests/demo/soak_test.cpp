// A short soak of the demo's frame loop: ten focus losses, each repaired by reloading the plain
// sprites from their files, and no memory kept from one repair to the next.
#include <gtest/gtest.h>

#include "soak_fixture.h"

namespace {

TEST(SoakTest, EveryLostDisplayIsRepairedWithoutGrowingMemory) {
    SoakOptions options;
    options.folder = SPRITE_SOURCE_DIR "/assets";
    options.frames = 3000;
    options.focusPeriod = 300;
    options.lostFrames = 20;
    options.warmUpFrames = 1000;
    const SoakResult result = SoakRun(options);

    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.frames, 3000);
    EXPECT_EQ(result.focusCycles, 10);
    EXPECT_EQ(result.repairs, result.focusCycles);
    // Textures are not reloaded: they keep what their restored surfaces held.
    EXPECT_EQ(result.texturesKept, result.focusCycles);
    // No frame is flipped while the focus is away, nor by the flip that finds the display lost.
    EXPECT_EQ(result.presented, static_cast<uint64_t>(3000 - 10 * (20 + 1)));
    ASSERT_GT(result.residentWarmKiB, 0);
    if (kSoakResidentSizeComparable) {
        EXPECT_LE(result.residentEndKiB, result.residentWarmKiB + 4 * 1024)
            << "resident size grew from " << result.residentWarmKiB << " KiB after the warm-up";
    }
}

}  // namespace
