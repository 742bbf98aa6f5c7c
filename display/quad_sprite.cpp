/*
 * Draws textured rectangles through Direct3D 7, each with its own size, turn and transparency.
 * Quads live in a numbered table with corners relative to their own origin, and a draw shifts
 * copies of them to the screen position. Draws belong between QuadSceneBegin, which makes the
 * device when needed and sets up blending, and QuadSceneEnd. QuadSpriteInit comes before all of
 * this and itself needs the shared DirectDraw object.
 */
#include "display/quad_sprite.h"

#include <cmath>

#include "display/multimedia_base.h"
#include "display/screen.h"
#include "display/sprite.h"

QuadDeviceState QuadDevice;
ObjectTable<QuadSprite> QuadSpriteTable;

namespace {

// Degrees to radians and the step from one corner to the next, as the turns have always
// been made: 90 x 0.0175 = 1.575, not pi / 2.
constexpr double kRadiansPerDegree = 0.0175;
constexpr double kCornerStep = 1.575;

void QuadSpriteSetRectangle(QuadSprite* quad) {
    const float width = quad->width;
    const float height = quad->height;
    // Triangle strip order: top left, top right, bottom left, bottom right. The texture corners in
    // QuadSpriteCreate use the same order, so the two lists have to change together.
    const float corners[4][2] = {{0, 0}, {width, 0}, {0, height}, {width, height}};
    for (int i = 0; i < 4; ++i) {
        quad->vertices[i].x = corners[i][0];
        quad->vertices[i].y = corners[i][1];
    }
}

}  // namespace

BOOL QuadSpriteInit() {
    QuadSpriteTable.Init(50, 50);
    BOOL result = 0;
    if (MultimediaBase.directDraw != nullptr) {
        void* direct3d = nullptr;
        if (MultimediaBase.directDraw->QueryInterface(IID_IDirect3D7, &direct3d) >= 0 &&
            direct3d != nullptr) {
            QuadDevice.direct3d = static_cast<IDirect3D7*>(direct3d);
            result = 1;
        }
    }
    // The device waits for the first QuadSceneBegin, as it is created on the screen's back buffer.
    QuadDevice.needsDevice = 1;
    QuadDevice.inScene = 0;
    return result;
}

QuadSprite* QuadSpriteCreate(ObjectId number, ObjectId spriteNumber) {
    QuadSprite* quad = QuadSpriteTable.Acquire(number);
    QuadSpriteFree(number);
    if (quad == nullptr) {
        return nullptr;
    }
    const Sprite* sprite = SpriteTable.Find(spriteNumber);
    if (sprite == nullptr || sprite->mode != kSpriteModeTexture) {
        // A dynamic record that never became present would otherwise stay in the chain.
        if (number == -1) {
            // A dynamic record goes by its own address, so -1 would not name it here.
            QuadSpriteTable.Release(reinterpret_cast<ObjectId>(quad));
        }
        return nullptr;
    }
    quad->width = sprite->width;
    quad->height = sprite->height;
    quad->angle = 0;
    static constexpr float kTextureCorners[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};
    for (int i = 0; i < 4; ++i) {
        QuadVertex& vertex = quad->vertices[i];
        vertex.z = 0.0f;
        vertex.rhw = 1.0f;
        vertex.diffuse = 0xFFFFFFFF;
        vertex.specular = 0;
        // Texture coordinates run from 0 to 1 whatever the size, so a resize stretches the whole
        // picture.
        vertex.tu = kTextureCorners[i][0];
        vertex.tv = kTextureCorners[i][1];
    }
    QuadSpriteSetRectangle(quad);
    // No reference is added, so the sprite's surface has to outlive the quad's use of it.
    quad->texture = static_cast<IDirectDrawSurface7*>(sprite->surface);
    return quad;
}

void QuadSpriteFree(ObjectId number) {
    if (QuadSpriteTable.Find(number) != nullptr) {
        QuadSpriteTable.Release(number);
    }
}

void QuadSpriteFreeAll() {
    QuadSpriteTable.FreeAll(QuadSpriteFree);
}

void QuadSpriteResize(ObjectId number, int32_t width, int32_t height) {
    QuadSprite* quad = QuadSpriteTable.Find(number);
    if (quad == nullptr) {
        return;
    }
    quad->width = static_cast<int16_t>(width);
    quad->height = static_cast<int16_t>(height);
    // Puts the corners back upright. The stored angle stays, and the next adding turn starts from
    // it.
    QuadSpriteSetRectangle(quad);
}

