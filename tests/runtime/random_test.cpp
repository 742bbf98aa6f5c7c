/*
 * Pins the runtime's random generator to exact values, so a change in its seeding, stepping or
 * scaling shows up as a failed comparison. Fixed seeds are checked against recorded results, and
 * the bounded draw is checked against the raw 64-bit draw it scales. Everything works on one
 * global state, so each test seeds or assigns that state first and doesn't depend on the order in
 * which the tests run.
 */
#include "runtime/random.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>

namespace {

struct SeedCase {
    uint32_t seed;
    std::array<int32_t, 10> upTo99;
};

class RandomSequence : public testing::TestWithParam<SeedCase> {};

TEST_P(RandomSequence, FirstTenUpTo99) {
    const SeedCase& c = GetParam();
    // Seeding twice checks that the seed alone decides the sequence.
    for (int round = 0; round < 2; ++round) {
        RandomGeneratorSeed(c.seed);
        for (size_t i = 0; i < c.upTo99.size(); ++i) {
            EXPECT_EQ(RandomUpTo(99), c.upTo99[i]) << "round " << round << " draw " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomSequence,
                         testing::Values(SeedCase{0, {54, 78, 66, 37, 23, 62, 63, 42, 26, 46}},
                                         SeedCase{1, {72, 18, 60, 91, 0, 12, 50, 29, 42, 83}}));

TEST(RandomDraw, FirstDrawAfterSeedZero) {
    RandomGeneratorSeed(0);
    const uint64_t drawn = RandomDraw();
    // The high word alone explains the first recorded result of seed 0: 2341539169 / 2^32 is about
    // 0.545, and 100 times that gives 54.
    EXPECT_EQ(static_cast<uint32_t>(drawn >> 32), 2341539169u);
    EXPECT_EQ(static_cast<uint32_t>(drawn), 1612807135u);
}

TEST(RandomUpTo, InvalidAndZeroBoundsStillAdvance) {
    // The second result of seed 0 with bound 99 is 78, whatever the first call's bound.
    for (int32_t first : {-1, INT32_MIN, 0}) {
        RandomGeneratorSeed(0);
        EXPECT_EQ(RandomUpTo(first), first < 0 ? INT32_MIN : 0) << first;
        EXPECT_EQ(RandomUpTo(99), 78) << first;
    }
}

TEST(RandomUpTo, IsTopWordOfDrawTimesBound) {
    const int32_t bounds[] = {0, 1, 22, 96, 99, 100, 200, 65535, 1 << 30, INT32_MAX};
    RandomGeneratorSeed(12345);
    for (int32_t max : bounds) {
        for (int i = 0; i < 500; ++i) {
            // Restoring the state makes RandomUpTo consume the very draw that expected was
            // computed from.
            const RandomGeneratorState saved = RandomGenerator;
            const uint64_t drawn = RandomDraw();
            RandomGenerator = saved;
            // The bound is widened before the 1 is added, because INT32_MAX + 1 would overflow an
            // int32_t.
            const auto expected = static_cast<int32_t>(
                (static_cast<unsigned __int128>(drawn) * (static_cast<uint64_t>(max) + 1)) >> 64);
            const int32_t result = RandomUpTo(max);
            ASSERT_EQ(result, expected) << "max " << max << " draw " << i;
            ASSERT_GE(result, 0);
            ASSERT_LE(result, max);
        }
    }
}

TEST(RandomUpTo, UnseededGivesZero) {
    // The state of a process that never seeded.
    RandomGenerator = {};
    for (int32_t max : {0, 1, 22, 99, INT32_MAX}) {
        EXPECT_EQ(RandomUpTo(max), 0) << max;
    }
    EXPECT_EQ(RandomDraw(), 0u);
}

}  // namespace
