// The conversion of a flipped front buffer into the host's X8R8G8B8 picture, with the gamma
// ramp applied on the way, and its scaling to the size the host shows it at. Private to the
// DirectDraw stand-in.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ddraw/ddraw.h"
#include "platform/host/host.h"

namespace ddraw {

// Lookup tables derived from one gamma ramp. Every table holds finished output parts, already
// shifted into place, so a pixel costs one lookup per channel and two ORs; the channel order of
// the output is folded into them.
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
    // True when every channel maps a level to itself up to a ceiling and to the ceiling above
    // it, as the identity and a fade from it do: at 32 bits one unsigned byte minimum per byte
    // then does the whole lookup.
    bool clamp;
    // Byte i of an output pixel is at most ceiling[i]; the unused byte's ceiling 0 clears it,
    // the alpha's 255 keeps it opaque.
    uint8_t ceiling[4];
    // The output is red, green, blue and an opaque alpha in memory (a web canvas's order)
    // instead of X8R8G8B8.
    bool rgba;
};

// Output level of ramp entry i is its high byte.
void GammaTablesBuild(const DDGAMMARAMP& ramp, GammaTables* tables, bool rgba = false);

// The colour of palette index i in 8-bit modes: red in bits 5 to 7, green in 2 to 4, blue in
// 0 and 1, each widened to 8 bits.
uint32_t FixedPaletteColor(uint8_t index);

// Converts width x height pixels of bitsPerPixel (8, 16, 24 or 32) into the destination.
void PresentationConvert(const uint8_t* source, int sourcePitch, int width, int height,
                         int bitsPerPixel, const GammaTables& tables, uint32_t* destination,
                         int destinationPitchBytes);

// ---- Scaling --------------------------------------------------------------------------------

// One axis of a scaling: output pixel i shows source pixel first[i] blended with second[i] by
// weight[i] / 256. Each output pixel takes the source pixels it covers in proportion to the area
// it covers, so pixels stay sharp, a blend appears only where a source edge falls inside an
// output pixel, and every source pixel keeps the same total weight on screen.
struct ScaleAxis {
    std::vector<int32_t> first;
    std::vector<int32_t> second;
    std::vector<uint32_t> weight;
};

// From sourceLength pixels to outputLength; a shrinking axis shows the nearest pixel.
void ScaleAxisBuild(int sourceLength, int outputLength, ScaleAxis* axis);

// What a row's scaling across would otherwise work out per vector from the column tables alone,
// made once per size where the vector target gains by it (WebAssembly); empty elsewhere.
struct ScalePlan {
    // For the vector of output columns starting at x: the source column its one load starts
    // at, or -1 where its sources do not fit in one vector.
    std::vector<int32_t> base;
    // Then the byte indices into that load of its first and of its second pixels, a vector
    // each, per x.
    std::vector<uint8_t> bytes;
};

// A rectangle of a presentation's output, in its pixels.
using OutputRectangle = host::PictureRectangle;

// Source tiles are compared with the previous present's source; at 800x600 shown at 1440x1080
// each 40x40 tile is exactly one 72x72 tile of the output.
constexpr int kTileSize = 40;
// Tile columns are bits of one 64-bit word; a wider source gets wider tiles.
constexpr int kMostTileColumns = 64;

// Reused rows of a scaling, and what a present keeps to find what changed; keeps its memory
// between frames.
struct ScaleScratch {
    ScaleAxis columns;
    ScaleAxis rows;
    ScalePlan plan;
    int sourceWidth = 0;
    int sourceHeight = 0;
    int outputWidth = 0;
    int outputHeight = 0;
    std::vector<uint32_t> converted;
    // Two source rows already converted and scaled across, and which rows they are.
    std::vector<uint32_t> across[2];
    int acrossRow[2] = {-1, -1};
    // The tile columns whose output columns each kept row already holds.
    uint64_t acrossTiles[2] = {0, 0};

    // What the previous present showed its source with, and whether there was one.
    GammaTables previousTables{};
    int previousBitsPerPixel = 0;
    bool previousValid = false;
    int tileWidth = kTileSize;
    // Per tile row, a bit per tile column whose source differs from the previous present's.
    std::vector<uint64_t> changedTiles;
    // Output columns [columnBegin[t], columnEnd[t]) draw on source tile column t.
    std::vector<int> columnBegin;
    std::vector<int> columnEnd;
    // What the last PresentationUpdate wrote; the whole output when it wrote everything.
    std::vector<OutputRectangle> changed;
    bool changedEverything = true;
};

