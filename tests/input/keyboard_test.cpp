// The keyboard runtime against a recording fake DINPUT.DLL, and against the stand-in on the
// headless host.
#include "input/keyboard.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "display/multimedia_base.h"
#include "platform/host/host.h"
#include "platform/win32/modules.h"
#include "runtime/memory.h"

namespace {

constexpr int kUsageEscape = 41;
constexpr int kUsageA = 4;

// Reduces a handle to a word, so the call log can be compared as text although the window's handle
// differs from run to run.
std::string WindowName(HWND window) {
    if (window == nullptr)
        return "none";
    return window == MultimediaWindow ? "window" : "other";
}

// ---- The recording fake -----------------------------------------------------------------------

struct FakeDirectInputScript {
    // One entry per device call, in call order and with its arguments where they matter. Tests
    // compare the whole list, so an extra or misplaced call fails as well as a missing one.
    std::vector<std::string> calls;
    HRESULT createDeviceResult = DI_OK;
    HRESULT setDataFormatResult = DI_OK;
    // Results of the next reads; DI_OK when empty. A read that succeeds writes nextKeys.
    std::deque<HRESULT> readResults;
    uint8_t nextKeys[256] = {};
    DIDATAFORMAT format = {};
    // The format above keeps just the pointer to the caller's object table. The entries are copied
    // here so that a test can look at them after SetDataFormat has returned.
    std::vector<DIOBJECTDATAFORMAT> objects;
    // Counted apart from the calls list, so releasing the DirectInput object does not appear in
    // the expected call sequences.
    int directInputReleases = 0;
};
// The one place where tests and fakes meet: a test sets results and keys here, and the fakes read
// them and record into it. The fixture clears it before each test.
FakeDirectInputScript script;

// Exists once as a static object, so its reference counts are constants and Release just logs;
// nothing is freed, and a test can compare the address of fakeDevice after Init.
struct FakeDevice final : IDirectInputDevice7A {
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override {
        script.calls.push_back("Release");
        return 0;
    }
    HRESULT SetDataFormat(const DIDATAFORMAT* format) override {
        script.calls.push_back("SetDataFormat");
        script.format = *format;
        if (format->rgodf != nullptr) {
            script.objects.assign(format->rgodf, format->rgodf + format->dwNumObjs);
        }
        return script.setDataFormatResult;
    }
    HRESULT SetCooperativeLevel(HWND window, DWORD flags) override {
        script.calls.push_back("SetCooperativeLevel(" + WindowName(window) + "," +
                               std::to_string(flags) + ")");
        return DI_OK;
    }
    HRESULT Acquire() override {
        script.calls.push_back("Acquire");
        return DI_OK;
    }
    HRESULT Unacquire() override {
        script.calls.push_back("Unacquire");
        return DI_OK;
    }
    // Takes one queued result per read. A failing read leaves the caller's buffer untouched. The
    // size must not exceed the 256 bytes of nextKeys, which the copy does not check.
    HRESULT GetDeviceState(DWORD size, void* data) override {
        script.calls.push_back("GetDeviceState(" + std::to_string(size) + ")");
        HRESULT result = DI_OK;
        if (!script.readResults.empty()) {
            result = script.readResults.front();
            script.readResults.pop_front();
        }
        if (result == DI_OK)
            std::memcpy(data, script.nextKeys, size);
        return result;
    }
};
FakeDevice fakeDevice;

struct FakeDirectInput final : IDirectInput7A {
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 1; }
    ULONG Release() override {
        ++script.directInputReleases;
        return 0;
    }
    // The log entry is written before the scripted failure is returned, so a refused creation
    // still shows in the calls. On failure the caller's pointer is left as it was.
    HRESULT CreateDeviceEx(REFGUID device, REFIID iid, void** object, IUnknown*) override {
        script.calls.push_back(std::string("CreateDeviceEx(") +
                               (device == GUID_SysKeyboard ? "keyboard" : "other") + "," +
                               (iid == IID_IDirectInputDevice7A ? "device7" : "other") + ")");
        if (script.createDeviceResult != DI_OK)
            return script.createDeviceResult;
        *object = static_cast<IDirectInputDevice7A*>(&fakeDevice);
        return DI_OK;
    }
};
FakeDirectInput fakeDirectInput;

