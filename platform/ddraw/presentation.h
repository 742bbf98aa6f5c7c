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
    // The output levels alone, for lookups that replace bytes in place.
    uint8_t redLevel[256];
    uint8_t greenLevel[256];
    uint8_t blueLevel[256];
    // True when every channel maps a level to itself up to a ceiling and to the ceiling above
    // it, as the identity and a fade from it do: at 32 bits one unsigned byte minimum per byte
    // then does the whole lookup.
    bool clamp;
    // Byte i of a pixel is at most ceiling[i]; the unused byte's ceiling 0 clears it.
    uint8_t ceiling[4];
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
