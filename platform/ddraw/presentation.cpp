#include "platform/ddraw/presentation.h"

#include <cstring>

namespace ddraw {

namespace {

// Replicating the high bits into the low ones makes the widest value reach 255.
constexpr uint32_t Widen5(uint32_t value) {
    return (value << 3) | (value >> 2);
}
constexpr uint32_t Widen6(uint32_t value) {
    return (value << 2) | (value >> 4);
}
constexpr uint32_t Widen3(uint32_t value) {
    return (value << 5) | (value << 2) | (value >> 1);
}
constexpr uint32_t Widen2(uint32_t value) {
    return value * 0x55;
}

void Convert8(const uint8_t* source, int sourcePitch, int width, int height,
              const GammaTables& tables, uint8_t* destination, int destinationPitch) {
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = source + static_cast<ptrdiff_t>(y) * sourcePitch;
        uint32_t* out =
            reinterpret_cast<uint32_t*>(destination + static_cast<ptrdiff_t>(y) * destinationPitch);
        for (int x = 0; x < width; ++x)
            out[x] = tables.palette[in[x]];
    }
}

void Convert16(const uint8_t* source, int sourcePitch, int width, int height,
               const GammaTables& tables, uint8_t* destination, int destinationPitch) {
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = source + static_cast<ptrdiff_t>(y) * sourcePitch;
        uint32_t* out =
            reinterpret_cast<uint32_t*>(destination + static_cast<ptrdiff_t>(y) * destinationPitch);
        for (int x = 0; x < width; ++x) {
            uint16_t pixel;
            std::memcpy(&pixel, in + 2 * x, 2);
            out[x] = tables.red5[pixel >> 11] | tables.green6[(pixel >> 5) & 63] |
                     tables.blue5[pixel & 31];
        }
    }
}

void Convert24(const uint8_t* source, int sourcePitch, int width, int height,
               const GammaTables& tables, uint8_t* destination, int destinationPitch) {
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = source + static_cast<ptrdiff_t>(y) * sourcePitch;
        uint32_t* out =
            reinterpret_cast<uint32_t*>(destination + static_cast<ptrdiff_t>(y) * destinationPitch);
        for (int x = 0; x < width; ++x) {
            const uint8_t* pixel = in + 3 * x;
            out[x] = tables.blue[pixel[0]] | tables.green[pixel[1]] | tables.red[pixel[2]];
        }
    }
}

void Convert32(const uint8_t* source, int sourcePitch, int width, int height,
               const GammaTables& tables, uint8_t* destination, int destinationPitch) {
    for (int y = 0; y < height; ++y) {
        const uint32_t* in =
            reinterpret_cast<const uint32_t*>(source + static_cast<ptrdiff_t>(y) * sourcePitch);
        uint32_t* out =
            reinterpret_cast<uint32_t*>(destination + static_cast<ptrdiff_t>(y) * destinationPitch);
        if (tables.identity) {
            // The unused byte is cleared so that every presented picture is the same for the
            // same colours, whatever the surface held there.
            for (int x = 0; x < width; ++x)
                out[x] = in[x] & 0x00FFFFFF;
        } else {
            for (int x = 0; x < width; ++x) {
                const uint32_t pixel = in[x];
                out[x] = tables.red[(pixel >> 16) & 255] | tables.green[(pixel >> 8) & 255] |
                         tables.blue[pixel & 255];
            }
        }
    }
}

}  // namespace

uint32_t FixedPaletteColor(uint8_t index) {
    return (Widen3(index >> 5) << 16) | (Widen3((index >> 2) & 7) << 8) | Widen2(index & 3);
}

void GammaTablesBuild(const DDGAMMARAMP& ramp, GammaTables* tables) {
    tables->identity = true;
    for (uint32_t i = 0; i < 256; ++i) {
        const uint32_t red = ramp.red[i] >> 8;
        const uint32_t green = ramp.green[i] >> 8;
        const uint32_t blue = ramp.blue[i] >> 8;
        if (red != i || green != i || blue != i)
            tables->identity = false;
        tables->red[i] = red << 16;
        tables->green[i] = green << 8;
        tables->blue[i] = blue;
    }
    for (uint32_t i = 0; i < 32; ++i) {
        tables->red5[i] = tables->red[Widen5(i)];
        tables->blue5[i] = tables->blue[Widen5(i)];
    }
    for (uint32_t i = 0; i < 64; ++i)
        tables->green6[i] = tables->green[Widen6(i)];
    for (uint32_t i = 0; i < 256; ++i) {
        const uint32_t color = FixedPaletteColor(static_cast<uint8_t>(i));
        tables->palette[i] = tables->red[(color >> 16) & 255] | tables->green[(color >> 8) & 255] |
                             tables->blue[color & 255];
    }
}

void PresentationConvert(const uint8_t* source, int sourcePitch, int width, int height,
                         int bitsPerPixel, const GammaTables& tables, uint32_t* destination,
                         int destinationPitchBytes) {
    uint8_t* out = reinterpret_cast<uint8_t*>(destination);
    switch (bitsPerPixel) {
        case 8:
            Convert8(source, sourcePitch, width, height, tables, out, destinationPitchBytes);
            break;
        case 16:
            Convert16(source, sourcePitch, width, height, tables, out, destinationPitchBytes);
            break;
        case 24:
            Convert24(source, sourcePitch, width, height, tables, out, destinationPitchBytes);
            break;
        case 32:
            Convert32(source, sourcePitch, width, height, tables, out, destinationPitchBytes);
            break;
        default:
            break;
    }
}

}  // namespace ddraw
