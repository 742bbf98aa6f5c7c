// The runtime's own heap, text and seed operations, for the recording fakes that pass them on.
#pragma once

#include <cstdint>

#include "platform/win32/win32.h"

HANDLE RealProgramHeapCreate();
void RealProgramHeapDestroy();
HANDLE RealObjectHeapCreate();
void RealObjectHeapDestroy();
bool RealTextAccumulatorCreate();
void RealRandomGeneratorSeed(uint32_t seed);
