// Fades the whole display through the primary surface's gamma ramp, without touching a pixel.
#pragma once

#include <cstdint>

#include "platform/ddraw/ddraw.h"

// The reference ramp, written only by a save call; all zero until then.
extern DDGAMMARAMP SavedGammaRamp;

// save non-zero: keeps the ramp in effect as the reference. Otherwise lowers every entry whose
// reference lies above level × 256 to that ceiling, per channel. 1 on success.
BOOL GammaFade(int32_t red, int32_t green, int32_t blue, int32_t save);