void QuadSpriteRotate(ObjectId number, int32_t angle, int32_t add) {
    QuadSprite* quad = QuadSpriteTable.Find(number);
    if (quad == nullptr) {
        return;
    }
    const int32_t halfWidth = quad->width / 2;
    const int32_t halfHeight = quad->height / 2;
    // Adding 20 to a stored 350 stores 370, and the next 20 gives 370 % 360 + 20 = 30. Without add
    // the angle counts from zero and the stored one is cleared.
    if (add != 0) {
        // Wraps as the 32-bit sum always has; only 16 bits are kept anyway.
        angle = static_cast<int32_t>(static_cast<uint32_t>(angle) +
                                     static_cast<uint32_t>(quad->angle % 360));
        quad->angle = static_cast<int16_t>(angle);
    } else {
        quad->angle = 0;
    }
    float radians = static_cast<float>(kRadiansPerDegree * angle);
    // Each corner is the centre plus (halfWidth, -halfHeight) turned one step further.
    static constexpr int kCorners[4] = {0, 1, 3, 2};
    // Follows the outline clockwise. Plain 0, 1, 2, 3 would cross over between corners 1 and 2 and
    // twist the quad.
    for (int corner : kCorners) {
        const double cosine = std::cos(static_cast<double>(radians));
        const double sine = std::sin(static_cast<double>(radians));
        // For a 40 by 40 quad at angle 0, corner 0 comes to (40, 0) and corner 1 to about (39.9,
        // 40.1), the small error coming from the step of 1.575.
        quad->vertices[corner].x =
            static_cast<float>(halfWidth * cosine + halfHeight * sine + halfWidth);
        quad->vertices[corner].y =
            static_cast<float>(halfWidth * sine - halfHeight * cosine + halfHeight);
        radians = static_cast<float>(radians + kCornerStep);
    }
}

HRESULT QuadSpriteDraw(ObjectId number, int32_t x, int32_t y, int32_t alpha) {
    const QuadSprite* quad = QuadSpriteTable.Find(number);
    IDirect3DDevice7* device = QuadDevice.device;
    // A missing quad or device counts as success with nothing drawn.
    if (quad == nullptr || device == nullptr) {
        return D3D_OK;
    }
    // Works on copies, so the stored corners keep their own origin and full alpha for the next
    // draw.
    QuadVertex copies[4];
    const float left = static_cast<float>(x);
    const float top = static_cast<float>(y);
    // Only the low 8 bits of alpha reach the colour, which stays white.
    const DWORD diffuseMask = static_cast<DWORD>(alpha) << 24 | 0xFFFFFF;
    for (int i = 0; i < 4; ++i) {
        copies[i] = quad->vertices[i];
        copies[i].x = copies[i].x + left;
        copies[i].y = copies[i].y + top;
        // Alpha 128 turns 0xFFFFFFFF into 0x80FFFFFF, and 384 gives the same.
        copies[i].diffuse &= diffuseMask;
    }
    device->SetTextureStageState(0, D3DTSS_MAGFILTER,
                                 QuadDevice.filter != 0 ? D3DTFG_LINEAR : D3DTFG_POINT);
    device->SetTexture(0, quad->texture);
    // The second argument is by default the diffuse colour in stage 0, so the alpha passed in sets
    // the transparency and the texture's own alpha plays no part.
    device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
    return device->DrawPrimitive(D3DPT_TRIANGLESTRIP, kQuadVertexFormat, copies, 4, 0);
}

BOOL QuadSceneBegin() {
    // A device is tied to the back buffer it was created on, so a changed openStamp calls for a
    // new one.
    if (QuadDevice.needsDevice || QuadDevice.deviceStamp != ScreenState.openStamp) {
        if (QuadDevice.device != nullptr) {
            QuadDevice.device->Release();
            QuadDevice.device = nullptr;
            // A scene left open goes with its device.
            QuadDevice.inScene = 0;
        }
        // A failed attempt leaves the flag and the stamp, so the next scene tries again.
        if (QuadDevice.direct3d != nullptr &&
            QuadDevice.direct3d->CreateDevice(IID_IDirect3DHALDevice, ScreenState.backBuffer,
                                              &QuadDevice.device) >= 0 &&
            QuadDevice.device != nullptr &&
            QuadDevice.device->GetViewport(&QuadDevice.viewport) >= 0) {
            QuadDevice.needsDevice = 0;
            QuadDevice.deviceStamp = ScreenState.openStamp;
        }
    }
    IDirect3DDevice7* device = QuadDevice.device;
    if (device == nullptr || device->BeginScene() < 0) {
        return 0;
    }
    // Set for every scene, because a new device starts with its default states. Source and target
    // are mixed by alpha, and pixels in the texture's colour key are left out.
    device->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
    device->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA);
    device->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_INVSRCALPHA);
    device->SetRenderState(D3DRENDERSTATE_COLORKEYENABLE, TRUE);
    QuadDevice.inScene = 1;
    return 1;
}

void QuadSceneEnd() {
    // Pairs each EndScene with a BeginScene that succeeded; a further call does nothing.
    if (QuadDevice.inScene) {
        QuadDevice.device->EndScene();
        QuadDevice.inScene = 0;
    }
}

void QuadSpriteFilter(int32_t filter) {
    QuadDevice.filter = filter;
}

void QuadSpriteShutdown() {
    // An open scene ends first, then the device goes, then the Direct3D object that made it.
    if (QuadDevice.device != nullptr) {
        if (QuadDevice.inScene) {
            QuadDevice.device->EndScene();
        }
        QuadDevice.device->Release();
    }
    if (QuadDevice.direct3d != nullptr) {
        QuadDevice.direct3d->Release();
    }
    // Forgets the released pointers. The quad table is not touched, and QuadSpriteInit has to run
    // again before another scene can begin.
    QuadDevice = {};
}
