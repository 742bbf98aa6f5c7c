// Textured quads through Direct3D 7: texture sprites drawn scaled, turned about their centre
// and translucent into the screen's back buffer, inside one scene per frame.
#pragma once

#include <cstdint>

#include "platform/ddraw/ddraw.h"
#include "runtime/object_table.h"

// A pre-transformed, pre-lit vertex: D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR |
// D3DFVF_TEX1.
struct QuadVertex {
    float x;
    float y;
    float z;
    float rhw;
    DWORD diffuse;
    DWORD specular;
    float tu;
    float tv;
};
static_assert(sizeof(QuadVertex) == 32);
constexpr DWORD kQuadVertexFormat = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;

struct QuadSprite {
    // The surface of the texture sprite, borrowed; non-zero marks the record present.
    IDirectDrawSurface7* texture;
    // The strip 0, 1, 2, 3, relative to the quad's top-left corner.
    QuadVertex vertices[4];
    int16_t width;
    int16_t height;
    // Degrees; relative turns add to it.
    int16_t angle;
};

struct QuadDeviceState {
    IDirect3D7* direct3d;
    IDirect3DDevice7* device;
    BOOL needsDevice;
    // The screen's openStamp when the device was made.
    DWORD deviceStamp;
    BOOL inScene;
    // 0: point filtering, any other value: linear.
    int32_t filter;
    D3DVIEWPORT7 viewport;
};
extern QuadDeviceState QuadDevice;
extern ObjectTable<QuadSprite> QuadSpriteTable;

// 1 when the Direct3D 7 interface was obtained from the DirectDraw object, else 0.
BOOL QuadSpriteInit();
// Makes quad sprite number from texture sprite spriteNumber (a sprite loaded in mode 4); the
// record's address, or null.
QuadSprite* QuadSpriteCreate(ObjectId number, ObjectId spriteNumber);
// The texture is not touched.
void QuadSpriteFree(ObjectId number);
void QuadSpriteFreeAll();
// The drawn size; the vertices go back to the unturned rectangle.
void QuadSpriteResize(ObjectId number, int32_t width, int32_t height);
// Turns the vertices about the centre by angle degrees, added to the stored angle when add is
// non-zero.
void QuadSpriteRotate(ObjectId number, int32_t angle, int32_t add);
// The quad with its top-left corner at (x, y), alpha 0 (invisible) to 255 (opaque); the result
// of DrawPrimitive, D3D_OK when there is nothing to draw with.
HRESULT QuadSpriteDraw(ObjectId number, int32_t x, int32_t y, int32_t alpha);
// 1 when a scene was begun; makes the device first when there is none for the open screen.
BOOL QuadSceneBegin();
void QuadSceneEnd();
void QuadSpriteFilter(int32_t filter);
// Releases the device and the Direct3D interface, after QuadSpriteFreeAll.
void QuadSpriteShutdown();
