// DirectDraw 7, its gamma control and the Direct3D 7 device: the interfaces, records and
// constants that the runtime uses, as abstract classes so tests can put fakes in their place.
#pragma once

#include "platform/win32/win32.h"

// ---- Result codes ---------------------------------------------------------------------------

constexpr HRESULT DD_OK = 0;
constexpr HRESULT D3D_OK = 0;
// These four are aliases of the general COM codes, so a comparison cannot tell DDERR_INVALIDPARAMS
// from E_INVALIDARG.
constexpr HRESULT DDERR_GENERIC = E_FAIL;
constexpr HRESULT DDERR_INVALIDPARAMS = E_INVALIDARG;
constexpr HRESULT DDERR_OUTOFMEMORY = E_OUTOFMEMORY;
constexpr HRESULT DDERR_UNSUPPORTED = E_NOTIMPL;
// The top bit marks a failure and puts the literal beyond a signed 32-bit value, hence the cast.
// The low 16 bits carry the code itself: 0x01C2 is 450.
constexpr HRESULT DDERR_SURFACELOST = static_cast<HRESULT>(0x887601C2);
constexpr HRESULT DDERR_INVALIDMODE = static_cast<HRESULT>(0x88760078);
constexpr HRESULT DDERR_NOEXCLUSIVEMODE = static_cast<HRESULT>(0x887600E1);
constexpr HRESULT DDERR_WRONGMODE = static_cast<HRESULT>(0x8876024B);
constexpr HRESULT DDERR_NOTFOUND = static_cast<HRESULT>(0x887600FF);
constexpr HRESULT DDERR_SURFACEBUSY = static_cast<HRESULT>(0x887601B8);
constexpr HRESULT DDERR_NOTLOCKED = static_cast<HRESULT>(0x887602AA);
constexpr HRESULT DDERR_NOCOLORKEY = static_cast<HRESULT>(0x887600D7);
constexpr HRESULT D3DERR_SCENE_IN_SCENE = static_cast<HRESULT>(0x88760B9C);
constexpr HRESULT D3DERR_SCENE_NOT_IN_SCENE = static_cast<HRESULT>(0x88760B9D);

// ---- Interface identifiers (values of our own; only compared) -------------------------------

inline constexpr GUID IID_IDirectDraw7 = {
    0x5350B001, 0x0001, 0x0007, {'D', 'D', 'R', 'A', 'W', 0, 0, 7}};
// The first field alone tells these identifiers apart, running from 0x5350B001 to 0x5350B006; a
// new one needs a number not yet taken.
inline constexpr GUID IID_IDirectDrawSurface7 = {
    0x5350B002, 0x0001, 0x0007, {'D', 'D', 'S', 'U', 'R', 'F', 0, 7}};
inline constexpr GUID IID_IDirectDrawGammaControl = {
    0x5350B003, 0x0001, 0x0007, {'D', 'D', 'G', 'A', 'M', 'M', 'A', 0}};
inline constexpr GUID IID_IDirect3D7 = {0x5350B004, 0x0001, 0x0007, {'D', '3', 'D', 0, 0, 0, 0, 7}};
// This one and the next name kinds of device for IDirect3D7::CreateDevice.
inline constexpr GUID IID_IDirect3DHALDevice = {
    0x5350B005, 0x0001, 0x0007, {'D', '3', 'D', 'H', 'A', 'L', 0, 0}};
inline constexpr GUID IID_IDirect3DRGBDevice = {
    0x5350B006, 0x0001, 0x0007, {'D', '3', 'D', 'R', 'G', 'B', 0, 0}};

// ---- Records --------------------------------------------------------------------------------

struct DDPIXELFORMAT {
    DWORD dwSize;
    // DDPF_ bits that say how to read the rest: with DDPF_RGB the masks describe a pixel, with
    // DDPF_PALETTEINDEXED8 a pixel is an index into a palette.
    DWORD dwFlags;
    DWORD dwFourCC;
    DWORD dwRGBBitCount;
    // Each mask marks the bits of one channel within a pixel; a 16-bit 5-6-5 format has 0xF800,
    // 0x07E0 and 0x001F.
    DWORD dwRBitMask;
    DWORD dwGBitMask;
    DWORD dwBBitMask;
    DWORD dwRGBAlphaBitMask;
};

// A range of raw pixel values in the surface's own format, both ends included; a single
// transparent colour has the same value in both fields.
struct DDCOLORKEY {
    DWORD dwColorSpaceLowValue;
    DWORD dwColorSpaceHighValue;
};

