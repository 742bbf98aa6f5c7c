// Which vector code the pixel loops run (the DirectDraw and Direct3D stand-ins' and the
// display's pixel import). The loops are written once with Highway and compiled for several
// instruction sets (SSE4, AVX2, AVX-512, NEON, ...); at run time the widest one that the processor
// and the operating system support is used. Every choice gives the same pixels; the plain scalar
// loops are their reference.
#pragma once

#include <cstdint>
#include <vector>

namespace simd {

// Stand for the scalar reference loops and for the widest target where a Highway target bit
// (HWY_AVX2, ...) is expected.
constexpr int64_t kScalarLoops = 0;
constexpr int64_t kWidestLoops = -1;

// The compiled targets that this processor runs, widest first; never empty on x86-64 and ARM64.
std::vector<int64_t> VectorTargets();
// The target the loops use now, or kScalarLoops. SPRITE_VECTOR_LEVEL=scalar, or a target's
// name such as sse4 or avx2, in the environment picks a lower one at start, for comparisons.
int64_t VectorTargetInUse();
// Picks kScalarLoops or one of VectorTargets(); kWidestLoops or any other value picks the
// widest.
void VectorTargetUse(int64_t target);
// "scalar", "AVX2", "NEON", ...
const char* VectorTargetName(int64_t target);

}  // namespace simd
