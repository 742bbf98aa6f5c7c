// The conversion of a flipped front buffer into the host's X8R8G8B8 picture, with the gamma
// ramp applied on the way. Private to the DirectDraw stand-in.
#pragma once

#include <cstdint>

#include "platform/ddraw/ddraw.h"

namespace ddraw {

// Lookup tables derived from one gamma ramp. Every table holds finished X8R8G8B8 parts, already
// shifted into place, so a pixel costs one lookup per channel and two ORs.
struct GammaTables {
    uint32_t red[256];
    uint32_t green[256];
    uint32_t blue[256];
    // 5-6-5 channels, widened to 8 bits before the ramp.
    uint32_t red5[32];
    uint32_t green6[64];
    uint32_t blue5[32];
    // The fixed 3-3-2 palette of 8-bit modes.
    uint32_t palette[256];
    // True when the ramp maps every level to itself, which allows a plain copy at 32 bits.
    bool identity;
};

// Output level of ramp entry i is its high byte.
void GammaTablesBuild(const DDGAMMARAMP& ramp, GammaTables* tables);

// The colour of palette index i in 8-bit modes: red in bits 5 to 7, green in 2 to 4, blue in
// 0 and 1, each widened to 8 bits.
uint32_t FixedPaletteColor(uint8_t index);

// Converts width x height pixels of bitsPerPixel (8, 16, 24 or 32) into the destination.
void PresentationConvert(const uint8_t* source, int sourcePitch, int width, int height,
                         int bitsPerPixel, const GammaTables& tables, uint32_t* destination,
                         int destinationPitchBytes);

}  // namespace ddraw