HRESULT FakeDirectInputCreateEx(HINSTANCE, DWORD, REFIID, void** object, IUnknown*) {
    *object = static_cast<IDirectInput7A*>(&fakeDirectInput);
    return DI_OK;
}

// Replaces the standard DINPUT.DLL registered by SetUp with a module whose single export hands out
// the fake. It has to run before KeyboardInit; TearDown registers the standard modules again for
// the next test.
void UseFakeDirectInput() {
    static const ModuleExport exports[] = {
        {"DirectInputCreateEx", reinterpret_cast<FARPROC>(&FakeDirectInputCreateEx)}};
    PlatformRegisterModule("DINPUT.DLL", exports, 1);
}

// ---- Fixture ----------------------------------------------------------------------------------

class KeyboardTest : public testing::Test {
  protected:
    // The headless host and the modules come first, then the program heap and the multimedia base.
    // The user count is read last, so the tests compare against what the base itself left and not
    // against an assumed zero.
    void SetUp() override {
        host::UseHeadless();
        host::HeadlessReset();
        PlatformRegisterStandardModules();
        PlatformSetModuleMissing("DINPUT.DLL", false);
        ASSERT_NE(ProgramHeapCreate(), nullptr);
        ASSERT_TRUE(MultimediaBaseInit());
        // Keyboard and script are globals that outlive a test. Clearing them keeps the state,
        // device and call log of one test out of the next.
        Keyboard = {};
        script = {};
        usersAtStart_ = MultimediaBase.directInputUsers;
    }
    // Shuts the keyboard down even when a test stopped at a failed ASSERT. The two checks then
    // hold for every test of the fixture: the count of DirectInput users is back at its start and
    // the DirectInput object is gone.
    void TearDown() override {
        KeyboardShutdown();
        Keyboard = {};
        EXPECT_EQ(MultimediaBase.directInputUsers, usersAtStart_);
        EXPECT_EQ(MultimediaBase.directInput, nullptr);
        PlatformRegisterStandardModules();
        PlatformSetModuleMissing("DINPUT.DLL", false);
        ProgramHeapDestroy();
        host::HeadlessReset();
    }

    // Pumps the events straight after the change, so the new focus has been processed by the time
    // the test polls.
    void SetFocus(bool focused) {
        host::HeadlessSetFocus(focused);
        host::PumpEvents();
    }

    int32_t usersAtStart_ = 0;
};

// Swapping leaves the log empty, so each comparison covers just the calls made since the previous
// one.
std::vector<std::string> TakeCalls() {
    std::vector<std::string> calls;
    calls.swap(script.calls);
    return calls;
}

using Calls = std::vector<std::string>;

// ---- Answers ------------------------------------------------------------------------------------

TEST_F(KeyboardTest, IsDownAnswersFromKeyState) {
    struct Case {
        const char* what;
        int code;  // the one byte set, -1 for none
        uint8_t value;
        int32_t escape;
        int32_t any;
    };
    // Bit 7 alone decides: 0xFF gives 0xFF & 0x80 = 128, while 0x7F gives 0. Asking for -1 means
    // any key and answers 1, not 128. That question covers codes 0 to 254 and leaves 255 out.
    const Case cases[] = {
        {"nothing down", -1, 0, 0, 0},
        {"Escape down", 1, 0x80, 128, 1},
        {"Escape with every bit", 1, 0xFF, 128, 1},
        {"Escape without bit 7", 1, 0x7F, 0, 0},
        {"code 0 down", 0, 0x80, 0, 1},
        {"code 254 down", 254, 0x80, 0, 1},
        {"only code 255 down", 255, 0x80, 0, 0},
    };
    for (const Case& c : cases) {
        std::memset(Keyboard.keyState, 0, sizeof(Keyboard.keyState));
        if (c.code >= 0)
            Keyboard.keyState[c.code] = c.value;
        EXPECT_EQ(KeyboardIsDown(1), c.escape) << c.what;
        EXPECT_EQ(KeyboardIsDown(-1), c.any) << c.what;
        if (c.code >= 0) {
            // Code 255 asked for by itself still answers 128, although the any-key question in its
            // row answers 0.
            EXPECT_EQ(KeyboardIsDown(c.code), c.value & 0x80) << c.what;
        }
    }
}

