// The software rasteriser behind the Direct3D 7 device: pre-transformed, lit, single-textured
// triangle strips into a locked surface, with colour key, point or bilinear sampling and
// blending, one pass per scanline.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ddraw/ddraw.h"

// The vertex of D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1.
struct RasterVertex {
    float x;
    float y;
    float z;
    float rhw;
    DWORD diffuse;
    DWORD specular;
    float tu;
    float tv;
};
static_assert(sizeof(RasterVertex) == 32);
constexpr DWORD kRasterVertexFormat =
    D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;

// One colour channel of a packed RGB pixel: at most 8 bits wide.
struct RasterChannel {
    uint32_t shift;
    uint32_t maximum;
    // 16.16 factor that widens a value of 0..maximum to 0..255, rounded.
    uint32_t widen;
};

struct RasterPixelLayout {
    int32_t bytesPerPixel;
    RasterChannel red;
    RasterChannel green;
    RasterChannel blue;
    // X8R8G8B8: the layout the fast paths read and write without conversion.
    bool xrgb8888;
};

// False for anything but 16-, 24- or 32-bit RGB with channels of 1 to 8 contiguous bits.
bool RasterPixelLayoutFrom(const DDPIXELFORMAT& format, RasterPixelLayout* layout);
uint32_t RasterReadPixel(const RasterPixelLayout& layout, const uint8_t* at);
void RasterWritePixel(const RasterPixelLayout& layout, uint8_t* at, uint32_t pixel);
// Between a pixel value of the layout and a colour 0x00RRGGBB.
uint32_t RasterPixelToColor(const RasterPixelLayout& layout, uint32_t pixel);
uint32_t RasterPixelFromColor(const RasterPixelLayout& layout, uint32_t color);

struct RasterTarget {
    uint8_t* pixels;
    int32_t pitch;
    int32_t width;
    int32_t height;
    RasterPixelLayout layout;
};

// Texels are colours 0x00RRGGBB; their top byte is ignored.
struct RasterTexture {
    const uint32_t* texels;
    // In texels.
    int32_t pitch;
    int32_t width;
    int32_t height;
    bool keyed;
    // A colour 0x00RRGGBB.
    uint32_t key;
};

struct RasterState {
    bool linear;
    bool colorKey;
    bool alphaBlend;
    DWORD sourceBlend;
    DWORD destinationBlend;
    DWORD colorOperation;
    DWORD alphaOperation;
};

// Draws triangles (i, i+1, i+2) of the strip; a null texture draws the diffuse colour. Pixel
// centres lie at integer coordinates; the top-left rule decides pixels on an edge, so triangles
// that share an edge neither overlap nor leave a gap.
void RasterDrawTriangleStrip(const RasterTarget& target, const RasterTexture* texture,
                             const RasterState& state, const void* vertices, size_t count);
