#include "platform/ddraw/presentation.h"

#include <immintrin.h>

#include <cstring>

#include "platform/ddraw/vector_level.h"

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

// ---- 32 bits: one row at a time, by the widest loop the processor runs ------------------------

using Row32Function = void (*)(const uint32_t* in, uint32_t* out, int width,
                               const GammaTables& tables);

void LookUpRowScalar(const uint32_t* in, uint32_t* out, int width, const GammaTables& tables) {
    for (int x = 0; x < width; ++x) {
        const uint32_t pixel = in[x];
        out[x] = tables.red[(pixel >> 16) & 255] | tables.green[(pixel >> 8) & 255] |
                 tables.blue[pixel & 255];
    }
}

// Three gathers from the shifted tables per eight pixels.
__attribute__((target("avx2"))) void LookUpRowAvx2(const uint32_t* in, uint32_t* out, int width,
                                                   const GammaTables& tables) {
    const __m256i level = _mm256_set1_epi32(255);
    const auto* red = reinterpret_cast<const int*>(tables.red);
    const auto* green = reinterpret_cast<const int*>(tables.green);
    const auto* blue = reinterpret_cast<const int*>(tables.blue);
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x));
        const __m256i b = _mm256_i32gather_epi32(blue, _mm256_and_si256(pixels, level), 4);
        const __m256i g =
            _mm256_i32gather_epi32(green, _mm256_and_si256(_mm256_srli_epi32(pixels, 8), level), 4);
        const __m256i r =
            _mm256_i32gather_epi32(red, _mm256_and_si256(_mm256_srli_epi32(pixels, 16), level), 4);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                            _mm256_or_si256(_mm256_or_si256(b, g), r));
    }
    LookUpRowScalar(in + x, out + x, width - x, tables);
}

#define SPRITE_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))

// Each channel's 256 levels sit in four registers; a byte permute over two of them looks up
// 64 bytes at once by the low 7 bits of each, and the masks pick, per byte, the channel it
// belongs to and the half of the table its top bit names. Bytes of other channels pass through
// the permute unchanged, so six permutes finish sixteen pixels.
SPRITE_AVX512 void LookUpRowAvx512(const uint32_t* in, uint32_t* out, int width,
                                   const GammaTables& tables) {
    const uint8_t* levels[3] = {tables.blueLevel, tables.greenLevel, tables.redLevel};
    __m512i low[3], high[3];
    for (int c = 0; c < 3; ++c) {
        low[c] = _mm512_loadu_si512(levels[c]);
        high[c] = _mm512_loadu_si512(levels[c] + 128);
    }
    __m512i lowNext[3], highNext[3];
    for (int c = 0; c < 3; ++c) {
        lowNext[c] = _mm512_loadu_si512(levels[c] + 64);
        highNext[c] = _mm512_loadu_si512(levels[c] + 192);
    }
    constexpr __mmask64 kBlue = 0x1111111111111111ull;
    const __m512i colour = _mm512_set1_epi32(0x00FFFFFF);
    int x = 0;
    while (x < width) {
        const int count = width - x < 16 ? width - x : 16;
        const __mmask16 lanes = static_cast<__mmask16>((1u << count) - 1);
        __m512i pixels = _mm512_maskz_loadu_epi32(lanes, in + x);
        const __mmask64 top = _mm512_movepi8_mask(pixels);
        for (int c = 0; c < 3; ++c) {
            const __mmask64 channel = kBlue << c;
            pixels = _mm512_mask2_permutex2var_epi8(low[c], pixels, channel & ~top, lowNext[c]);
            pixels = _mm512_mask2_permutex2var_epi8(high[c], pixels, channel & top, highNext[c]);
        }
        _mm512_mask_storeu_epi32(out + x, lanes, _mm512_and_si512(pixels, colour));
        x += count;
    }
}

// SSE2 is part of every x86-64.
void ClampRowSse2(const uint32_t* in, uint32_t* out, int width, const GammaTables& tables) {
    uint32_t ceiling;
    std::memcpy(&ceiling, tables.ceiling, sizeof ceiling);
    const __m128i ceilings = _mm_set1_epi32(static_cast<int>(ceiling));
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        const __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_min_epu8(pixels, ceilings));
    }
    LookUpRowScalar(in + x, out + x, width - x, tables);
}

__attribute__((target("avx2"))) void ClampRowAvx2(const uint32_t* in, uint32_t* out, int width,
                                                  const GammaTables& tables) {
    uint32_t ceiling;
    std::memcpy(&ceiling, tables.ceiling, sizeof ceiling);
    const __m256i ceilings = _mm256_set1_epi32(static_cast<int>(ceiling));
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        const __m256i pixels = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + x));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_min_epu8(pixels, ceilings));
    }
    ClampRowSse2(in + x, out + x, width - x, tables);
}

Row32Function ChooseRow32(const GammaTables& tables) {
    switch (VectorLevelInUse()) {
        case VectorLevel::kAvx512:
            return tables.clamp ? ClampRowAvx2 : LookUpRowAvx512;
        case VectorLevel::kAvx2:
            return tables.clamp ? ClampRowAvx2 : LookUpRowAvx2;
        case VectorLevel::kScalar:
            break;
    }
    return tables.clamp ? ClampRowSse2 : LookUpRowScalar;
}

void Convert32(const uint8_t* source, int sourcePitch, int width, int height,
               const GammaTables& tables, uint8_t* destination, int destinationPitch) {
    const Row32Function convert = ChooseRow32(tables);
    for (int y = 0; y < height; ++y) {
        const uint32_t* in =
            reinterpret_cast<const uint32_t*>(source + static_cast<ptrdiff_t>(y) * sourcePitch);
        uint32_t* out =
            reinterpret_cast<uint32_t*>(destination + static_cast<ptrdiff_t>(y) * destinationPitch);
        convert(in, out, width, tables);
    }
}

}  // namespace

uint32_t FixedPaletteColor(uint8_t index) {
    return (Widen3(index >> 5) << 16) | (Widen3((index >> 2) & 7) << 8) | Widen2(index & 3);
}

namespace {

// The ceiling c when levels[i] is min(i, c) for every i.
bool ClampCeiling(const uint8_t levels[256], uint8_t* ceiling) {
    const uint8_t top = levels[255];
    for (uint32_t i = 0; i < 256; ++i) {
        if (levels[i] != (i < top ? i : top))
            return false;
    }
    *ceiling = top;
    return true;
}

}  // namespace

void GammaTablesBuild(const DDGAMMARAMP& ramp, GammaTables* tables) {
    for (uint32_t i = 0; i < 256; ++i) {
        const uint32_t red = ramp.red[i] >> 8;
        const uint32_t green = ramp.green[i] >> 8;
        const uint32_t blue = ramp.blue[i] >> 8;
        tables->red[i] = red << 16;
        tables->green[i] = green << 8;
        tables->blue[i] = blue;
        tables->redLevel[i] = static_cast<uint8_t>(red);
        tables->greenLevel[i] = static_cast<uint8_t>(green);
        tables->blueLevel[i] = static_cast<uint8_t>(blue);
    }
    // Pixels keep blue, green, red and the unused byte in that order in memory.
    tables->ceiling[3] = 0;
    tables->clamp = ClampCeiling(tables->blueLevel, &tables->ceiling[0]) &&
                    ClampCeiling(tables->greenLevel, &tables->ceiling[1]) &&
                    ClampCeiling(tables->redLevel, &tables->ceiling[2]);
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
