/*
 * Checks the user-counted sharing of DirectDraw and DirectInput, the hidden multimedia window and
 * its window procedure. The first acquire loads the library and creates the object, later ones
 * return the same pointer, and the last release drops the object and unloads the library. A failed
 * acquire still counts its user, so each acquire needs its own release whatever it returned. The
 * tests read the counts and pointers from the global MultimediaBase and the library loads from
 * PlatformModuleReferences.
 */
#include "display/multimedia_base.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "display/display_fixture.h"
#include "display/screen.h"
#include "platform/win32/modules.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// DINPUT.DLL for these tests: records the creation call and hands out a counting object.
struct FakeDirectInput final : IDirectInput7A {
    // Clears the output pointer before refusing, as COM asks of a failed QueryInterface.
    HRESULT QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++references); }
    // Only counts and never deletes, because the object is a global; a test can still read
    // references after the last release.
    ULONG Release() override { return static_cast<ULONG>(--references); }
    HRESULT CreateDeviceEx(REFGUID, REFIID, void**, IUnknown*) override { return E_NOTIMPL; }
    int references = 1;
};

struct DirectInputCreation {
    HINSTANCE instance;
    DWORD version;
    bool rightInterface;
    bool aggregated;
};

FakeDirectInput directInput;
std::vector<DirectInputCreation> creations;
// What the next creations return; InstallFakeDirectInput sets it back to DI_OK, so a failure set
// by one test does not reach the next.
HRESULT creationResult = DI_OK;

HRESULT FakeDirectInputCreateEx(HINSTANCE instance, DWORD version, REFIID iid, void** object,
                                IUnknown* outer) {
    // Recorded before the result is looked at, so failed attempts show up too.
    creations.push_back({instance, version, iid == IID_IDirectInput7A, outer != nullptr});
    if (creationResult != DI_OK) {
        return creationResult;
    }
    // The one global object serves every creation, so its count starts again at 1 here, as for a
    // new object.
    directInput.references = 1;
    *object = static_cast<IDirectInput7A*>(&directInput);
    return DI_OK;
}

void InstallFakeDirectInput() {
    static const ModuleExport exports[] = {
        {"DirectInputCreateEx", reinterpret_cast<FARPROC>(&FakeDirectInputCreateEx)}};
    PlatformRegisterModule("DINPUT.DLL", exports, 1);
    creations.clear();
    creationResult = DI_OK;
}

class MultimediaBaseTest : public DisplayTest {};

// The second init must succeed without making another window, so the handle has to stay the same.
TEST_F(MultimediaBaseTest, InitCreatesOneHiddenWindow) {
    ASSERT_EQ(MultimediaBaseInit(), 1);
    const HWND window = MultimediaWindow;
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(MultimediaBase.windowCreated, 1);
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_EQ(MultimediaBaseInit(), 1);
    EXPECT_EQ(MultimediaWindow, window);
}

// Two users share one creation and one library load. The first release only lowers the user count;
// the object's own Release and the unload wait for the second.
TEST_F(MultimediaBaseTest, DirectDrawIsSharedByUserCount) {
    fake::FakeWorld& world = fake::InstallFakeDirectDraw();
    IDirectDraw7* first = DirectDrawAcquire();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(DirectDrawAcquire(), first);
    EXPECT_EQ(MultimediaBase.directDrawUsers, 2);
    EXPECT_EQ(world.createCount, 1);
    EXPECT_EQ(PlatformModuleReferences("DDRAW.DLL"), 1);

    DirectDrawRelease();
    EXPECT_EQ(MultimediaBase.directDraw, first);
    EXPECT_THAT(world.CallsStartingWith("DirectDraw.Release"), IsEmpty());

    DirectDrawRelease();
    EXPECT_EQ(MultimediaBase.directDraw, nullptr);
    EXPECT_EQ(MultimediaBase.directDrawUsers, 0);
    EXPECT_EQ(world.Count("DirectDraw.Release()"), 1u);
    EXPECT_EQ(PlatformModuleReferences("DDRAW.DLL"), 0);
}

