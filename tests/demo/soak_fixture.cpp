#include "soak_fixture.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "demo/demo.h"
#include "demo/scene.h"
#include "display/sprite.h"
#include "platform/host/host.h"
#include "platform/win32/modules.h"
#include "runtime/memory.h"
#include "runtime/random.h"
#include "support/test_os.h"

namespace {

constexpr uint8_t kMarker = 0x5A;

// VmRSS or VmHWM of this process in KiB, 0 when unreadable.
int64_t ProcessStatusKiB(const char* field) {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr)
        return 0;
    char line[256];
    int64_t value = 0;
    const size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            value = std::strtoll(line + length + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return value;
}

// Runs visit(byte) over the colour bytes of the sprite's pixels; false when it cannot be locked.
// The fourth byte of a 32-bit pixel is left out: the loader takes it from whatever follows the
// picture's last pixel in its work buffer.
template <typename Visit>
bool SpriteColorBytes(ObjectId number, Visit visit) {
    const Sprite* sprite = SpriteTable.Find(number);
    if (sprite == nullptr)
        return false;
    auto* surface = static_cast<IDirectDrawSurface7*>(sprite->surface);
    DDSURFACEDESC2 lock = {};
    lock.dwSize = sizeof lock;
    if (surface->Lock(nullptr, &lock, DDLOCK_WAIT, nullptr) != DD_OK)
        return false;
    const DWORD pixelBytes = lock.ddpfPixelFormat.dwRGBBitCount / 8;
    const DWORD colorBytes = pixelBytes == 4 ? 3 : pixelBytes;
    for (DWORD y = 0; y < lock.dwHeight; ++y) {
        uint8_t* pixel =
            static_cast<uint8_t*>(lock.lpSurface) + static_cast<ptrdiff_t>(y) * lock.lPitch;
        for (DWORD x = 0; x < lock.dwWidth; ++x, pixel += pixelBytes) {
            for (DWORD i = 0; i < colorBytes; ++i) {
                visit(pixel[i]);
            }
        }
    }
    surface->Unlock(nullptr);
    return true;
}

// FNV-1a over the sprite's colours; 0 when they cannot be read.
uint64_t SpriteChecksum(ObjectId number) {
    uint64_t hash = 14695981039346656037ull;
    const bool read = SpriteColorBytes(
        number, [&hash](uint8_t& byte) { hash = (hash ^ byte) * 1099511628211ull; });
    return read ? hash : 0;
}

void SpriteOverwrite(ObjectId number) {
    SpriteColorBytes(number, [](uint8_t& byte) { byte = kMarker; });
}

bool SpriteOverwritten(ObjectId number) {
    bool marked = true;
    const bool read =
        SpriteColorBytes(number, [&marked](uint8_t& byte) { marked = marked && byte == kMarker; });
    return read && marked;
}

// DemoMain's start-up with a fixed seed. The monitor runs at the rate the demo asks for, so the
// flip alone paces the frames, and the headless flip does not wait.
bool StartUp(const char* folder) {
    host::HeadlessSetRefreshRate(100);
    PlatformRegisterStandardModules();
    if (folder == nullptr || chdir(folder) != 0)
        return false;
    if (DemoStartUp(GetModuleHandleA(nullptr)) != kDemoStarted)
        return false;
    RandomGeneratorSeed(1);
    SceneSetUp();
    return true;
}

}  // namespace

SoakResult SoakRun(const SoakOptions& options) {
    SoakResult result;
    if (options.focusPeriod < 2 || options.lostFrames < 1 ||
        options.lostFrames >= options.focusPeriod / 2) {
        return result;
    }
    if (options.drainAudio)
        test_os::SetVariable("SPRITE_HEADLESS", "1");
    host::UseHeadless();
    host::HeadlessReset();
    const auto start = std::chrono::steady_clock::now();
    result.started = StartUp(options.folder);
    if (!result.started) {
        RuntimeShutdown();
        ProgramHeapDestroy();
        return result;
    }
    const uint64_t background = SpriteChecksum(1);
    const uint64_t swinging = SpriteChecksum(2);

    const uint64_t presentedBefore = host::HeadlessPresentCount();
    int64_t regained = -1;
    for (int64_t frame = 1; frame <= options.frames; ++frame) {
        // Each loss starts mid-period, so that a run of whole periods ends with the focus back.
        const int64_t phase = frame % options.focusPeriod;
        if (phase == options.focusPeriod / 2) {
            SpriteOverwrite(1);
            SpriteOverwrite(2);
            SpriteOverwrite(3);
            host::HeadlessSetFocus(false);
        } else if (phase == options.focusPeriod / 2 + options.lostFrames) {
            host::HeadlessSetFocus(true);
            regained = frame;
            ++result.focusCycles;
        }
        SceneFrame();
        // The first flip after the focus came back repairs the display.
        if (frame == regained) {
            if (SpriteChecksum(1) == background && SpriteChecksum(2) == swinging)
                ++result.repairs;
            if (SpriteOverwritten(3))
                ++result.texturesKept;
        }
        if (frame == options.warmUpFrames) {
            result.residentWarmKiB = ProcessStatusKiB("VmRSS");
            result.peakWarmKiB = ProcessStatusKiB("VmHWM");
        }
        ++result.frames;
    }
    result.residentEndKiB = ProcessStatusKiB("VmRSS");
    result.peakEndKiB = ProcessStatusKiB("VmHWM");
    result.presented = host::HeadlessPresentCount() - presentedBefore;
    RuntimeShutdown();
    ProgramHeapDestroy();
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}