struct DDSCAPS2 {
    DWORD dwCaps;
    DWORD dwCaps2;
    DWORD dwCaps3;
    DWORD dwCaps4;
};

// A field counts only when its DDSD_ bit is set in dwFlags, so whoever fills one must set the bit
// too. Height stands before width, which matters to positional initialisers. The pointer makes the
// size depend on the build: 124 bytes in a 32-bit one, more in a 64-bit one.
struct DDSURFACEDESC2 {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwHeight;
    DWORD dwWidth;
    // Bytes from the start of one row to the next. It can exceed the width times the pixel size,
    // so rows must be stepped by it and not by the width.
    LONG lPitch;
    DWORD dwBackBufferCount;
    DWORD dwRefreshRate;
    DWORD dwAlphaBitDepth;
    DWORD dwReserved;
    // The pixel address that Lock supplies; it must not be used after Unlock.
    void* lpSurface;
    DDCOLORKEY ddckCKDestOverlay;
    DDCOLORKEY ddckCKDestBlt;
    DDCOLORKEY ddckCKSrcOverlay;
    DDCOLORKEY ddckCKSrcBlt;
    DDPIXELFORMAT ddpfPixelFormat;
    DDSCAPS2 ddsCaps;
    DWORD dwTextureStage;
};

struct DDBLTFX {
    DWORD dwSize;
    DWORD dwDDFX;
    DWORD dwROP;
    DWORD dwDDROP;
    DWORD dwRotationAngle;
    DWORD dwZBufferOpCode;
    DWORD dwZBufferLow;
    DWORD dwZBufferHigh;
    DWORD dwZBufferBaseDest;
    DWORD dwZDestConstBitDepth;
    DWORD dwZDestConst;
    DWORD dwZSrcConstBitDepth;
    DWORD dwZSrcConst;
    DWORD dwAlphaEdgeBlendBitDepth;
    DWORD dwAlphaEdgeBlend;
    DWORD dwReserved;
    DWORD dwAlphaDestConstBitDepth;
    DWORD dwAlphaDestConst;
    DWORD dwAlphaSrcConstBitDepth;
    DWORD dwAlphaSrcConst;
    // For DDBLT_COLORFILL: a raw pixel value in the destination's format, not a general RGB
    // colour.
    DWORD dwFillColor;
    DDCOLORKEY ddckDestColorkey;
    DDCOLORKEY ddckSrcColorkey;
};
// 21 DWORD fields and two colour keys of two DWORDs each make 25 times 4 bytes. With no pointer
// among them, the size is the same in 32-bit and 64-bit builds.
static_assert(sizeof(DDBLTFX) == 100);

// Each table is indexed by an 8-bit channel level and yields a 16-bit output level.
struct DDGAMMARAMP {
    WORD red[256];
    WORD green[256];
    WORD blue[256];
};

// ---- Flags ----------------------------------------------------------------------------------

constexpr DWORD DDSCL_FULLSCREEN = 0x00000001;
constexpr DWORD DDSCL_NORMAL = 0x00000008;
constexpr DWORD DDSCL_EXCLUSIVE = 0x00000010;

// The bits combine with OR, and a test for several must compare the whole mask: width and height
// together are 0x6.
constexpr DWORD DDSD_CAPS = 0x00000001;
constexpr DWORD DDSD_HEIGHT = 0x00000002;
constexpr DWORD DDSD_WIDTH = 0x00000004;
constexpr DWORD DDSD_PITCH = 0x00000008;
constexpr DWORD DDSD_BACKBUFFERCOUNT = 0x00000020;
constexpr DWORD DDSD_LPSURFACE = 0x00000800;
constexpr DWORD DDSD_PIXELFORMAT = 0x00001000;
constexpr DWORD DDSD_CKSRCBLT = 0x00010000;

// A flipping primary is asked for with 0x218, that is primary, flip and complex; CreatePrimary
// adds front buffer, 3D device and video memory, which makes 0x6238.
constexpr DWORD DDSCAPS_BACKBUFFER = 0x00000004;
constexpr DWORD DDSCAPS_COMPLEX = 0x00000008;
constexpr DWORD DDSCAPS_FLIP = 0x00000010;
constexpr DWORD DDSCAPS_FRONTBUFFER = 0x00000020;
constexpr DWORD DDSCAPS_OFFSCREENPLAIN = 0x00000040;
constexpr DWORD DDSCAPS_PRIMARYSURFACE = 0x00000200;
constexpr DWORD DDSCAPS_SYSTEMMEMORY = 0x00000800;
constexpr DWORD DDSCAPS_TEXTURE = 0x00001000;
constexpr DWORD DDSCAPS_3DDEVICE = 0x00002000;
constexpr DWORD DDSCAPS_VIDEOMEMORY = 0x00004000;

