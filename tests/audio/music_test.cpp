// The music modules against a recording midas11.dll: which library calls each operation makes,
// with which arguments, in which order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/audio_fixture.h"
#include "audio/music.h"
#include "audio/sound.h"
#include "display/multimedia_base.h"
#include "platform/win32/modules.h"
#include "platform/win32/testing.h"

namespace {

// Stands in for midas11.dll with functions that append one line of text per call to a global
// record and return what that record's fields tell them. RegisterFakeMidas puts them under the
// library's name, and MusicInit then reaches them, so a test drives MusicLoad, MusicPlay and the
// rest and compares whole call sequences. The record, SoundDevice and Music are shared globals:
// the fixture resets them and opens the sound device before a test body runs. Tests take or clear
// the recorded lines between steps, so that a comparison sees just the calls made since.
struct FakeMidas {
    std::vector<std::string> calls;
    // The three start results share one type so that the failed start test can pick one of them
    // through a pointer to member.
    BOOL startupResult = TRUE;
    BOOL initResult = TRUE;
    BOOL backgroundResult = TRUE;
    bool loadFails = false;
    // Used only while loadFails is set: FakeLoadModule hands it to SetLastError, where the runtime
    // finds the reason.
    DWORD loadError = ERROR_BAD_FORMAT;
    bool playFails = false;
    // Raised before it is used as an index, so the first module is m1 and slot 0 is never handed
    // out.
    int modulesLoaded = 0;
    // Must not be 0, which is what a failed play returns. Starting at 100 also keeps handles apart
    // from module numbers in the recorded lines.
    MIDASmodulePlayHandle nextPlayHandle = 100;
};
// Global because the library's functions are plain function pointers, with no argument that could
// carry the test's state.
FakeMidas fake;
// Module handles are addresses in this array, so that calls can name them by index.
char moduleSlots[32];

// The index is the distance from the start of the array, so &moduleSlots[2] becomes "m2". The
// pointer must come from FakeLoadModule; null would give no meaningful index.
std::string NameOf(MIDASmodule module) {
    std::string name = "m";
    name += std::to_string(static_cast<char*>(module) - moduleSlots);
    return name;
}

BOOL FakeStartup() {
    fake.calls.push_back("startup");
    return fake.startupResult;
}
// Window handles and object addresses arrive here as integers too and are written in decimal, so
// an expected line must format them the same way.
BOOL FakeSetOption(int option, uintptr_t value) {
    fake.calls.push_back("setOption " + std::to_string(option) + " " + std::to_string(value));
    return TRUE;
}
BOOL FakeInit() {
    fake.calls.push_back("init");
    return fake.initResult;
}
BOOL FakeStartBackgroundPlay(DWORD pollRate) {
    fake.calls.push_back("startBackgroundPlay " + std::to_string(pollRate));
    return fake.backgroundResult;
}
// The call is recorded before the failure is decided, so a failed load shows up in the list as
// well.
MIDASmodule FakeLoadModule(const char* fileName) {
    fake.calls.push_back(std::string("loadModule ") + fileName);
    if (fake.loadFails) {
        SetLastError(fake.loadError);
        return nullptr;
    }
    // A failed load takes no slot: after one success and one failure the next module is m2. The
    // array has room for 31 loads in one test.
    return &moduleSlots[++fake.modulesLoaded];
}
BOOL FakeFreeModule(MIDASmodule module) {
    fake.calls.push_back("freeModule " + NameOf(module));
    return TRUE;
}
MIDASmodulePlayHandle FakePlayModule(MIDASmodule module, BOOL loopSong) {
    // The runtime brings its window to the front before each start.
    const bool front =
        SoundDevice.soundWindow != nullptr && GetForegroundWindow() == SoundDevice.soundWindow;
    fake.calls.push_back("playModule " + NameOf(module) + " " + std::to_string(loopSong) +
                         (front ? " in front" : " behind"));
    // A failed play uses up no handle, so the next successful start gets the number this one would
    // have had.
    return fake.playFails ? 0 : fake.nextPlayHandle++;
}
// The volume is printed as signed, so that a negative value shows as -1 and not as 4294967295.
BOOL FakeSetMusicVolume(MIDASmodulePlayHandle playHandle, DWORD volume) {
    fake.calls.push_back("setMusicVolume " + std::to_string(playHandle) + " " +
                         std::to_string(static_cast<int32_t>(volume)));
    return TRUE;
}
BOOL FakeStopModule(MIDASmodulePlayHandle playHandle) {
    fake.calls.push_back("stopModule " + std::to_string(playHandle));
    return TRUE;
}
BOOL FakeStopBackgroundPlay() {
    fake.calls.push_back("stopBackgroundPlay");
    return TRUE;
}
BOOL FakeClose() {
    fake.calls.push_back("close");
    return TRUE;
}

// The fakes have different signatures, while the export table holds one pointer type; the cast is
// undone by whoever calls the export with the right signature.
template <typename Function>
FARPROC Procedure(Function function) {
    return reinterpret_cast<FARPROC>(function);
}

void RegisterFakeMidas() {
    // Static, so the table stays in place after this function has returned.
    static const ModuleExport exports[] = {
        {"MIDASstartup", Procedure(&FakeStartup)},
        {"MIDASsetOption", Procedure(&FakeSetOption)},
        {"MIDASinit", Procedure(&FakeInit)},
        {"MIDASstartBackgroundPlay", Procedure(&FakeStartBackgroundPlay)},
        {"MIDASloadModule", Procedure(&FakeLoadModule)},
        {"MIDASfreeModule", Procedure(&FakeFreeModule)},
        {"MIDASplayModule", Procedure(&FakePlayModule)},
        {"MIDASsetMusicVolume", Procedure(&FakeSetMusicVolume)},
        {"MIDASstopModule", Procedure(&FakeStopModule)},
        {"MIDASstopBackgroundPlay", Procedure(&FakeStopBackgroundPlay)},
        {"MIDASclose", Procedure(&FakeClose)},
    };
    PlatformRegisterModule("midas11.dll", exports, std::size(exports));
}

using Calls = std::vector<std::string>;

class MusicTest : public testing::Test {
  protected:
    // A fresh record restarts handles at 100 and slots at m1, and the literals in the tests rely
    // on that. The sound device is opened first because MusicInit passes its window and object on
    // to the library.
    void SetUp() override {
        StartRuntimeForTests();
        ResetSoundAndMusic();
        RegisterFakeMidas();
        fake = FakeMidas{};
        // A fatal failure here makes GoogleTest skip the test body, while TearDown still runs.
        ASSERT_TRUE(SoundInit());
    }
    void TearDown() override { ResetSoundAndMusic(); }

