// Apart from the draws (random.cpp), so that the demo's tests can link a recording stand-in for
// the seeding.
#include "runtime/random.h"

void RandomGeneratorSeed(uint32_t seed) {
    uint32_t x = seed;
    for (uint32_t& word : RandomGenerator.words) {
        x = x * 2891336453u + 1u;
        word = x;
    }
    RandomGenerator.p1 = 0;
    RandomGenerator.p2 = 10;
    // Stir the table so that nearby seeds give unrelated first numbers.
    for (int i = 0; i < 31; ++i) {
        RandomDraw();
    }
}