constexpr DWORD DDPF_PALETTEINDEXED8 = 0x00000020;
constexpr DWORD DDPF_RGB = 0x00000040;

// The wait flags are not interchangeable: it is 0x1 for Lock and Flip, 0x01000000 for Blt and 0x10
// for BltFast.
constexpr DWORD DDLOCK_WAIT = 0x00000001;

constexpr DWORD DDFLIP_WAIT = 0x00000001;
constexpr DWORD DDFLIP_NOVSYNC = 0x00000008;

constexpr DWORD DDBLT_COLORFILL = 0x00000400;
constexpr DWORD DDBLT_WAIT = 0x01000000;

// Being zero, this cannot be tested with a bitwise AND; an opaque copy is one without
// DDBLTFAST_SRCCOLORKEY.
constexpr DWORD DDBLTFAST_NOCOLORKEY = 0x00000000;
constexpr DWORD DDBLTFAST_SRCCOLORKEY = 0x00000001;
constexpr DWORD DDBLTFAST_WAIT = 0x00000010;

constexpr DWORD DDCKEY_COLORSPACE = 0x00000001;
constexpr DWORD DDCKEY_SRCBLT = 0x00000008;

// ---- DirectDraw interfaces ------------------------------------------------------------------

struct IDirectDrawSurface7 : IUnknown {
    // The way from the front of a flip chain to its back buffer, chosen by the caps passed in. By
    // COM rules the returned surface carries a reference that the caller releases.
    virtual HRESULT GetAttachedSurface(DDSCAPS2* caps, IDirectDrawSurface7** surface) = 0;
    // A null area means the whole surface. Each successful Lock needs its Unlock before the
    // surface is blitted or flipped.
    virtual HRESULT Lock(RECT* area, DDSURFACEDESC2* description, DWORD flags, HANDLE event) = 0;
    virtual HRESULT Unlock(RECT* area) = 0;
    virtual HRESULT Flip(IDirectDrawSurface7* target, DWORD flags) = 0;
    // The source may be null for a colour fill, which takes its value from the effects record.
    virtual HRESULT Blt(RECT* destinationArea, IDirectDrawSurface7* source, RECT* sourceArea,
                        DWORD flags, DDBLTFX* effects) = 0;
    // Takes only a destination corner, since the size is that of the source area: this copy cannot
    // stretch.
    virtual HRESULT BltFast(DWORD x, DWORD y, IDirectDrawSurface7* source, RECT* sourceArea,
                            DWORD transfer) = 0;
    virtual HRESULT SetColorKey(DWORD flags, DDCOLORKEY* key) = 0;
    virtual HRESULT GetColorKey(DWORD flags, DDCOLORKEY* key) = 0;
    // Must be paired with ReleaseDC, as Lock is with Unlock.
    virtual HRESULT GetDC(HDC* dc) = 0;
    virtual HRESULT ReleaseDC(HDC dc) = 0;
    virtual HRESULT GetSurfaceDesc(DDSURFACEDESC2* description) = 0;
    virtual HRESULT IsLost() = 0;
    // Brings back the memory of a lost surface but not its picture, which has to be drawn again.
    virtual HRESULT Restore() = 0;
};

// Declares only some of the system interface's methods, so the virtual table differs and a pointer
// from the system's own DirectDraw must not be used through this type.
struct IDirectDraw7 : IUnknown {
    virtual HRESULT SetCooperativeLevel(HWND window, DWORD flags) = 0;
    virtual HRESULT SetDisplayMode(DWORD width, DWORD height, DWORD bitsPerPixel, DWORD refreshRate,
                                   DWORD flags) = 0;
    virtual HRESULT RestoreDisplayMode() = 0;
    virtual HRESULT CreateSurface(DDSURFACEDESC2* description, IDirectDrawSurface7** surface,
                                  IUnknown* outer) = 0;
    virtual HRESULT GetMonitorFrequency(DWORD* frequency) = 0;
    virtual HRESULT RestoreAllSurfaces() = 0;
};

// Reached through QueryInterface on the primary surface, not on the DirectDraw object.
struct IDirectDrawGammaControl : IUnknown {
    virtual HRESULT GetGammaRamp(DWORD flags, DDGAMMARAMP* ramp) = 0;
    virtual HRESULT SetGammaRamp(DWORD flags, DDGAMMARAMP* ramp) = 0;
};

