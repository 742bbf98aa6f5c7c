// Built without the renames of the recorded demo.
#include "real_runtime.h"

#include "runtime/memory.h"
#include "runtime/random.h"

// Forwards each operation to the runtime function of the same name without the prefix, so the
// recording fakes can record a call and still have it done.
HANDLE RealProgramHeapCreate() {
    return ProgramHeapCreate();
}
void RealProgramHeapDestroy() {
    ProgramHeapDestroy();
}
HANDLE RealObjectHeapCreate() {
    return ObjectHeapCreate();
}
void RealObjectHeapDestroy() {
    ObjectHeapDestroy();
}
bool RealTextAccumulatorCreate() {
    return TextAccumulatorCreate();
}
void RealRandomGeneratorSeed(uint32_t seed) {
    RandomGeneratorSeed(seed);
}
