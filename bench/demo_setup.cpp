#include "demo_setup.h"

#include <unistd.h>

#include "audio/music.h"
#include "audio/sound.h"
#include "demo/demo.h"
#include "demo/scene.h"
#include "display/multimedia_base.h"
#include "display/quad_sprite.h"
#include "display/screen.h"
#include "display/sprite.h"
#include "imaging/image_decoder.h"
#include "input/keyboard.h"
#include "platform/sdl/host.h"
#include "platform/win32/modules.h"
#include "runtime/memory.h"
#include "runtime/random.h"

const char* DemoAssetFolder() {
    return SPRITE_SOURCE_DIR "/assets";
}

bool DemoStartUp(const DemoSetupOptions& options) {
    host::UseHeadless();
    host::HeadlessReset();
    host::HeadlessSetAudioAvailable(options.audio);
    // The demo asks for 100 Hz; a monitor at that rate leaves the pacing to the flip alone, and
    // the headless flip does not wait.
    host::HeadlessSetRefreshRate(100);
    PlatformRegisterStandardModules();
    if (chdir(DemoAssetFolder()) != 0) {
        return false;
    }

    MultimediaBase.instance = GetModuleHandleA(nullptr);
    if (ProgramHeapCreate() == nullptr) {
        return false;
    }
    ImageDecoderRegistryInit();
    if (ObjectHeapCreate() == nullptr) {
        return false;
    }
    // A fixed seed, so every run draws the same falling sprites.
    RandomGeneratorSeed(1);
    if (!TextAccumulatorCreate()) {
        return false;
    }
    JpegDecoderRegister();
    PngDecoderRegister();
    if (!ScreenInit() || !KeyboardInit() || !QuadSpriteInit()) {
        return false;
    }
    if (options.audio && !SoundInit()) {
        return false;
    }
    if (!ScreenOpen(800, 600, 32, "Sprite")) {
        return false;
    }
    ScreenRefreshRate(100);
    ScreenFrameRate(100);

    DemoLoadData(options.audio);

    SceneUseRuntime();
    SceneSetUp();
    return true;
}

void DemoTearDown() {
    RuntimeShutdown();
    ProgramHeapDestroy();
}
