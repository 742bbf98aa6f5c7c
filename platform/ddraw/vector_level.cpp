#include "platform/ddraw/vector_level.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace ddraw {

namespace {

VectorLevel Detect() {
    __builtin_cpu_init();
    VectorLevel level = VectorLevel::kScalar;
    // The checks include the operating system's saving of the wide registers.
    if (__builtin_cpu_supports("avx2")) {
        level = VectorLevel::kAvx2;
        if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
            __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi")) {
            level = VectorLevel::kAvx512;
        }
    }
    const char* asked = std::getenv("SPRITE_VECTOR_LEVEL");
    if (asked != nullptr) {
        if (std::strcmp(asked, "scalar") == 0) {
            level = VectorLevel::kScalar;
        } else if (std::strcmp(asked, "avx2") == 0 && level > VectorLevel::kAvx2) {
            level = VectorLevel::kAvx2;
        }
    }
    return level;
}

std::atomic<int> inUse{-1};

}  // namespace

VectorLevel VectorLevelSupported() {
    static const VectorLevel supported = Detect();
    return supported;
}

VectorLevel VectorLevelInUse() {
    const int level = inUse.load(std::memory_order_relaxed);
    if (level >= 0) {
        return static_cast<VectorLevel>(level);
    }
    const VectorLevel supported = VectorLevelSupported();
    inUse.store(static_cast<int>(supported), std::memory_order_relaxed);
    return supported;
}

VectorLevel VectorLevelUse(VectorLevel level) {
    const VectorLevel chosen = level < VectorLevelSupported() ? level : VectorLevelSupported();
    inUse.store(static_cast<int>(chosen), std::memory_order_relaxed);
    return chosen;
}

}  // namespace ddraw
