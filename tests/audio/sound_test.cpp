// The sound device: DirectSound loaded at run time, its object, cooperative level and primary
// buffer, and what SoundShutdown gives up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/audio_fixture.h"
#include "audio/sound.h"
#include "display/multimedia_base.h"
#include "platform/host/host.h"
#include "platform/win32/modules.h"

namespace {

// A DirectSound object that records the calls made on it and can fail any of them.
struct RecordingDirectSound final : IDirectSound {
    std::vector<std::string> calls;
    HRESULT cooperativeResult = DS_OK;
    HRESULT bufferResult = DS_OK;
    HWND window = nullptr;
    DSBUFFERDESC description = {};

    // Refuses every other interface, so the code under test can work only through the methods
    // below.
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    // The counts are fixed and nothing is deleted, because the object lives on the test's stack
    // and not on the heap.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT SetCooperativeLevel(HWND level_window, DWORD level) override {
        window = level_window;
        calls.push_back("SetCooperativeLevel " + std::to_string(level));
        return cooperativeResult;
    }
    HRESULT CreateSoundBuffer(const DSBUFFERDESC* buffer_description, IDirectSoundBuffer** buffer,
                              IUnknown* outer) override {
        // Copied, since the pointer is the caller's and the test reads the fields after SoundInit
        // has returned.
        description = *buffer_description;
        // The suffix appears only when an outer object is passed, so comparing the plain name also
        // proves that it was null.
        calls.push_back(std::string("CreateSoundBuffer") + (outer == nullptr ? "" : " outer"));
        *buffer = nullptr;
        // The buffer pointer is null even on success, so SoundInit has to judge by the result code
        // here.
        return bufferResult;
    }
};

// Handed out by RecordingDirectSoundCreate; a test must set it before SoundInit and keep the
// object alive while SoundDevice points to it.
RecordingDirectSound* recording = nullptr;
HRESULT createResult = DS_OK;
// Starts as a pointer that is not null, so that finding null later proves the creation function
// was called with null.
GUID* createDevice = reinterpret_cast<GUID*>(1);

// The device is noted before the result is looked at. On failure the caller's object pointer is
// left as it was.
HRESULT RecordingDirectSoundCreate(GUID* device, IDirectSound** object, IUnknown*) {
    createDevice = device;
    if (createResult != DS_OK)
        return createResult;
    *object = recording;
    return DS_OK;
}

class SoundTest : public testing::Test {
  protected:
    void SetUp() override {
        StartRuntimeForTests();
        ResetSoundAndMusic();
    }
    void TearDown() override { ResetSoundAndMusic(); }

    // Puts the recording creation function under the DirectSound library's name, so it has to run
    // before SoundInit loads that library.
    static void RegisterRecordingDirectSound() {
        static const ModuleExport exports[] = {
            {"DirectSoundCreate", reinterpret_cast<FARPROC>(&RecordingDirectSoundCreate)}};
        PlatformRegisterModule("DSOUND.DLL", exports, std::size(exports));
    }
};

TEST_F(SoundTest, InitOpensTheDeviceAtPriorityLevelOnTheSharedWindow) {
    ASSERT_NE(SoundInit(), 0);
    EXPECT_NE(SoundDevice.directSound, nullptr);
    EXPECT_NE(SoundDevice.primaryBuffer, nullptr);
    EXPECT_NE(DirectSoundStreamOf(SoundDevice.directSound), nullptr);
    EXPECT_EQ(SoundDevice.soundWindow, MultimediaWindow);
    EXPECT_NE(MultimediaWindow, nullptr);
    EXPECT_TRUE(host::AudioIsOpen());
    // One reference is held for as long as the device is open. The same count after the second
    // init shows that the library was not loaded again.
    EXPECT_EQ(PlatformModuleReferences("DSOUND.DLL"), 1);
    // Once open, a second init creates nothing.
    IDirectSound* object = SoundDevice.directSound;
    EXPECT_NE(SoundInit(), 0);
    EXPECT_EQ(SoundDevice.directSound, object);
    EXPECT_EQ(PlatformModuleReferences("DSOUND.DLL"), 1);
}