// ---- Against the recording fake ---------------------------------------------------------------

TEST_F(KeyboardTest, InitCreatesTheKeyboardWithItsFormat) {
    UseFakeDirectInput();
    ASSERT_EQ(KeyboardInit(), 1);
    // Init stops after the format: it neither sets the cooperative level nor acquires the device.
    // Both are left to the first poll.
    EXPECT_EQ(TakeCalls(), (Calls{"CreateDeviceEx(keyboard,device7)", "SetDataFormat"}));
    // The states the tests see are 0 after a failed Init, 1 once the device is created and
    // formatted, and 2 once a poll has bound and acquired it.
    EXPECT_EQ(Keyboard.state, 1);
    EXPECT_EQ(Keyboard.device, &fakeDevice);

    EXPECT_EQ(script.format.dwSize, sizeof(DIDATAFORMAT));
    EXPECT_EQ(script.format.dwObjSize, sizeof(DIOBJECTDATAFORMAT));
    EXPECT_EQ(script.format.dwFlags, 2u);
    EXPECT_EQ(script.format.dwDataSize, 256u);
    EXPECT_EQ(script.format.dwNumObjs, 256u);
    ASSERT_EQ(script.objects.size(), 256u);
    for (DWORD i = 0; i < 256; ++i) {
        const DIOBJECTDATAFORMAT& object = script.objects[i];
        EXPECT_EQ(object.pguid, &GUID_Key) << i;
        // Byte i of the 256-byte state belongs to key code i. This is what lets KeyboardIsDown use
        // a code directly as an index into keyState.
        EXPECT_EQ(object.dwOfs, i);
        // The key code sits in the second byte of the type: code 1 gives 0x8000010C and code 255
        // gives 0x8000FF0C.
        EXPECT_EQ(object.dwType, 0x8000000Cu | (i << 8)) << i;
        EXPECT_EQ(object.dwFlags, 0u) << i;
    }
    // Starts at -1 so that the any-key question is also shown to answer 0 while nothing has been
    // read.
    for (int code = -1; code < 256; ++code) {
        ASSERT_EQ(KeyboardIsDown(code), 0) << "before the first poll, code " << code;
    }
}

TEST_F(KeyboardTest, FirstPollBindsAndAcquiresThenLaterPollsOnlyRead) {
    UseFakeDirectInput();
    ASSERT_EQ(KeyboardInit(), 1);
    // Drops the entries written by Init, so the next comparison holds the poll's calls alone.
    TakeCalls();
    script.nextKeys[1] = 0x80;
    EXPECT_EQ(KeyboardPoll(), 1);
    // The cooperative level comes before Acquire because DirectInput does not let it change while
    // the device is acquired.
    EXPECT_EQ(TakeCalls(),
              (Calls{"SetCooperativeLevel(window,5)", "Acquire", "GetDeviceState(256)"}));
    EXPECT_EQ(Keyboard.state, 2);
    EXPECT_EQ(KeyboardIsDown(1), 128);

    script.nextKeys[1] = 0;
    EXPECT_EQ(KeyboardPoll(), 1);
    // With state 2 a poll goes straight to the read; binding and acquiring again on every frame
    // would show up here as extra calls.
    EXPECT_EQ(TakeCalls(), (Calls{"GetDeviceState(256)"}));
    EXPECT_EQ(KeyboardIsDown(1), 0);
}

