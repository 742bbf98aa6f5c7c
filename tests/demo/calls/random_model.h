// The runtime's generator written again from its description, for the frame model and for the
// recording runtime's seeding.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <iterator>

#include "runtime/random.h"

// The generator: 17 pairs of words, two positions ten pairs apart.
class ModelRandom {
  public:
    explicit ModelRandom(uint32_t seed) {
        uint32_t x = seed;
        for (uint32_t& word : words_) {
            x = x * 2891336453u + 1u;
            word = x;
        }
        p1_ = 0;
        p2_ = 10;
        for (int i = 0; i < 31; ++i)
            Draw();
    }
    int32_t UpTo(int32_t max) {
        const uint64_t r = Draw();
        const uint64_t n = static_cast<uint64_t>(max) + 1;
        // The top 32 bits of the 96-bit product r * n.
        const unsigned __int128 product = static_cast<unsigned __int128>(r) * n;
        return static_cast<int32_t>(static_cast<uint64_t>(product >> 64));
    }

    // Writes the model's state into the runtime's generator.
    void CopyTo(RandomGeneratorState* state) const {
        std::copy(std::begin(words_), std::end(words_), std::begin(state->words));
        state->p1 = p1_;
        state->p2 = p2_;
    }

  private:
    uint64_t Draw() {
        const uint32_t y = std::rotl(words_[2 * p1_], 19) + words_[2 * p2_];
        const uint32_t z = std::rotl(words_[2 * p1_ + 1], 27) + words_[2 * p2_ + 1];
        words_[2 * p1_] = z;
        words_[2 * p1_ + 1] = y;
        p1_ = p1_ == 0 ? 16 : p1_ - 1;
        p2_ = p2_ == 0 ? 16 : p2_ - 1;
        return (static_cast<uint64_t>(y) << 32) | z;
    }
    uint32_t words_[34];
    int p1_;
    int p2_;
};