// ---- Direct3D 7 -----------------------------------------------------------------------------

struct D3DVIEWPORT7 {
    DWORD dwX;
    DWORD dwY;
    DWORD dwWidth;
    DWORD dwHeight;
    // The depth range that goes with the rectangle, normally 0 to 1.
    float dvMinZ;
    float dvMaxZ;
};

// The render state numbers go in SetRenderState's first argument, the D3DBLEND_ and D3DCULL_
// values in its second. Ordinary transparency pairs SRCALPHA as source with INVSRCALPHA as
// destination.
constexpr DWORD D3DRENDERSTATE_SRCBLEND = 19;
constexpr DWORD D3DRENDERSTATE_DESTBLEND = 20;
constexpr DWORD D3DRENDERSTATE_CULLMODE = 22;
constexpr DWORD D3DRENDERSTATE_ALPHABLENDENABLE = 27;
constexpr DWORD D3DRENDERSTATE_COLORKEYENABLE = 41;
constexpr DWORD D3DBLEND_ZERO = 1;
constexpr DWORD D3DBLEND_ONE = 2;
constexpr DWORD D3DBLEND_SRCALPHA = 5;
constexpr DWORD D3DBLEND_INVSRCALPHA = 6;
constexpr DWORD D3DCULL_NONE = 1;
constexpr DWORD D3DCULL_CW = 2;
constexpr DWORD D3DCULL_CCW = 3;

constexpr DWORD D3DTSS_COLOROP = 1;
constexpr DWORD D3DTSS_ALPHAOP = 4;
constexpr DWORD D3DTSS_MAGFILTER = 16;
constexpr DWORD D3DTSS_MINFILTER = 17;
constexpr DWORD D3DTOP_MODULATE = 4;
constexpr DWORD D3DTOP_SELECTARG1 = 2;
constexpr DWORD D3DTOP_SELECTARG2 = 3;
constexpr DWORD D3DTFG_POINT = 1;
constexpr DWORD D3DTFG_LINEAR = 2;
constexpr DWORD D3DTFN_POINT = 1;
constexpr DWORD D3DTFN_LINEAR = 2;

// Each vertex after the second adds a triangle, so 4 vertices draw a rectangle as 2 triangles.
constexpr DWORD D3DPT_TRIANGLESTRIP = 5;

// The bits describe the vertex layout in memory. All four together, 0x1C4, mean 16 bytes of screen
// position, 4 of diffuse colour, 4 of specular and 8 of texture coordinates: 32 bytes a vertex.
constexpr DWORD D3DFVF_XYZRHW = 0x004;
constexpr DWORD D3DFVF_DIFFUSE = 0x040;
constexpr DWORD D3DFVF_SPECULAR = 0x080;
constexpr DWORD D3DFVF_TEX1 = 0x100;

struct IDirect3DDevice7 : IUnknown {
    virtual HRESULT GetViewport(D3DVIEWPORT7* viewport) = 0;
    // Drawing belongs between BeginScene and EndScene, and scenes do not nest.
    virtual HRESULT BeginScene() = 0;
    virtual HRESULT EndScene() = 0;
    virtual HRESULT SetRenderState(DWORD state, DWORD value) = 0;
    virtual HRESULT SetTextureStageState(DWORD stage, DWORD type, DWORD value) = 0;
    virtual HRESULT SetTexture(DWORD stage, IDirectDrawSurface7* texture) = 0;
    virtual HRESULT DrawPrimitive(DWORD primitiveType, DWORD vertexFormat, void* vertices,
                                  DWORD vertexCount, DWORD flags) = 0;
};

struct IDirect3D7 : IUnknown {
    // The target must have been created with DDSCAPS_3DDEVICE, which the DirectDraw object adds to
    // the primary and its back buffer by itself.
    virtual HRESULT CreateDevice(REFCLSID deviceType, IDirectDrawSurface7* target,
                                 IDirect3DDevice7** device) = 0;
};

// ---- Entry points ---------------------------------------------------------------------------

// Exported by DDRAW.DLL; the runtime reaches it through LoadLibraryA and GetProcAddress.
HRESULT DirectDrawCreateEx(GUID* driver, void** object, REFIID iid, IUnknown* outer);
using DirectDrawCreateExFunction = HRESULT (*)(GUID*, void**, REFIID, IUnknown*);

// The software Direct3D 7 that the DirectDraw object hands out for IID_IDirect3D7.
HRESULT Direct3DCreateSoftware(IDirectDraw7* owner, IDirect3D7** direct3d);
