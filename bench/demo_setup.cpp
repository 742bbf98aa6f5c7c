#include "demo_setup.h"

#include <unistd.h>

#include "audio/music.h"
#include "demo/demo.h"
#include "demo/scene.h"
#include "platform/host/host.h"
#include "platform/win32/modules.h"
#include "runtime/memory.h"
#include "runtime/random.h"

const char* DemoAssetFolder() {
    return SPRITE_SOURCE_DIR "/assets";
}

bool DemoStartUpHeadless(const DemoSetupOptions& options) {
    host::UseHeadless();
    host::HeadlessReset();
    // The demo asks for 100 Hz; a monitor at that rate leaves the pacing to the flip alone, and
    // the headless flip does not wait.
    host::HeadlessSetRefreshRate(100);
    PlatformRegisterStandardModules();
    if (chdir(DemoAssetFolder()) != 0) {
        return false;
    }
    if (DemoStartUp(GetModuleHandleA(nullptr)) != kDemoStarted) {
        return false;
    }
    if (!options.audio) {
        MusicShutdown();
    }
    // A fixed seed, so every run draws the same falling sprites.
    RandomGeneratorSeed(1);
    SceneSetUp();
    return true;
}

void DemoTearDown() {
    RuntimeShutdown();
    ProgramHeapDestroy();
}