// Covers two ways to fail: the library cannot be loaded, or it loads and creation fails. Both
// return null with the user counted, and the matching release brings the count back to 0 without
// calling the object.
TEST_F(MultimediaBaseTest, MissingOrFailingDirectDrawStillCountsItsUser) {
    fake::FakeWorld& world = fake::InstallFakeDirectDraw();
    PlatformSetModuleMissing("DDRAW.DLL", true);
    EXPECT_EQ(DirectDrawAcquire(), nullptr);
    EXPECT_EQ(MultimediaBase.directDrawUsers, 1);
    DirectDrawRelease();
    EXPECT_EQ(MultimediaBase.directDrawUsers, 0);
    PlatformSetModuleMissing("DDRAW.DLL", false);
    EXPECT_THAT(world.calls, IsEmpty());

    // A failed creation unloads the library at once.
    world.createResult = DDERR_GENERIC;
    EXPECT_EQ(DirectDrawAcquire(), nullptr);
    EXPECT_EQ(MultimediaBase.directDrawUsers, 1);
    EXPECT_EQ(PlatformModuleReferences("DDRAW.DLL"), 0);
    DirectDrawRelease();
    EXPECT_EQ(MultimediaBase.directDrawUsers, 0);
    // The missing library never got as far as creation, so the log holds the one failed attempt
    // and no Release.
    EXPECT_THAT(world.calls, ElementsAre("DDRAW.DirectDrawCreateEx(0,IID_IDirectDraw7,0)"));
}

TEST_F(MultimediaBaseTest, DirectInputIsCreatedForTheProgramInstance) {
    InstallFakeDirectInput();
    MultimediaBase.instance = GetModuleHandleA(nullptr);
    IDirectInput7A* object = DirectInputAcquire();
    ASSERT_EQ(object, &directInput);
    EXPECT_EQ(DirectInputAcquire(), object);
    ASSERT_EQ(creations.size(), 1u);
    EXPECT_EQ(creations[0].instance, MultimediaBase.instance);
    EXPECT_EQ(creations[0].version, 0x0700u);
    EXPECT_TRUE(creations[0].rightInterface);
    EXPECT_FALSE(creations[0].aggregated);

    // The object's count stays 1 while a user remains; the second release takes it to 0, clears
    // the pointer and unloads DINPUT.DLL.
    DirectInputRelease();
    EXPECT_EQ(directInput.references, 1);
    DirectInputRelease();
    EXPECT_EQ(directInput.references, 0);
    EXPECT_EQ(MultimediaBase.directInput, nullptr);
    EXPECT_EQ(PlatformModuleReferences("DINPUT.DLL"), 0);
}

// Unlike DirectDraw, a failed creation leaves the library loaded, and the release lowers only the
// user count.
TEST_F(MultimediaBaseTest, FailedDirectInputKeepsItsLibraryLoaded) {
    InstallFakeDirectInput();
    creationResult = DIERR_DEVICENOTREG;
    EXPECT_EQ(DirectInputAcquire(), nullptr);
    EXPECT_EQ(MultimediaBase.directInputUsers, 1);
    EXPECT_EQ(PlatformModuleReferences("DINPUT.DLL"), 1);
    DirectInputRelease();
    EXPECT_EQ(MultimediaBase.directInputUsers, 0);
    EXPECT_EQ(PlatformModuleReferences("DINPUT.DLL"), 1);
    // Gives back the load this test leaves behind, through the handle still kept in
    // MultimediaBase.
    FreeLibrary(MultimediaBase.directInputLibrary);
}

TEST_F(MultimediaBaseTest, WindowProcedureTracksActivationAndNeverPaints) {
    ASSERT_EQ(MultimediaBaseInit(), 1);
    const HWND window = MultimediaWindow;
    // Starts active, so the change to 0 can only come from the message below.
    ScreenState.active = 1;
    // Only the low word tells the state; the high word carries the minimised flag.
    EXPECT_EQ(MultimediaWindowProc(window, WM_ACTIVATE, 0x00010000 | WA_INACTIVE, 0), 0);
    EXPECT_EQ(ScreenState.active, 0);
    // A low word of 2 is activation by mouse click; the state becomes 1, not the raw value.
    EXPECT_EQ(MultimediaWindowProc(window, WM_ACTIVATE, 2, 0), 0);
    EXPECT_EQ(ScreenState.active, 1);
    EXPECT_EQ(MultimediaWindowProc(window, WM_PAINT, 0, 0), 1);
    EXPECT_EQ(MultimediaWindowProc(window, WM_ERASEBKGND, 0, 0), 1);
    // The first message number of the WM_USER range, which the procedure has no case for, so its
    // answer must equal that of DefWindowProcA.
    constexpr UINT kUserMessage = 0x0400;
    EXPECT_EQ(MultimediaWindowProc(window, kUserMessage, 7, 9),
              DefWindowProcA(window, kUserMessage, 7, 9));
}

}  // namespace