    // Starts the library and forgets the calls that made it.
    void StartMusic() {
        ASSERT_TRUE(MusicInit());
        fake.calls.clear();
    }
    // Swapping leaves the record empty, so a second call returns just what was recorded after the
    // first.
    Calls TakeCalls() {
        Calls calls;
        calls.swap(fake.calls);
        return calls;
    }
    // The window belongs to another process number than the test's own, so the sound window is no
    // longer in front and a later "in front" has to be MusicPlay's doing.
    static void PutOtherWindowInFront() {
        SetForegroundWindow(PlatformCreateForeignWindow(GetCurrentProcessId() + 1));
    }
};

// The full list is compared, so an added, dropped or moved option fails the test. The window and
// object lines are built from SoundDevice, since their values are known only at run time.
TEST_F(MusicTest, InitStartsTheLibraryOverTheSoundDeviceWithBackgroundPlay) {
    EXPECT_NE(MusicInit(), 0);
    const std::string window = std::to_string(reinterpret_cast<uintptr_t>(SoundDevice.soundWindow));
    const std::string object = std::to_string(reinterpret_cast<uintptr_t>(SoundDevice.directSound));
    EXPECT_EQ(TakeCalls(), (Calls{"startup", "setOption 2 10", "setOption 1 44100",
                                  "setOption 10 0", "setOption 6 " + window, "setOption 5 3",
                                  "setOption 7 " + object, "init", "startBackgroundPlay 0"}));
    // A null window would still match the list above, as "setOption 6 0", so it is ruled out on
    // its own.
    EXPECT_NE(SoundDevice.soundWindow, nullptr);
    // The library was only tested for: the program's reference is given back at once.
    EXPECT_NE(Music.midasLibrary, nullptr);
    EXPECT_EQ(PlatformModuleReferences("midas11.dll"), 0);
}

// The module table is initialised even though MusicInit fails, so MusicShutdown has a table to
// clear but no library to call.
TEST_F(MusicTest, InitFailsWhenTheLibraryIsMissingAndShutdownThenCallsNothing) {
    PlatformSetModuleMissing("midas11.dll", true);
    EXPECT_EQ(MusicInit(), 0);
    EXPECT_TRUE(Music.modules.Initialised());
    MusicShutdown();
    EXPECT_EQ(TakeCalls(), Calls{});
    EXPECT_FALSE(Music.modules.Initialised());
}

TEST_F(MusicTest, FailedStartStopsAtTheFailingCallAndShutdownStillClosesTheLibrary) {
    struct Case {
        const char* failing;
        BOOL FakeMidas::*result;
        const char* lastCall;
    };
    for (const Case& test :
         {Case{"startup", &FakeMidas::startupResult, "startup"},
          Case{"init", &FakeMidas::initResult, "init"},
          Case{"background play", &FakeMidas::backgroundResult, "startBackgroundPlay 0"}}) {
        SCOPED_TRACE(test.failing);
        // Just the music state is cleared between cases; the sound device opened in SetUp stays
        // open for all three.
        Music = {};
        fake = FakeMidas{};
        fake.*test.result = FALSE;
        EXPECT_EQ(MusicInit(), 0);
        // The last recorded call is the failing one, which shows that nothing was tried after it.
        // Taking the list also leaves it empty for the shutdown check.
        EXPECT_EQ(TakeCalls().back(), test.lastCall);
        MusicShutdown();
        EXPECT_EQ(TakeCalls(), (Calls{"stopBackgroundPlay", "close"}));
    }
}

// What is sent equals volume * 64 / 100, rounded towards zero: 99 gives 6336 / 100 = 63, and -2
// gives -128 / 100 = -1. INT32_MAX * 64 wraps to -64 and ends as 0, while 33554432 * 64 wraps to
// -2147483648 and ends as -21474836.
TEST_F(MusicTest, VolumeMapsZeroToHundredOntoZeroToSixtyFourTruncating) {
    StartMusic();
    ASSERT_NE(MusicLoad(0, "ms.xm"), 0);
    ASSERT_EQ(MusicPlay(0), 100u);
    struct Case {
        int32_t volume;
        int32_t sent;
    };
    // Outside 0 to 100 the value goes on unclamped, with 32-bit wrapping of the product.
    for (const Case& test :
         {Case{100, 64}, Case{99, 63}, Case{50, 32}, Case{2, 1}, Case{1, 0}, Case{0, 0},
          Case{150, 96}, Case{-2, -1}, Case{INT32_MAX, 0}, Case{33554432, -21474836}}) {
        SCOPED_TRACE(test.volume);
        fake.calls.clear();
        MusicVolume(0, test.volume);
        EXPECT_EQ(TakeCalls(), Calls{"setMusicVolume 100 " + std::to_string(test.sent)});
    }
}

// Number 0 is loaded but has no play handle yet, number 3 was never filled, and -1 asks for a new
// record when loading but names none here.
TEST_F(MusicTest, VolumeDoesNothingForAModuleNotStartedOrAnEmptyNumber) {
    StartMusic();
    ASSERT_NE(MusicLoad(0, "ms.xm"), 0);
    fake.calls.clear();
    MusicVolume(0, 1);
    MusicVolume(3, 100);
    MusicVolume(-1, 100);
    EXPECT_EQ(TakeCalls(), Calls{});
}

TEST_F(MusicTest, PlayingTwiceStopsTheFirstStartAndKeepsTheNewHandle) {
    StartMusic();
    ASSERT_NE(MusicLoad(0, "ms.xm"), 0);
    fake.calls.clear();
    EXPECT_EQ(MusicPlay(0), 100u);
    // Without this the second "in front" could be left over from the first start.
    PutOtherWindowInFront();
    EXPECT_EQ(MusicPlay(0), 101u);
    EXPECT_EQ(TakeCalls(),
              (Calls{"playModule m1 1 in front", "stopModule 100", "playModule m1 1 in front"}));
    // The new handle is kept in two places, the global one and the module's own record, and both
    // must move on from 100.
    EXPECT_EQ(Music.currentPlayHandle, 101u);
    EXPECT_EQ(Music.modules.Find(0)->playHandle, 101u);
}

// The lookup has to fail before the current module is stopped; otherwise "stopModule 100" would be
// in the list.
TEST_F(MusicTest, PlayOfAnEmptyNumberReturnsZeroAndLeavesThePlayingModule) {
    StartMusic();
    ASSERT_NE(MusicLoad(0, "ms.xm"), 0);
    ASSERT_EQ(MusicPlay(0), 100u);
    fake.calls.clear();
    EXPECT_EQ(MusicPlay(1), 0u);
    EXPECT_EQ(MusicPlay(12345), 0u);
    EXPECT_EQ(TakeCalls(), Calls{});
    EXPECT_EQ(Music.currentPlayHandle, 100u);
}

// After the failed restart neither the volume nor the stop may reach the library with handle 100,
// which belonged to the earlier start.
TEST_F(MusicTest, FailedPlayLeavesNoHandleSoVolumeDoesNothing) {
    StartMusic();
    ASSERT_NE(MusicLoad(0, "ms.xm"), 0);
    ASSERT_EQ(MusicPlay(0), 100u);
    fake.playFails = true;
    EXPECT_EQ(MusicPlay(0), 0u);
    EXPECT_EQ(Music.currentPlayHandle, 0u);
    fake.calls.clear();
    MusicVolume(0, 100);
    MusicStop();
    EXPECT_EQ(TakeCalls(), Calls{});
}

// The new file is loaded before the old module is freed, which is why a failed load can leave m1
// in place. For a numbered module the returned id is the library's handle, not the number.
TEST_F(MusicTest, FailedLoadKeepsThePreviousModuleAndReplacingFreesIt) {
    StartMusic();
    const ObjectId first = MusicLoad(0, "ms.xm");
    EXPECT_EQ(first, reinterpret_cast<ObjectId>(&moduleSlots[1]));
    fake.loadFails = true;
    EXPECT_EQ(MusicLoad(0, "missing.xm"), 0);
    EXPECT_EQ(Music.modules.Find(0)->module, &moduleSlots[1]);
    fake.loadFails = false;
    EXPECT_EQ(MusicLoad(0, "other.xm"), reinterpret_cast<ObjectId>(&moduleSlots[2]));
    MusicPlay(0);
    EXPECT_EQ(TakeCalls(),
              (Calls{"loadModule ms.xm", "loadModule missing.xm", "loadModule other.xm",
                     "freeModule m1", "playModule m2 1 in front"}));
}

TEST_F(MusicTest, FailedLoadOfAFileThatIsThereNamesItOnceWithItsReason) {
    struct Case {
        DWORD error;
        const char* line;
    };
    // An empty line means silence: a file that is not there and an aborted load are not reported.
    const Case cases[] = {
        {ERROR_FILE_NOT_FOUND, ""},
        {ERROR_PATH_NOT_FOUND, ""},
        {ERROR_OPERATION_ABORTED, ""},
        {ERROR_BAD_FORMAT,
         "sprite: ms.xm: left out: not a module that can be played, or a damaged one\n"},
        {ERROR_FILE_TOO_LARGE, "sprite: ms.xm: left out: too large for a module\n"},
        {ERROR_ACCESS_DENIED, "sprite: ms.xm: left out: not a regular file, or not readable\n"},
        {ERROR_READ_FAULT, "sprite: ms.xm: left out: cannot be read\n"},
    };
    StartMusic();
    fake.loadFails = true;
    for (const Case& c : cases) {
        fake.loadError = c.error;
        // Captured anew for each case and compared exactly, so a reason printed twice would fail
        // as well.
        testing::internal::CaptureStderr();
        EXPECT_EQ(MusicLoad(0, "ms.xm"), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line) << "error " << c.error;
    }
}

// Loading with -1 makes a new record and returns its address, unlike a numbered load. Find,
// MusicPlay and MusicVolume take that address where they would take a number.
TEST_F(MusicTest, DynamicModuleIsAddressedByItsRecord) {
    StartMusic();
    const ObjectId record = MusicLoad(-1, "ms.xm");
    ASSERT_NE(record, 0);
    EXPECT_EQ(reinterpret_cast<MusicModule*>(record), Music.modules.Find(record));
    EXPECT_EQ(MusicPlay(record), 100u);
    MusicVolume(record, 100);
    EXPECT_EQ(TakeCalls(),
              (Calls{"loadModule ms.xm", "playModule m1 1 in front", "setMusicVolume 100 64"}));
}

// The loads give number 0 m1, number 4 m2, and the two dynamic records m3 and m4. Freeing
// therefore runs m4, m3, m1, m2, after the stop of handle 100 that number 4 was playing under.
TEST_F(MusicTest, ShutdownStopsThePlayingModuleBeforeFreeingEveryModule) {
    StartMusic();
    MusicLoad(0, "ms.xm");
    MusicLoad(4, "b.xm");
    MusicLoad(-1, "c.xm");
    MusicLoad(-1, "d.xm");
    MusicPlay(4);
    fake.calls.clear();
    MusicShutdown();
    // Dynamic records newest first, then the numbers in order, then the library.
    EXPECT_EQ(TakeCalls(),
              (Calls{"stopModule 100", "freeModule m4", "freeModule m3", "freeModule m1",
                     "freeModule m2", "stopBackgroundPlay", "close"}));
    EXPECT_FALSE(Music.modules.Initialised());
    // The chain must not keep pointing at records that are gone.
    EXPECT_EQ(Music.modules.chain.head, nullptr);
}

// SetUp opened the sound device alone, so the music library was never started here.
TEST_F(MusicTest, ShutdownWithoutInitDoesNothing) {
    MusicShutdown();
    EXPECT_EQ(TakeCalls(), Calls{});
    // Without the library, loading has nothing to load with.
    EXPECT_EQ(MusicLoad(0, "ms.xm"), 0);
    EXPECT_EQ(MusicPlay(0), 0u);
}

}  // namespace
