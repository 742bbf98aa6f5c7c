// Which vector instructions the pixel loops of the DirectDraw and Direct3D stand-ins use. Every
// level gives the same pixels; the wider ones are chosen at run time when the processor and the
// operating system support them, so the program still runs on any x86-64.
#pragma once

namespace ddraw {

enum class VectorLevel {
    kScalar,
    // AVX2 with its gathers.
    kAvx2,
    // AVX-512 with byte permutes (F, BW, VL, VBMI).
    kAvx512,
};

// The widest level this processor runs. SPRITE_VECTOR_LEVEL=scalar, avx2 or avx512 in the
// environment lowers it, for comparing the levels.
VectorLevel VectorLevelSupported();
// The level the loops use now; starts at the supported one.
VectorLevel VectorLevelInUse();
// Picks a level, at most the supported one; returns the level now in use.
VectorLevel VectorLevelUse(VectorLevel level);

}  // namespace ddraw
