// A recording fake of DirectDraw 7 for the display tests: a DirectDraw object, surfaces with
// real pixel memory, and a gamma control. It registers itself as "DDRAW.DLL", so the runtime
// reaches it through LoadLibraryA and DirectDrawCreateEx exactly as it reaches the stand-in.
//
// Every call is logged as one line "<object>.<Method>(<arguments>)". Objects are "DirectDraw",
// "GammaControl", and surfaces by name: "primary", "back" (its attached back buffer), and
// "surface1", "surface2", ... for the others in creation order. Flags are written in hexadecimal
// (0x11), sizes and coordinates in decimal, a window as "window" or "0", a surface by its name,
// a null pointer as "0". Calls on an object whose references are gone are logged with the
// suffix " after release" and counted in misuse.
//
// Results: QueueResult("Flip", code) makes the next Flip of any surface return code;
// QueueResult("primary.Flip", code) only that of the primary. SetResult does the same for every
// later call until ClearResults. A queued result is used before a set one.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ddraw/ddraw.h"

namespace fake {

struct FakeWorld;

class FakeSurface final : public IDirectDrawSurface7 {
  public:
    FakeSurface(FakeWorld& world, std::string name, DWORD caps, int width, int height,
                int bitsPerPixel);

    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetAttachedSurface(DDSCAPS2* caps, IDirectDrawSurface7** surface) override;
    HRESULT Lock(RECT* area, DDSURFACEDESC2* description, DWORD flags, HANDLE event) override;
    HRESULT Unlock(RECT* area) override;
    HRESULT Flip(IDirectDrawSurface7* target, DWORD flags) override;
    HRESULT Blt(RECT* destinationArea, IDirectDrawSurface7* source, RECT* sourceArea, DWORD flags,
                DDBLTFX* effects) override;
    HRESULT BltFast(DWORD x, DWORD y, IDirectDrawSurface7* source, RECT* sourceArea,
                    DWORD transfer) override;
    HRESULT SetColorKey(DWORD flags, DDCOLORKEY* key) override;
    HRESULT GetColorKey(DWORD flags, DDCOLORKEY* key) override;
    HRESULT GetDC(HDC* dc) override;
    HRESULT ReleaseDC(HDC dc) override;
    HRESULT GetSurfaceDesc(DDSURFACEDESC2* description) override;
    HRESULT IsLost() override;
    HRESULT Restore() override;

    // The pixel at (x, y), bytes per pixel wide, little-endian.
    uint32_t Pixel(int x, int y) const;
    void SetPixel(int x, int y, uint32_t value);
    uint8_t* Row(int y) { return pixels.data() + static_cast<size_t>(y) * pitch; }

    FakeWorld& world;
    std::string name;
    DWORD caps;
    int width;
    int height;
    int bitsPerPixel;
    int pitch;
    std::vector<uint8_t> pixels;
    int references = 1;
    bool locked = false;
    bool lost = false;
    bool hasColorKey = false;
    DDCOLORKEY colorKey = {};
    FakeSurface* attached = nullptr;  // the primary's back buffer
    DeviceContext dc = {};

  private:
    HRESULT Enter(const std::string& call);
};

class FakeGammaControl final : public IDirectDrawGammaControl {
  public:
    explicit FakeGammaControl(FakeWorld& world) : world(world) {}
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetGammaRamp(DWORD flags, DDGAMMARAMP* ramp) override;
    HRESULT SetGammaRamp(DWORD flags, DDGAMMARAMP* ramp) override;

    FakeWorld& world;
    int references = 0;
};

class FakeDirectDraw final : public IDirectDraw7 {
  public:
    explicit FakeDirectDraw(FakeWorld& world) : world(world) {}
    HRESULT QueryInterface(REFIID iid, void** object) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT SetCooperativeLevel(HWND window, DWORD flags) override;
    HRESULT SetDisplayMode(DWORD width, DWORD height, DWORD bitsPerPixel, DWORD refreshRate,
                           DWORD flags) override;
    HRESULT RestoreDisplayMode() override;
    HRESULT CreateSurface(DDSURFACEDESC2* description, IDirectDrawSurface7** surface,
                          IUnknown* outer) override;
    HRESULT GetMonitorFrequency(DWORD* frequency) override;
    HRESULT RestoreAllSurfaces() override;

    FakeWorld& world;
    int references = 1;
};

struct FakeWorld {
    // ---- Settings ----
    DWORD monitorFrequency = 60;
    bool gammaSupported = true;
    // 16-bit modes report 5-5-5 masks instead of 5-6-5.
    bool rgb555 = false;
    // 24- and 32-bit modes report red in the lowest byte.
    bool redLow = false;
    // DirectDrawCreateEx fails (and hands out no object) unless this is DD_OK.
    HRESULT createResult = DD_OK;
    // Handed out (with AddRef) by DirectDraw's QueryInterface(IID_IDirect3D7) when set.
    IUnknown* direct3d = nullptr;
    // The ramp in effect; Get/SetGammaRamp read and write it.
    DDGAMMARAMP gammaRamp = {};

    // ---- What happened ----
    std::vector<std::string> calls;
    int misuse = 0;
    int createCount = 0;
    DWORD modeWidth = 640;
    DWORD modeHeight = 480;
    DWORD modeDepth = 32;
    std::unique_ptr<FakeDirectDraw> directDraw;
    std::unique_ptr<FakeGammaControl> gammaControl;
    std::vector<std::unique_ptr<FakeSurface>> surfaces;

    void QueueResult(const std::string& call, HRESULT result);
    void SetResult(const std::string& call, HRESULT result);
    void ClearResults();
    // Every surface reports DDERR_SURFACELOST until RestoreAllSurfaces or its Restore.
    void LoseSurfaces();

    // Null when no surface of that name exists.
    FakeSurface* Surface(const std::string& name);
    // The surface behind an interface pointer the runtime holds.
    static FakeSurface* Of(IDirectDrawSurface7* surface) {
        return static_cast<FakeSurface*>(surface);
    }
    // Lines of calls that begin with prefix, in order.
    std::vector<std::string> CallsStartingWith(const std::string& prefix) const;
    size_t Count(const std::string& line) const;
    void ClearCalls() { calls.clear(); }

    // Logs the call and returns its scripted result, or fallback.
    HRESULT Record(const std::string& object, const std::string& method,
                   const std::string& arguments, HRESULT fallback);
    std::string NameOf(IUnknown* object) const;

  private:
    std::map<std::string, std::deque<HRESULT>> queued_;
    std::map<std::string, HRESULT> set_;
};

// A fresh world, registered as "DDRAW.DLL" (replacing any earlier registration). The world
// lives until the next install.
FakeWorld& InstallFakeDirectDraw();
FakeWorld& World();

std::string Hex(uint32_t value);

}  // namespace fake
