/*
 * Settles which Highway target the pixel loops run on and limits Highway's dispatch to it. The
 * usable targets are detected once; the first query then takes one from the environment or falls
 * back to the widest, and later calls can switch it. Every switch goes through Apply, which keeps
 * Highway's mask and the remembered choice in step. The VectorLevel functions are a coarser view
 * of that same choice.
 */
#include "platform/ddraw/vector_level.h"

#include <hwy/targets.h>

#include <cstdlib>
#include <strings.h>

namespace ddraw {

namespace {

std::vector<int64_t> Detect() {
    std::vector<int64_t> targets;
    // The single-lane target runs the scalar loops, which kScalarLoops names.
    for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
        if (target != HWY_SCALAR) {
            targets.push_back(target);
        }
    }
    return targets;
}

int64_t Widest() {
    const std::vector<int64_t>& targets = VectorTargets();
    // Highway lists its targets best first, so the front one is the widest.
    return targets.empty() ? kScalarLoops : targets.front();
}

int64_t FromEnvironment() {
    const char* asked = std::getenv("SPRITE_VECTOR_LEVEL");
    if (asked == nullptr) {
        return Widest();
    }
    if (strcasecmp(asked, "scalar") == 0) {
        return kScalarLoops;
    }
    for (int64_t target : VectorTargets()) {
        if (strcasecmp(asked, hwy::TargetName(target)) == 0) {
            return target;
        }
    }
    // A name that matches no listed target counts as unset.
    return Widest();
}

// A Highway target bit, kScalarLoops, or -1 before the first choice.
int64_t chosen = -1;

void Apply(int64_t target) {
    // Zero lifts the restriction and brings back Highway's own detection, so the widest target
    // needs no mask.
    if (target == Widest()) {
        hwy::SetSupportedTargetsForTest(0);
    } else {
        // Highway always keeps its single-lane fallback, which is what remains for the scalar
        // loops.
        hwy::SetSupportedTargetsForTest(target == kScalarLoops ? HWY_SCALAR : target);
    }
    chosen = target;
}

// Highway's AVX3 target does not imply VBMI, so the processor is asked separately.
bool HasByteShuffles() {
#if HWY_ARCH_X86
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512vbmi");
#else
    return false;
#endif
}

}  // namespace

std::vector<int64_t> VectorTargets() {
    // Read before any choice narrows what Highway reports as supported.
    static const std::vector<int64_t> targets = Detect();
    return targets;
}

int64_t VectorTargetInUse() {
    if (chosen < 0) {
        Apply(FromEnvironment());
    }
    return chosen;
}

// A target outside the detected list is replaced by the widest.
void VectorTargetUse(int64_t target) {
    bool known = target == kScalarLoops;
    for (int64_t available : VectorTargets()) {
        known = known || target == available;
    }
    Apply(known ? target : Widest());
}

const char* VectorTargetName(int64_t target) {
    return target == kScalarLoops ? "scalar" : hwy::TargetName(target);
}

VectorLevel VectorLevelSupported() {
    static const VectorLevel supported = [] {
        const int64_t widest = Widest();
        // AVX3 without VBMI fails this test and is reported as kAvx2 below.
        if ((widest == HWY_AVX3 || widest == HWY_AVX3_DL) && HasByteShuffles()) {
            return VectorLevel::kAvx512;
        }
        return widest == HWY_AVX2 || widest == HWY_AVX3 || widest == HWY_AVX3_DL
                   ? VectorLevel::kAvx2
                   : VectorLevel::kScalar;
    }();
    return supported;
}

VectorLevel VectorLevelInUse() {
    const int64_t target = VectorTargetInUse();
    // Below the widest, AVX3 counts only as kAvx2: with AVX3_DL widest and kAvx512 supported,
    // choosing AVX3 reports kAvx2.
    if (target == Widest()) {
        return VectorLevelSupported();
    }
    return target == HWY_AVX2 || target == HWY_AVX3 || target == HWY_AVX3_DL ? VectorLevel::kAvx2
                                                                             : VectorLevel::kScalar;
}

VectorLevel VectorLevelUse(VectorLevel level) {
    // Relies on the enumerators rising with width; kAvx512 asked of a kAvx2 machine lands here.
    if (level >= VectorLevelSupported()) {
        VectorTargetUse(Widest());
    } else if (level == VectorLevel::kAvx2) {
        VectorTargetUse(HWY_AVX2);
    } else {
        VectorTargetUse(kScalarLoops);
    }
    // Read back, since the request may have been capped or replaced.
    return VectorLevelInUse();
}

}  // namespace ddraw
