// The runtime's pseudo-random generator (rotate-and-add, 17 pairs of words).
#pragma once

#include <cstdint>

struct RandomGeneratorState {
    uint32_t words[34];
    int32_t p1;
    int32_t p2;
};
extern RandomGeneratorState RandomGenerator;

void RandomGeneratorSeed(uint32_t seed);
uint64_t RandomDraw();
// 0 to max, both included; INT32_MIN for a negative max (after drawing all the same).
int32_t RandomUpTo(int32_t max);
