#include "platform/vector/vector_target.h"

#include <hwy/targets.h>

#include <cstdlib>
#include <strings.h>

namespace simd {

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
    return Widest();
}

// A Highway target bit, kScalarLoops, or -1 before the first choice.
int64_t chosen = -1;

void Apply(int64_t target) {
    if (target == Widest()) {
        hwy::SetSupportedTargetsForTest(0);
    } else {
        // Highway always keeps its single-lane fallback, which is what remains for the scalar
        // loops.
        hwy::SetSupportedTargetsForTest(target == kScalarLoops ? HWY_SCALAR : target);
    }
    chosen = target;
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

}  // namespace simd
