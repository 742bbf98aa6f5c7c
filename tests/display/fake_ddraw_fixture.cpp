/*
 * Stands in for DirectDraw with objects that write their calls to a text log and return results a
 * test can dictate. InstallFakeDirectDraw makes a fresh world and registers the creating function;
 * the DirectDraw object it hands out makes the surfaces, and the primary surface gives access to
 * the gamma control. They all share that one world, which owns them whatever their reference
 * counts say. Methods that call Record log first and take their result from it, and change the
 * fake state after success. Use after release is counted in misuse instead of touching freed
 * memory.
 */
#include "display/fake_ddraw_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/win32/modules.h"

namespace fake {

namespace {

// The one current world and the owner of its objects. Installing another destroys it, so
// references and interface pointers from an earlier world must not be used afterwards.
std::unique_ptr<FakeWorld> current;

std::string Decimal(int64_t value) {
    return std::to_string(value);
}

std::string RectText(const RECT* area) {
    if (area == nullptr) {
        return "0";
    }
    // Four 32-bit numbers of up to 11 characters and 7 separators need at most 52 bytes with the
    // terminator.
    char text[64];
    std::snprintf(text, sizeof text, "(%d,%d)-(%d,%d)", area->left, area->top, area->right,
                  area->bottom);
    return text;
}

HRESULT FakeDirectDrawCreateEx(GUID* driver, void** object, REFIID iid, IUnknown* outer) {
    FakeWorld& world = World();
    // Counted before the result is known, so refused attempts are included.
    ++world.createCount;
    const std::string arguments = std::string(driver ? "driver" : "0") + "," +
                                  (iid == IID_IDirectDraw7 ? "IID_IDirectDraw7" : "other") + "," +
                                  (outer ? "outer" : "0");
    const HRESULT result =
        world.Record("DDRAW", "DirectDrawCreateEx", arguments, world.createResult);
    // A result dictated by the test wins over the interface check. On either failure the caller's
    // pointer is left untouched.
    if (result != DD_OK || !(iid == IID_IDirectDraw7)) {
        return result != DD_OK ? result : E_NOINTERFACE;
    }
    // A second successful creation replaces the first object and destroys it, even if references
    // to it are still held.
    world.directDraw = std::make_unique<FakeDirectDraw>(world);
    *object = static_cast<IDirectDraw7*>(world.directDraw.get());
    return DD_OK;
}

}  // namespace

// Upper-case digits without leading zeros, as in 0x1F. Log lines are compared as exact text, so a
// change of format here changes every line that holds a hex value.
std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", value);
    return text;
}

FakeWorld& InstallFakeDirectDraw() {
    current = std::make_unique<FakeWorld>();
    // The gamma control keeps a reference to the world, so the world has to exist first.
    current->gammaControl = std::make_unique<FakeGammaControl>(*current);
    static const ModuleExport exports[] = {
        {"DirectDrawCreateEx", reinterpret_cast<FARPROC>(&FakeDirectDrawCreateEx)}};
    // The same function can be registered for every world, because it looks up World() when it is
    // called and not when it is registered.
    PlatformRegisterModule("DDRAW.DLL", exports, 1);
    return *current;
}

// Needs an earlier InstallFakeDirectDraw, as the pointer is null until then.
FakeWorld& World() {
    return *current;
}

// ---- World --------------------------------------------------------------------------------------

void FakeWorld::QueueResult(const std::string& call, HRESULT result) {
    // A queued result serves one call, in the order queued. The key is either "primary.Flip" for
    // one object or "Flip" for that method on any object.
    queued_[call].push_back(result);
}

void FakeWorld::SetResult(const std::string& call, HRESULT result) {
    // Stays in force for all later calls until it is replaced or ClearResults runs; keys are as
    // for QueueResult.
    set_[call] = result;
}

void FakeWorld::ClearResults() {
    queued_.clear();
    set_.clear();
}

// Sets the mark and leaves the pixels alone. Lock, Flip, Blt, BltFast, GetDC and IsLost then
// report the loss by default, until Restore or RestoreAllSurfaces succeeds.
void FakeWorld::LoseSurfaces() {
    for (auto& surface : surfaces) {
        surface->lost = true;
    }
}

