/*
 * Brings the program up, runs its frame loop and takes it down again. DemoStartUp runs the
 * initialisations in order and returns a number at the first that fails; DemoMain turns that into
 * a message or a plain text on stderr and ends the process. On success it sets up the scene and
 * hands SceneFrame and Teardown to the host's loop.
 */
#include "demo/demo.h"

#include <cstdio>

#include "audio/music.h"
#include "audio/sound.h"
#include "demo/scene.h"
#include "display/multimedia_base.h"
#include "display/quad_sprite.h"
#include "display/screen.h"
#include "display/sprite.h"
#include "imaging/image_decoder.h"
#include "input/keyboard.h"
#include "platform/host/host.h"
#include "runtime/memory.h"
#include "runtime/message_box.h"
#include "runtime/random.h"

// Ordered by DemoStartUp's results 1 to 4, so result 4 shows entry 3. Keep both in step.
static const char* const kMessages[] = {
    "Can't open DirectX 7 Or later",
    "Direct3D system can't be initialized correctly",
    "Can't open DirectX or Sound Card is not present",
    "Can't open a 640*480 - 16 bit screen !",
};

void RuntimeShutdown() {
    SoundShutdown();
    MusicShutdown();
    KeyboardShutdown();
    QuadSpriteFreeAll();
    QuadSpriteShutdown();
    ScreenShutdown();
    ObjectHeapDestroy();
}

[[noreturn]] static void Teardown() {
    RuntimeShutdown();
    ProgramHeapDestroy();
    ExitProcess(0);
}

[[noreturn]] static void StartFailure(int message) {
    MessageBoxLocked("Error", kMessages[message - 1], MB_OK);
    Teardown();
}

// Without its heaps or text buffer the runtime cannot even show a message box.
[[noreturn]] static void OutOfMemory() {
    std::fputs("Not enough memory to start\n", stderr);
    ObjectHeapDestroy();
    ProgramHeapDestroy();
    ExitProcess(0);
}

// Loads the 23 textures "0.cng" to "22.cng" as sprites 3 to 25 and makes quad sprite n of each.
static void LoadTextures() {
    for (int32_t n = 0; n < 23; ++n) {
        // The name is built at the end of the shared text buffer, and restoring the mark frees the
        // space for the next one. For n = 7, "7.cng" becomes sprite 10 and quad sprite 7.
        char* const mark = TextAccumulator.end;
        char* name = TextAppendNumber(n, TextAccumulator.end);
        TextAppend(".cng");
        ++TextAccumulator.end;
        SpriteLoad(n + 3, name, kSpriteModeTexture);
        TextAccumulator.end = mark;
        SpriteColorKey(n + 3, 0, 0, 0);
        QuadSpriteCreate(n, n + 3);
    }
}

int DemoStartUp(HINSTANCE instance) {
    MultimediaBase.instance = instance;
    if (ProgramHeapCreate() == nullptr) {
        return kDemoOutOfMemory;
    }
    ImageDecoderRegistryInit();
    if (ObjectHeapCreate() == nullptr) {
        return kDemoOutOfMemory;
    }
    RandomGeneratorSeed(GetTickCount());
    if (!TextAccumulatorCreate()) {
        return kDemoOutOfMemory;
    }
    JpegDecoderRegister();
    PngDecoderRegister();

    // Both share message 1, and the keyboard is not tried when the screen fails.
    if (!ScreenInit() || !KeyboardInit()) {
        return 1;
    }
    if (!QuadSpriteInit()) {
        return 2;
    }
    if (!SoundInit()) {
        return 3;
    }
    if (!ScreenOpen(800, 600, 32, "Sprite")) {
        return 4;
    }
    ScreenRefreshRate(100);
    ScreenFrameRate(100);

    // Music is optional: without it the start-up carries on in silence. It begins at volume 1 and
    // SceneFrame raises it.
    if (MusicInit()) {
        MusicLoad(0, "ms.xm");
        MusicVolume(0, 1);
        MusicPlay(0);
    }
    SpriteLoad(1, "ti.cng", kSpriteModePlain);
    SpriteLoad(2, "tx.cng", kSpriteModePlain);
    LoadTextures();
    QuadSpriteFilter(1);
    return kDemoStarted;
}

void DemoMain(HINSTANCE instance, HINSTANCE, const char*, int) {
    const int started = DemoStartUp(instance);
    // Handled apart from the numbered failures because -1 has no entry in kMessages. Neither
    // handler returns, so the scene is set up only after a complete start.
    if (started == kDemoOutOfMemory) {
        OutOfMemory();
    }
    if (started != kDemoStarted) {
        StartFailure(started);
    }
    SceneSetUp();
    host::RunFrameLoop(SceneFrame, Teardown);
}
