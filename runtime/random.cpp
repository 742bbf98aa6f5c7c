/*
 * Draws 64-bit values from a table of 17 word pairs and scales them to a range. The draws share
 * RandomGenerator without a lock; until RandomGeneratorSeed fills it, the table is zero and each
 * draw returns 0.
 */
#include "runtime/random.h"

#include <bit>

RandomGeneratorState RandomGenerator = {};

uint64_t RandomDraw() {
    uint32_t* pair1 = &RandomGenerator.words[2 * RandomGenerator.p1];
    const uint32_t* pair2 = &RandomGenerator.words[2 * RandomGenerator.p2];
    const uint32_t y = std::rotl(pair1[0], 19) + pair2[0];
    const uint32_t z = std::rotl(pair1[1], 27) + pair2[1];
    pair1[0] = z;
    pair1[1] = y;
    // Both indexes step down and wrap from 0 to 16, so their distance stays as seeded.
    RandomGenerator.p1 = RandomGenerator.p1 == 0 ? 16 : RandomGenerator.p1 - 1;
    RandomGenerator.p2 = RandomGenerator.p2 == 0 ? 16 : RandomGenerator.p2 - 1;
    return (static_cast<uint64_t>(y) << 32) | z;
}

int32_t RandomUpTo(int32_t max) {
    const uint64_t drawn = RandomDraw();
    if (max < 0) {
        return INT32_MIN;
    }
    // Unsigned arithmetic lets INT32_MAX become 2^31 without overflow. With max 9 and a draw whose
    // high word is 0x80000000 and low word 0, the result is 5.
    const uint32_t n = static_cast<uint32_t>(max) + 1u;
    const uint64_t low = static_cast<uint64_t>(static_cast<uint32_t>(drawn)) * n;
    const uint64_t high = static_cast<uint64_t>(static_cast<uint32_t>(drawn >> 32)) * n;
    // The top word of the 96-bit product drawn * n: scaling without division.
    return static_cast<int32_t>((high + (low >> 32)) >> 32);
}