// Returns the first surface made under the name. Released surfaces stay in the list, so after a
// second primary is created "primary" still finds the older one.
FakeSurface* FakeWorld::Surface(const std::string& name) {
    for (auto& surface : surfaces) {
        if (surface->name == name) {
            return surface.get();
        }
    }
    return nullptr;
}

std::vector<std::string> FakeWorld::CallsStartingWith(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const std::string& line : calls) {
        // Searching backwards from position 0 can match just at the start, which makes this a
        // prefix test.
        if (line.rfind(prefix, 0) == 0) {
            found.push_back(line);
        }
    }
    return found;
}

size_t FakeWorld::Count(const std::string& line) const {
    return static_cast<size_t>(std::count(calls.begin(), calls.end(), line));
}

// Logs the call whatever its outcome, then picks the result: queued for this object, queued for
// the method, set for this object, set for the method, and last the caller's fallback. With
// DDERR_SURFACELOST queued for "Flip" and DD_OK set for "primary.Flip", the primary's first flip
// is lost and its next one succeeds.
HRESULT FakeWorld::Record(const std::string& object, const std::string& method,
                          const std::string& arguments, HRESULT fallback) {
    calls.push_back(object + "." + method + "(" + arguments + ")");
    for (const std::string& key : {object + "." + method, method}) {
        auto queue = queued_.find(key);
        // A used-up queue stays in the map, so it must be tested for emptiness before front().
        if (queue != queued_.end() && !queue->second.empty()) {
            const HRESULT result = queue->second.front();
            queue->second.pop_front();
            return result;
        }
    }
    // A separate pass, because a result set for one object would otherwise hide one queued for the
    // method in general.
    for (const std::string& key : {object + "." + method, method}) {
        auto set = set_.find(key);
        if (set != set_.end()) {
            return set->second;
        }
    }
    return fallback;
}

std::string FakeWorld::NameOf(IUnknown* object) const {
    if (object == nullptr) {
        return "0";
    }
    for (const auto& surface : surfaces) {
        // Both sides are compared as IUnknown pointers, the form in which callers pass their
        // surface.
        if (static_cast<IUnknown*>(static_cast<IDirectDrawSurface7*>(surface.get())) == object) {
            return surface->name;
        }
    }
    return "unknown";
}

// ---- DirectDraw -------------------------------------------------------------------------------