TEST_F(SoundTest, InitAsksForThePrimaryBufferWithoutAFormat) {
    RecordingDirectSound object;
    recording = &object;
    createResult = DS_OK;
    RegisterRecordingDirectSound();
    ASSERT_NE(SoundInit(), 0);
    EXPECT_EQ(createDevice, nullptr);
    // The cooperative level has to be set before the buffer is created, and no further call of
    // these two kinds may follow.
    EXPECT_EQ(object.calls,
              (std::vector<std::string>{"SetCooperativeLevel 2", "CreateSoundBuffer"}));
    EXPECT_EQ(object.window, MultimediaWindow);
    EXPECT_EQ(object.description.dwSize, sizeof(DSBUFFERDESC));
    EXPECT_EQ(object.description.dwFlags, DSBCAPS_PRIMARYBUFFER);
    EXPECT_EQ(object.description.dwBufferBytes, 0u);
    EXPECT_EQ(object.description.dwReserved, 0u);
    EXPECT_EQ(object.description.lpwfxFormat, nullptr);
    EXPECT_EQ(object.description.guid3DAlgorithm, GUID{});
    // The object ends with this function, so the global pointer is dropped before TearDown resets
    // the sound state.
    SoundDevice.directSound = nullptr;
}

TEST_F(SoundTest, EveryFailingStepFailsInitAndShutdownStillUnloadsTheLibrary) {
    struct Case {
        const char* failing;
        HRESULT create;
        HRESULT cooperative;
        HRESULT buffer;
    };
    // Each case lets the steps before the failing one succeed, so SoundInit gets exactly as far as
    // the named step.
    for (const Case& test : {Case{"creation", DSERR_NODRIVER, DS_OK, DS_OK},
                             Case{"cooperative level", DS_OK, DSERR_INVALIDPARAM, DS_OK},
                             Case{"primary buffer", DS_OK, DS_OK, DSERR_GENERIC}}) {
        SCOPED_TRACE(test.failing);
        ResetSoundAndMusic();
        RecordingDirectSound object;
        object.cooperativeResult = test.cooperative;
        object.bufferResult = test.buffer;
        recording = &object;
        createResult = test.create;
        RegisterRecordingDirectSound();
        EXPECT_EQ(SoundInit(), 0);
        // A failed init keeps its library reference; giving it back is left to SoundShutdown,
        // which brings the count from 1 to 0.
        EXPECT_EQ(PlatformModuleReferences("DSOUND.DLL"), 1);
        SoundShutdown();
        EXPECT_EQ(PlatformModuleReferences("DSOUND.DLL"), 0);
        // The recording object goes out of scope with this pass of the loop, and the reset of the
        // next pass must not find it.
        SoundDevice.directSound = nullptr;
    }
}

// Loading the library succeeds and creating the object fails, so the library handle is set while
// the object stays null.
TEST_F(SoundTest, WithoutAnOutputDeviceInitFailsAndShutdownStillUnloadsTheLibrary) {
    host::HeadlessSetAudioAvailable(false);
    EXPECT_EQ(SoundInit(), 0);
    EXPECT_EQ(SoundDevice.directSound, nullptr);
    EXPECT_NE(SoundDevice.library, nullptr);
    EXPECT_EQ(PlatformModuleReferences("DSOUND.DLL"), 1);
    SoundShutdown();
    EXPECT_EQ(PlatformModuleReferences("DSOUND.DLL"), 0);
}

// No handle was stored, so the shutdown has nothing to unload and the count stays at 0.
TEST_F(SoundTest, WithoutTheLibraryInitFailsAndShutdownDoesNothing) {
    PlatformSetModuleMissing("DSOUND.DLL", true);
    EXPECT_EQ(SoundInit(), 0);
    EXPECT_EQ(SoundDevice.library, nullptr);
    SoundShutdown();
    EXPECT_EQ(PlatformModuleReferences("DSOUND.DLL"), 0);
}

TEST_F(SoundTest, ShutdownWithoutInitDoesNothing) {
    SoundShutdown();
    EXPECT_EQ(PlatformModuleReferences("DSOUND.DLL"), 0);
    EXPECT_FALSE(host::AudioIsOpen());
}

// The library reference goes, yet the object and its stream stay usable, because the music mixer
// may still be playing through them.
TEST_F(SoundTest, ShutdownLeavesTheDeviceOpenForTheMusicLibrary) {
    ASSERT_NE(SoundInit(), 0);
    SoundShutdown();
    EXPECT_EQ(PlatformModuleReferences("DSOUND.DLL"), 0);
    EXPECT_TRUE(host::AudioIsOpen());
    EXPECT_NE(DirectSoundStreamOf(SoundDevice.directSound), nullptr);
}

}  // namespace
