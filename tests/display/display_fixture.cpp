#include "display/display_fixture.h"

#include "display/gamma_fade.h"
#include "display/multimedia_base.h"
#include "display/screen.h"
#include "display/sprite.h"
#include "platform/host/host.h"
#include "runtime/memory.h"

void DisplayProcessSetUp() {
    static bool done = false;
    if (done) {
        return;
    }
    done = true;
    host::UseHeadless();
    ProgramHeapCreate();
    ObjectHeapCreate();
}

fake::FakeWorld& OpenFakeScreen(int32_t width, int32_t height, int32_t depth,
                                void (*configure)(fake::FakeWorld&)) {
    fake::FakeWorld& world = fake::InstallFakeDirectDraw();
    if (configure != nullptr) {
        configure(world);
    }
    EXPECT_TRUE(ScreenInit());
    EXPECT_EQ(ScreenOpen(width, height, depth, "Test"), 1);
    world.ClearCalls();
    return world;
}

void ResetDisplay() {
    // The window exists once per process; the DirectDraw and DirectInput objects do not outlive
    // a test. A failed ScreenInit leaves no saved window for ScreenClose to put back.
    const HWND window = MultimediaBase.window;
    const BOOL created = MultimediaBase.windowCreated;
    if (ScreenState.initialised) {
        ScreenShutdown();
    }
    SpriteTable.Destroy();
    SpriteTable = {};
    ScreenState = {};
    SavedGammaRamp = {};
    MultimediaBase = {};
    MultimediaBase.window = window;
    MultimediaBase.windowCreated = created;
}