HRESULT FakeDirectDraw::QueryInterface(REFIID iid, void** object) {
    const bool direct3d = iid == IID_IDirect3D7;
    // By default just the Direct3D interface succeeds, and then only if the test supplied an
    // object for it. A request for IID_IDirectDraw7 needs a dictated DD_OK to get through.
    const HRESULT result =
        world.Record("DirectDraw", "QueryInterface", direct3d ? "IID_IDirect3D7" : "other",
                     direct3d && world.direct3d ? DD_OK : E_NOINTERFACE);
    if (result != DD_OK) {
        *object = nullptr;
        return result;
    }
    if (iid == IID_IDirectDraw7) {
        AddRef();
        *object = static_cast<IDirectDraw7*>(this);
        return DD_OK;
    }
    // A dictated DD_OK can lead here with no Direct3D object to hand out.
    if (world.direct3d == nullptr) {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    world.direct3d->AddRef();
    *object = world.direct3d;
    return DD_OK;
}

ULONG FakeDirectDraw::AddRef() {
    return static_cast<ULONG>(++references);
}

ULONG FakeDirectDraw::Release() {
    world.Record("DirectDraw", "Release", "", DD_OK);
    // The count reaching zero does not delete the object, since the world owns it. One release too
    // many can therefore be counted as misuse and still return 0.
    if (references <= 0) {
        ++world.misuse;
        return 0;
    }
    return static_cast<ULONG>(--references);
}

HRESULT FakeDirectDraw::SetCooperativeLevel(HWND window, DWORD flags) {
    // The window is logged as present or absent, not by its handle, so that the line is the same
    // in every run.
    return world.Record("DirectDraw", "SetCooperativeLevel",
                        std::string(window ? "window" : "0") + "," + Hex(flags), DD_OK);
}

HRESULT FakeDirectDraw::SetDisplayMode(DWORD width, DWORD height, DWORD bitsPerPixel,
                                       DWORD refreshRate, DWORD flags) {
    const HRESULT result =
        world.Record("DirectDraw", "SetDisplayMode",
                     Decimal(width) + "," + Decimal(height) + "," + Decimal(bitsPerPixel) + "," +
                         Decimal(refreshRate) + "," + Hex(flags),
                     DD_OK);
    // Surfaces created later take their depth from this mode, and a primary also its size. After a
    // refused change the previous mode stays in force.
    if (result == DD_OK) {
        world.modeWidth = width;
        world.modeHeight = height;
        world.modeDepth = bitsPerPixel;
    }
    return result;
}

HRESULT FakeDirectDraw::RestoreDisplayMode() {
    return world.Record("DirectDraw", "RestoreDisplayMode", "", DD_OK);
}

HRESULT FakeDirectDraw::CreateSurface(DDSURFACEDESC2* description, IDirectDrawSurface7** surface,
                                      IUnknown* outer) {
    const DWORD caps = description->ddsCaps.dwCaps;
    const bool primary = (caps & DDSCAPS_PRIMARYSURFACE) != 0;
    // Either flag is enough to count as sized. Without them the width and height are logged as 0,
    // so values left in unused fields do not reach the log.
    const bool sized = (description->dwFlags & (DDSD_WIDTH | DDSD_HEIGHT)) != 0;
    HRESULT result = world.Record(
        "DirectDraw", "CreateSurface",
        "flags=" + Hex(description->dwFlags) + ",caps=" + Hex(caps) +
            ",width=" + Decimal(sized ? description->dwWidth : 0) +
            ",height=" + Decimal(sized ? description->dwHeight : 0) + ",backBuffers=" +
            Decimal((description->dwFlags & DDSD_BACKBUFFERCOUNT) ? description->dwBackBufferCount
                                                                  : 0) +
            ",size=" + Decimal(description->dwSize) + (outer ? ",outer" : ""),
        DD_OK);
    // The checks come after Record, so a bad description still appears in the log and a dictated
    // failure keeps its own code.
    if (result == DD_OK && description->dwSize != sizeof(DDSURFACEDESC2)) {
        result = DDERR_INVALIDPARAMS;
    }
    if (result == DD_OK && !primary &&
        (!sized || description->dwWidth == 0 || description->dwHeight == 0)) {
        result = DDERR_INVALIDPARAMS;
    }
    if (result != DD_OK) {
        *surface = nullptr;
        return result;
    }
    const int depth = static_cast<int>(world.modeDepth);
    FakeSurface* made;
    if (primary) {
        const int width = static_cast<int>(world.modeWidth);
        const int height = static_cast<int>(world.modeHeight);
        world.surfaces.push_back(
            std::make_unique<FakeSurface>(world, "primary", caps, width, height, depth));
        // The list holds pointers to separately allocated surfaces, so made stays valid when
        // adding the back buffer makes the list grow.
        made = world.surfaces.back().get();
        if (description->dwFlags & DDSD_BACKBUFFERCOUNT) {
            world.surfaces.push_back(std::make_unique<FakeSurface>(
                world, "back", DDSCAPS_BACKBUFFER | (caps & DDSCAPS_3DDEVICE), width, height,
                depth));
            made->attached = world.surfaces.back().get();
            // The back buffer lives as long as its primary, until handed out.
            made->attached->references = 0;
        }
    } else {
        // The new number is one more than the surfaces of this kind made so far. Released ones
        // still count, so after surface1 and surface2 the next is surface3 even if both were
        // released.
        int others = 0;
        for (const auto& existing : world.surfaces) {
            others += existing->name.rfind("surface", 0) == 0 ? 1 : 0;
        }
        world.surfaces.push_back(std::make_unique<FakeSurface>(
            world, "surface" + Decimal(others + 1), caps, static_cast<int>(description->dwWidth),
            static_cast<int>(description->dwHeight), depth));
        made = world.surfaces.back().get();
    }
    *surface = made;
    return DD_OK;
}

HRESULT FakeDirectDraw::GetMonitorFrequency(DWORD* frequency) {
    const HRESULT result = world.Record("DirectDraw", "GetMonitorFrequency", "", DD_OK);
    if (result == DD_OK) {
        *frequency = world.monitorFrequency;
    }
    return result;
}

HRESULT FakeDirectDraw::RestoreAllSurfaces() {
    const HRESULT result = world.Record("DirectDraw", "RestoreAllSurfaces", "", DD_OK);
    if (result == DD_OK) {
        // Clears the mark on all surfaces of the world, including released ones. Their pixels stay
        // as they were before the loss.
        for (auto& surface : world.surfaces) {
            surface->lost = false;
        }
    }
    return result;
}

// ---- Gamma control ----------------------------------------------------------------------------

HRESULT FakeGammaControl::QueryInterface(REFIID, void** object) {
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG FakeGammaControl::AddRef() {
    return static_cast<ULONG>(++references);
}

ULONG FakeGammaControl::Release() {
    world.Record("GammaControl", "Release", "", DD_OK);
    if (references <= 0) {
        ++world.misuse;
        return 0;
    }
    return static_cast<ULONG>(--references);
}

HRESULT FakeGammaControl::GetGammaRamp(DWORD flags, DDGAMMARAMP* ramp) {
    const HRESULT result = world.Record("GammaControl", "GetGammaRamp", Hex(flags), DD_OK);
    // Gives back what SetGammaRamp last stored, or the world's starting ramp. On failure the
    // caller's ramp is untouched.
    if (result == DD_OK) {
        *ramp = world.gammaRamp;
    }
    return result;
}

HRESULT FakeGammaControl::SetGammaRamp(DWORD flags, DDGAMMARAMP* ramp) {
    const HRESULT result = world.Record("GammaControl", "SetGammaRamp", Hex(flags), DD_OK);
    if (result == DD_OK) {
        world.gammaRamp = *ramp;
    }
    return result;
}

// ---- Surfaces ---------------------------------------------------------------------------------

FakeSurface::FakeSurface(FakeWorld& world, std::string name, DWORD caps, int width, int height,
                         int bitsPerPixel)
    : world(world),
      name(std::move(name)),
      caps(caps),
      width(width),
      height(height),
      bitsPerPixel(bitsPerPixel),
      // Rows a little wider than needed, as a driver's pitch often is.
      pitch(((width * std::max(bitsPerPixel, 8) / 8) + 7) / 8 * 8 + 8),
      pixels(static_cast<size_t>(pitch) * height, 0xCD) {}

// The gate at the start of every surface method except AddRef. A call without a live reference is
// counted and logged apart from ordinary calls, and the caller returns an error without reaching
// Record. A back buffer that has not been handed out has no reference either, so it is refused
// too.
HRESULT FakeSurface::Enter(const std::string& call) {
    if (references <= 0) {
        ++world.misuse;
        world.calls.push_back(name + "." + call + " after release");
        return DDERR_GENERIC;
    }
    return DD_OK;
}

HRESULT FakeSurface::QueryInterface(REFIID iid, void** object) {
    *object = nullptr;
    if (Enter("QueryInterface") != DD_OK) {
        return E_NOINTERFACE;
    }
    const bool gamma = iid == IID_IDirectDrawGammaControl;
    // Gamma is offered on a primary surface alone, and a test can withdraw it through
    // gammaSupported.
    const bool supported = gamma && world.gammaSupported && (caps & DDSCAPS_PRIMARYSURFACE);
    const HRESULT result =
        world.Record(name, "QueryInterface", gamma ? "IID_IDirectDrawGammaControl" : "other",
                     supported ? DD_OK : E_NOINTERFACE);
    // The second condition catches a dictated DD_OK where no gamma control is available.
    if (result != DD_OK || !supported) {
        return result != DD_OK ? result : E_NOINTERFACE;
    }
    // One control serves the whole world, so repeated queries add to the same count and need as
    // many releases.
    world.gammaControl->AddRef();
    *object = static_cast<IDirectDrawGammaControl*>(world.gammaControl.get());
    return DD_OK;
}

ULONG FakeSurface::AddRef() {
    return static_cast<ULONG>(++references);
}

ULONG FakeSurface::Release() {
    if (Enter("Release") != DD_OK) {
        return 0;
    }
    world.Record(name, "Release", "", DD_OK);
    // At zero the surface stays in the world's list, which lets Enter catch later calls through
    // the old pointer. An attached back buffer must be released before its primary reaches zero.
    --references;
    // A primary takes its back buffer with it.
    if (references == 0 && attached != nullptr && attached->references > 0) {
        ++world.misuse;
        world.calls.push_back(attached->name + " outlived its primary");
    }
    return static_cast<ULONG>(references);
}

HRESULT FakeSurface::GetAttachedSurface(DDSCAPS2* wanted, IDirectDrawSurface7** surface) {
    *surface = nullptr;
    if (Enter("GetAttachedSurface") != DD_OK) {
        return DDERR_GENERIC;
    }
    HRESULT result = world.Record(name, "GetAttachedSurface", Hex(wanted->dwCaps), DD_OK);
    // A dictated success does not help when nothing is attached or the caller asks for something
    // other than a back buffer.
    if (result == DD_OK && (attached == nullptr || !(wanted->dwCaps & DDSCAPS_BACKBUFFER))) {
        result = DDERR_NOTFOUND;
    }
    if (result != DD_OK) {
        return result;
    }
    // Each hand-out adds a reference that the caller has to release. The first takes the back
    // buffer from 0 to 1 and makes it usable.
    attached->AddRef();
    *surface = attached;
    return DD_OK;
}

HRESULT FakeSurface::Lock(RECT* area, DDSURFACEDESC2* description, DWORD flags, HANDLE) {
    if (Enter("Lock") != DD_OK) {
        return DDERR_GENERIC;
    }
    const HRESULT result = world.Record(name, "Lock", RectText(area) + "," + Hex(flags),
                                        lost ? DDERR_SURFACELOST : DD_OK);
    if (result != DD_OK) {
        return result;
    }
    if (description->dwSize != sizeof(DDSURFACEDESC2)) {
        return DDERR_INVALIDPARAMS;
    }
    locked = true;
    description->dwFlags =
        DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_LPSURFACE | DDSD_PIXELFORMAT;
    description->dwWidth = static_cast<DWORD>(width);
    description->dwHeight = static_cast<DWORD>(height);
    // The pitch is larger than the used row: 10 pixels of 32 bits use 40 bytes and have a pitch of
    // 48. Code that steps by the width instead lands in the wrong row.
    description->lPitch = pitch;
    // Points to the surface's first pixel whatever area was asked for, as the area goes into the
    // log alone.
    description->lpSurface = pixels.data();
    DDPIXELFORMAT& format = description->ddpfPixelFormat;
    std::memset(&format, 0, sizeof format);
    format.dwSize = sizeof format;
    format.dwRGBBitCount = static_cast<DWORD>(bitsPerPixel);
    if (bitsPerPixel == 8) {
        format.dwFlags = DDPF_PALETTEINDEXED8;
    } else if (bitsPerPixel == 16) {
        format.dwFlags = DDPF_RGB;
        // The masks are 5-5-5 or 5-6-5 depending on rgb555, so a test can try both 16-bit layouts.
        format.dwRBitMask = world.rgb555 ? 0x7C00 : 0xF800;
        format.dwGBitMask = world.rgb555 ? 0x03E0 : 0x07E0;
        format.dwBBitMask = 0x001F;
    } else {
        format.dwFlags = DDPF_RGB;
        // Depths of 24 and 32 bits share these masks, and redLow exchanges red and blue.
        format.dwRBitMask = world.redLow ? 0x0000FF : 0xFF0000;
        format.dwGBitMask = 0x00FF00;
        format.dwBBitMask = world.redLow ? 0xFF0000 : 0x0000FF;
    }
    return DD_OK;
}

HRESULT FakeSurface::Unlock(RECT* area) {
    if (Enter("Unlock") != DD_OK) {
        return DDERR_GENERIC;
    }
    const HRESULT result =
        world.Record(name, "Unlock", RectText(area), locked ? DD_OK : DDERR_NOTLOCKED);
    // Cleared even when a failure was dictated, so a repeated Unlock without a new Lock gives
    // DDERR_NOTLOCKED by default.
    locked = false;
    return result;
}

HRESULT FakeSurface::Flip(IDirectDrawSurface7* target, DWORD flags) {
    if (Enter("Flip") != DD_OK) {
        return DDERR_GENERIC;
    }
    const HRESULT result = world.Record(name, "Flip", world.NameOf(target) + "," + Hex(flags),
                                        lost ? DDERR_SURFACELOST : DD_OK);
    if (result == DD_OK && attached != nullptr) {
        // Both buffers were made from the same mode and have the same size, so exchanging the
        // vectors is enough. A pointer from an earlier Lock follows its pixels to the other
        // surface.
        std::swap(pixels, attached->pixels);
    }
    return result;
}

HRESULT FakeSurface::Blt(RECT* destinationArea, IDirectDrawSurface7* source, RECT* sourceArea,
                         DWORD flags, DDBLTFX* effects) {
    if (Enter("Blt") != DD_OK) {
        return DDERR_GENERIC;
    }
    std::string arguments = RectText(destinationArea);
    for (const std::string& part : {world.NameOf(source), RectText(sourceArea), Hex(flags)}) {
        arguments += ',';
        arguments += part;
    }
    // The fill colour is logged just for a colour fill, since other calls need not have set it.
    if ((flags & DDBLT_COLORFILL) && effects != nullptr) {
        arguments += ',';
        arguments += Hex(effects->dwFillColor);
    }
    const HRESULT result = world.Record(name, "Blt", arguments, lost ? DDERR_SURFACELOST : DD_OK);
    // Only a colour fill of the whole surface changes pixels. Other calls end here with their log
    // line and result, so their effect has to be checked in the log.
    if (result != DD_OK || !(flags & DDBLT_COLORFILL) || effects == nullptr ||
        destinationArea != nullptr) {
        return result;
    }
    if (effects->dwSize != sizeof(DDBLTFX)) {
        return DDERR_INVALIDPARAMS;
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            SetPixel(x, y, effects->dwFillColor);
        }
    }
    return DD_OK;
}

HRESULT FakeSurface::BltFast(DWORD x, DWORD y, IDirectDrawSurface7* source, RECT* sourceArea,
                             DWORD transfer) {
    if (Enter("BltFast") != DD_OK) {
        return DDERR_GENERIC;
    }
    const HRESULT result = world.Record(name, "BltFast",
                                        Decimal(x) + "," + Decimal(y) + "," + world.NameOf(source) +
                                            "," + RectText(sourceArea) + "," + Hex(transfer),
                                        lost ? DDERR_SURFACELOST : DD_OK);
    if (result != DD_OK) {
        return result;
    }
    FakeSurface* from = FakeWorld::Of(source);
    // The source is used without going through its own Enter, so its references are checked here.
    if (from == nullptr || from->references <= 0) {
        ++world.misuse;
        return DDERR_INVALIDPARAMS;
    }
    if (from->lost) {
        return DDERR_SURFACELOST;
    }
    // A null area means the whole source. The sizes are widened to 64 bits so that the bounds sums
    // below cannot overflow: on a width of 800, x = 700 with w = 100 just fits and x = 701 is
    // refused.
    RECT area = sourceArea ? *sourceArea : RECT{0, 0, from->width, from->height};
    const int64_t w = static_cast<int64_t>(area.right) - area.left;
    const int64_t h = static_cast<int64_t>(area.bottom) - area.top;
    // Out-of-bounds rectangles are refused, as by a driver; the runtime clips beforehand.
    if (area.left < 0 || area.top < 0 || w <= 0 || h <= 0 || area.right > from->width ||
        area.bottom > from->height || x + w > static_cast<int64_t>(width) ||
        y + h > static_cast<int64_t>(height) || from->bitsPerPixel != bitsPerPixel) {
        // Counted and logged as well as returned, so the test can notice it even if the runtime
        // ignores the result. Differing depths end here too, because the copy below does not
        // convert pixels.
        ++world.misuse;
        world.calls.push_back(name + ".BltFast refused");
        return DDERR_INVALIDPARAMS;
    }
    const int bytes = bitsPerPixel / 8;
    // Copies row by row because the two pitches may differ. Pixels of the key colour are copied
    // like the rest; the transfer flags are merely logged.
    for (int64_t row = 0; row < h; ++row) {
        std::memcpy(Row(static_cast<int>(y + row)) + x * bytes,
                    from->Row(static_cast<int>(area.top + row)) + area.left * bytes,
                    static_cast<size_t>(w * bytes));
    }
    return DD_OK;
}

HRESULT FakeSurface::SetColorKey(DWORD flags, DDCOLORKEY* key) {
    if (Enter("SetColorKey") != DD_OK) {
        return DDERR_GENERIC;
    }
    const HRESULT result = world.Record(
        name, "SetColorKey",
        Hex(flags) + "," +
            (key ? Hex(key->dwColorSpaceLowValue) + "," + Hex(key->dwColorSpaceHighValue)
                 : std::string("0")),
        DD_OK);
    // A null key is logged and leaves an earlier key in place.
    if (result == DD_OK && key != nullptr) {
        hasColorKey = true;
        colorKey = *key;
    }
    return result;
}

HRESULT FakeSurface::GetColorKey(DWORD flags, DDCOLORKEY* key) {
    if (Enter("GetColorKey") != DD_OK) {
        return DDERR_GENERIC;
    }
    const HRESULT result =
        world.Record(name, "GetColorKey", Hex(flags), hasColorKey ? DD_OK : DDERR_NOCOLORKEY);
    if (result == DD_OK) {
        *key = colorKey;
    }
    return result;
}

HRESULT FakeSurface::GetDC(HDC* context) {
    if (Enter("GetDC") != DD_OK) {
        return DDERR_GENERIC;
    }
    const HRESULT result = world.Record(name, "GetDC", "", lost ? DDERR_SURFACELOST : DD_OK);
    if (result != DD_OK) {
        return result;
    }
    // The context describes the surface's own pixels, so drawing through it changes them directly.
    // There is one per surface, and the next GetDC fills it again.
    dc = {pixels.data(), pitch, width, height, bitsPerPixel, nullptr};
    *context = &dc;
    return DD_OK;
}

HRESULT FakeSurface::ReleaseDC(HDC context) {
    if (Enter("ReleaseDC") != DD_OK) {
        return DDERR_GENERIC;
    }
    // The log tells whether the context handed back is this surface's own; the default result is
    // DD_OK either way.
    return world.Record(name, "ReleaseDC", context == &dc ? "dc" : "other", DD_OK);
}

HRESULT FakeSurface::GetSurfaceDesc(DDSURFACEDESC2* description) {
    if (Enter("GetSurfaceDesc") != DD_OK) {
        return DDERR_GENERIC;
    }
    const HRESULT result = world.Record(name, "GetSurfaceDesc", "", DD_OK);
    if (result == DD_OK) {
        // Replaces the caller's flags with the fields filled in below. A lost surface answers as
        // well.
        description->dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH;
        description->dwWidth = static_cast<DWORD>(width);
        description->dwHeight = static_cast<DWORD>(height);
        description->lPitch = pitch;
        description->ddsCaps.dwCaps = caps;
    }
    return result;
}

HRESULT FakeSurface::IsLost() {
    if (Enter("IsLost") != DD_OK) {
        return DDERR_GENERIC;
    }
    return world.Record(name, "IsLost", "", lost ? DDERR_SURFACELOST : DD_OK);
}

HRESULT FakeSurface::Restore() {
    if (Enter("Restore") != DD_OK) {
        return DDERR_GENERIC;
    }
    const HRESULT result = world.Record(name, "Restore", "", DD_OK);
    // Affects this surface alone and does not refill its pixels. A dictated failure leaves it
    // lost.
    if (result == DD_OK) {
        lost = false;
    }
    return result;
}

// Reads the stored pixel without logging, whether or not the surface is lost or released. The
// value starts at zero because fewer than four bytes may be copied: the 16-bit bytes 1F 00 give
// 0x1F on a little-endian host. The caller keeps x and y in range.
uint32_t FakeSurface::Pixel(int x, int y) const {
    const int bytes = bitsPerPixel / 8;
    uint32_t value = 0;
    std::memcpy(&value, pixels.data() + static_cast<size_t>(y) * pitch + x * bytes, bytes);
    return value;
}

void FakeSurface::SetPixel(int x, int y, uint32_t value) {
    const int bytes = bitsPerPixel / 8;
    // Stores just the low bytes the depth needs on a little-endian host: at 24 bits 0x00112233 is
    // written as 33 22 11, and the neighbouring pixel stays intact.
    std::memcpy(pixels.data() + static_cast<size_t>(y) * pitch + x * bytes, &value, bytes);
}

}  // namespace fake