// Converts like PresentationConvert and scales the picture to outputWidth x outputHeight in the
// same pass, source row by source row.
void PresentationScale(const uint8_t* source, int sourcePitch, int width, int height,
                       int bitsPerPixel, const GammaTables& tables, uint32_t* destination,
                       int destinationPitchBytes, int outputWidth, int outputHeight,
                       ScaleScratch* scratch);

// Converts, and scales where the output's size differs from the picture's, like
// PresentationScale. previousSource is the source of this scratch's previous present, with the
// same pitch, or null where it is not known; where it is given and the destination still holds
// the previous output (destinationKept), only the output pixels that draw on source tiles that
// differ from it are written, compared tile row by tile row just before they are converted. A
// change of size, depth or gamma tables, or a first present, writes everything. Reports in
// scratch->changed what it wrote.
void PresentationUpdate(const uint8_t* source, const uint8_t* previousSource, int sourcePitch,
                        int width, int height, int bitsPerPixel, const GammaTables& tables,
                        uint32_t* destination, int destinationPitchBytes, int outputWidth,
                        int outputHeight, bool destinationKept, ScaleScratch* scratch);

// ---- Row kernels, vectorised for the processor in use; each equals its reference -----------

// out[i] = the pixel of in[i] through the tables.
void LookUpRow(const uint32_t* in, uint32_t* out, int width, const GammaTables& tables);
// out[i] = in[i] with byte k at most ceiling byte k.
void ClampRow(const uint32_t* in, uint32_t* out, int width, uint32_t ceiling);
// The same for R, G, B, A output: in[i]'s red and blue exchanged and its unused byte made 255,
// then byte k at most ceiling byte k.
void ClampRowRgba(const uint32_t* in, uint32_t* out, int width, uint32_t ceiling);
// out[i] = blend of in[first[i]] and in[second[i]] by weight[i] / 256. May read up to
// kScaleRowSlack pixels beyond the largest index; the results never depend on them.
constexpr int kScaleRowSlack = 64;
void ScaleRow(const uint32_t* in, const int32_t* first, const int32_t* second,
              const uint32_t* weight, uint32_t* out, int width);
// The plan of columns for ScaleRowPlanned; first and second hold width entries.
void ScalePlanBuild(const int32_t* first, const int32_t* second, int width, ScalePlan* plan);
// ScaleRow's output columns [begin, begin + width) of columns, through its plan.
void ScaleRowPlanned(const uint32_t* in, const ScaleAxis& columns, const ScalePlan& plan, int begin,
                     uint32_t* out, int width);
// out[i] = blend of a[i] and b[i] by weight / 256.
void BlendRows(const uint32_t* a, const uint32_t* b, uint32_t weight, uint32_t* out, int width);
// known with bit s set where bytes [s * segmentBytes, (s + 1) * segmentBytes) of in (the last
// segment may be shorter) differ from previous's; segments already in known are not compared.
// At most 64 segments.
uint64_t RowChanges(const uint8_t* in, const uint8_t* previous, int rowBytes, int segmentBytes,
                    uint64_t known);

// The plain loops every vectorised kernel must equal.
namespace reference {
void LookUpRow(const uint32_t* in, uint32_t* out, int width, const GammaTables& tables);
void ClampRow(const uint32_t* in, uint32_t* out, int width, uint32_t ceiling);
void ClampRowRgba(const uint32_t* in, uint32_t* out, int width, uint32_t ceiling);
void ScaleRow(const uint32_t* in, const int32_t* first, const int32_t* second,
              const uint32_t* weight, uint32_t* out, int width);
void BlendRows(const uint32_t* a, const uint32_t* b, uint32_t weight, uint32_t* out, int width);
uint64_t RowChanges(const uint8_t* in, const uint8_t* previous, int rowBytes, int segmentBytes,
                    uint64_t known);
}  // namespace reference

// The vector target the kernels use now, by name.
const char* PresentationTargetName();

}  // namespace ddraw