TEST_F(KeyboardTest, FailedPollRecoversAndKeepsTheLastState) {
    UseFakeDirectInput();
    ASSERT_EQ(KeyboardInit(), 1);
    script.nextKeys[1] = 0x80;
    ASSERT_EQ(KeyboardPoll(), 1);
    TakeCalls();

    // The fake now holds Escape as up. Seeing 128 after the failed polls therefore proves that
    // they kept the earlier state and did not take over new data or clear it.
    script.nextKeys[1] = 0;
    // One failure for each round of the loop. The third poll finds the queue empty, reads with
    // DI_OK and delivers the 0.
    script.readResults = {DIERR_INPUTLOST, DIERR_NOTACQUIRED};
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(KeyboardPoll(), 0);
        // A failed read makes the poll let go of the device, bind it to the window and acquire it
        // again, but not read a second time. It answers 0, and the fresh keys arrive with the next
        // poll.
        EXPECT_EQ(TakeCalls(),
                  (Calls{"GetDeviceState(256)", "Unacquire", "SetCooperativeLevel(none,2)",
                         "SetCooperativeLevel(window,5)", "Acquire"}));
        EXPECT_EQ(KeyboardIsDown(1), 128) << "attempt " << attempt;
        EXPECT_EQ(Keyboard.state, 2);
    }
    EXPECT_EQ(KeyboardPoll(), 1);
    EXPECT_EQ(TakeCalls(), (Calls{"GetDeviceState(256)"}));
    EXPECT_EQ(KeyboardIsDown(1), 0);
}

TEST_F(KeyboardTest, ShutdownReleasesTheDeviceAndDirectInput) {
    UseFakeDirectInput();
    ASSERT_EQ(KeyboardInit(), 1);
    ASSERT_EQ(KeyboardPoll(), 1);
    TakeCalls();
    KeyboardShutdown();
    // The device is given up in the order unacquire, unbind from the window, release. The first
    // step has to precede the second for the same reason as in the poll.
    EXPECT_EQ(TakeCalls(), (Calls{"Unacquire", "SetCooperativeLevel(none,2)", "Release"}));
    EXPECT_EQ(Keyboard.device, nullptr);
    // The keyboard was the last user here, so handing its user back also releases the shared
    // DirectInput object, exactly once.
    EXPECT_EQ(script.directInputReleases, 1);
    EXPECT_EQ(MultimediaBase.directInputUsers, usersAtStart_);
    Keyboard = {};  // nothing left for TearDown to release
}

TEST_F(KeyboardTest, FailedDeviceCreationOrFormatFailsInit) {
    struct Case {
        const char* what;
        HRESULT create;
        HRESULT format;
        Calls initCalls;
        Calls shutdownCalls;
    };
    // The rows differ in what is left to clean up. Without a device, Shutdown makes no device
    // calls; when the format is refused the device already exists and must still be released, even
    // though the state is 0.
    const Case cases[] = {
        {"no device", DIERR_DEVICENOTREG, DI_OK, {"CreateDeviceEx(keyboard,device7)"}, {}},
        {"format refused",
         DI_OK,
         DIERR_INVALIDPARAM,
         {"CreateDeviceEx(keyboard,device7)", "SetDataFormat"},
         {"Unacquire", "SetCooperativeLevel(none,2)", "Release"}},
    };
    UseFakeDirectInput();
    for (const Case& c : cases) {
        // Both globals are cleared for each row, so the release count of 1 below belongs to this
        // row alone.
        script = {};
        Keyboard = {};
        script.createDeviceResult = c.create;
        script.setDataFormatResult = c.format;
        EXPECT_EQ(KeyboardInit(), 0) << c.what;
        EXPECT_EQ(TakeCalls(), c.initCalls) << c.what;
        EXPECT_EQ(Keyboard.state, 0) << c.what;
        // With state 0 the poll fails without touching the device: a call from it would land in
        // the list compared after KeyboardShutdown.
        EXPECT_EQ(KeyboardPoll(), 0) << c.what;
        KeyboardShutdown();
        EXPECT_EQ(TakeCalls(), c.shutdownCalls) << c.what;
        EXPECT_EQ(script.directInputReleases, 1) << c.what;
        EXPECT_EQ(MultimediaBase.directInputUsers, usersAtStart_) << c.what;
    }
    Keyboard = {};
}

// ---- Shutdown without a keyboard ----------------------------------------------------------------

TEST_F(KeyboardTest, ShutdownWithoutInitDoesNothing) {
    MultimediaBase.directInputUsers = usersAtStart_ + 1;  // someone else's user
    // Keyboard is still zeroed, so no Init has taken a user. Shutdown must leave the count alone,
    // or it would drop DirectInput while another part still uses it.
    KeyboardShutdown();
    EXPECT_EQ(MultimediaBase.directInputUsers, usersAtStart_ + 1);
    MultimediaBase.directInputUsers = usersAtStart_;
}

TEST_F(KeyboardTest, ShutdownAfterInitWithoutDirectInputHandsBackTheUser) {
    PlatformSetModuleMissing("DINPUT.DLL", true);
    EXPECT_EQ(KeyboardInit(), 0);
    EXPECT_EQ(Keyboard.initCalled, 1);
    EXPECT_EQ(Keyboard.device, nullptr);
    // A failed Init keeps the user it counted, and Shutdown is what hands it back. Callers
    // therefore have to call KeyboardShutdown even after KeyboardInit has answered 0.
    EXPECT_EQ(MultimediaBase.directInputUsers, usersAtStart_ + 1);
    KeyboardShutdown();
    EXPECT_EQ(MultimediaBase.directInputUsers, usersAtStart_);
    Keyboard = {};
}

// ---- Against the stand-in on the headless host --------------------------------------------------

TEST_F(KeyboardTest, StandInReadsHeldKeysAndQuickTaps) {
    // No fake is registered in this test, so the standard DINPUT.DLL from SetUp answers. Its
    // reference count must return to this value, which shows that Shutdown balances the load made
    // by Init.
    const int referencesBefore = PlatformModuleReferences("DINPUT.DLL");
    ASSERT_EQ(KeyboardInit(), 1);
    EXPECT_EQ(KeyboardPoll(), 1);
    EXPECT_EQ(KeyboardIsDown(-1), 0);

    host::HeadlessSetKey(kUsageEscape, true);
    EXPECT_EQ(KeyboardPoll(), 1);
    EXPECT_EQ(KeyboardIsDown(1), 128);
    host::HeadlessSetKey(kUsageEscape, false);

    // The key goes down and up with no poll in between, so its current position alone would read
    // as up. The press must be held back for one poll and be gone at the following one.
    host::HeadlessSetKey(kUsageA, true);
    host::HeadlessSetKey(kUsageA, false);
    EXPECT_EQ(KeyboardPoll(), 1);
    EXPECT_EQ(KeyboardIsDown(0x1E), 128) << "a tap between two polls reads down once";
    EXPECT_EQ(KeyboardIsDown(1), 0);
    EXPECT_EQ(KeyboardPoll(), 1);
    EXPECT_EQ(KeyboardIsDown(0x1E), 0);
    EXPECT_EQ(KeyboardIsDown(-1), 0);

    KeyboardShutdown();
    Keyboard = {};
    EXPECT_EQ(PlatformModuleReferences("DINPUT.DLL"), referencesBefore);
}

TEST_F(KeyboardTest, StandInFailsWithoutFocusAndRecoversWhenItReturns) {
    ASSERT_EQ(KeyboardInit(), 1);
    host::HeadlessSetKey(kUsageEscape, true);
    ASSERT_EQ(KeyboardPoll(), 1);
    // Escape is released just before the focus goes, and no poll sees that. The program therefore
    // goes on reading 128 in the background until the first poll after the focus returns.
    host::HeadlessSetKey(kUsageEscape, false);

    SetFocus(false);
    EXPECT_EQ(KeyboardPoll(), 0);
    EXPECT_EQ(KeyboardPoll(), 0) << "every poll fails while in the background";
    EXPECT_EQ(KeyboardIsDown(1), 128) << "the last good read stays";

    SetFocus(true);
    EXPECT_EQ(KeyboardPoll(), 1);
    EXPECT_EQ(KeyboardIsDown(1), 0);
}

TEST_F(KeyboardTest, StandInReadsAQuitRequestAsEscape) {
    ASSERT_EQ(KeyboardInit(), 1);
    ASSERT_EQ(KeyboardPoll(), 1);
    // Without focus a poll normally fails, as the test above shows. The quit request has to get
    // through all the same, and as Escape, which is not pressed here.
    SetFocus(false);
    host::HeadlessRequestQuit();
    EXPECT_EQ(KeyboardPoll(), 1);
    EXPECT_EQ(KeyboardIsDown(1), 128);
}

}  // namespace
