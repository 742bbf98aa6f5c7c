/*
 * Drives the window, message queue, message box and paint calls of the Win32 layer against the
 * headless host. The fixture resets host and window state before each test and registers one class
 * whose procedure logs what it receives in the shared vector `received`. Tests cause a change
 * through a Win32 call or through the host, then compare return values, the log or the host's
 * state. Posted messages reach the log only once they are dispatched, so a test has to pump the
 * queue before it looks there.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/host/host.h"
#include "platform/win32/testing.h"
#include "platform/win32/win32.h"

namespace {

// File-wide because a window procedure is a plain function with no access to the fixture. SetUp
// clears it, so entries do not carry over from one test to the next.
std::vector<std::pair<UINT, WPARAM>> received;

// Never calls DefWindowProcA, so a logged WM_CLOSE has no further effect on the window. The
// non-zero result lets a test check that DispatchMessageA hands the procedure's return value back.
LRESULT RecordingProcedure(HWND, UINT message, WPARAM wParam, LPARAM) {
    received.emplace_back(message, wParam);
    return 0x55;
}

class WindowTest : public testing::Test {
  protected:
    void SetUp() override {
        host::UseHeadless();
        host::HeadlessReset();
        PlatformResetWindows();
        received.clear();
        WNDCLASSEXA windowClass{};
        windowClass.cbSize = 48;
        windowClass.lpfnWndProc = &RecordingProcedure;
        windowClass.lpszClassName = "Test Class";
        atom_ = RegisterClassExA(&windowClass);
    }
    void TearDown() override { PlatformResetWindows(); }

    static HWND Create(const char* title = "") {
        // The class was registered as "Test Class", so every window made here relies on class
        // names matching regardless of case.
        return CreateWindowExA(0, "TEST CLASS", title, WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                               GetModuleHandleA(nullptr), nullptr);
    }

    // Collects handles in the order EnumWindows reports them. The limit is tested after the push:
    // with 2, the first call sees size 1 and continues, the second sees size 2 and returns FALSE,
    // leaving two handles.
    static std::vector<HWND> Enumerate(int stopAfter = 1000) {
        struct Walk {
            std::vector<HWND> seen;
            int stopAfter;
        } walk{{}, stopAfter};
        // The lambda captures nothing, as it must convert to a plain callback pointer, so `walk`
        // travels through the LPARAM.
        EnumWindows(
            [](HWND window, LPARAM parameter) -> BOOL {
                Walk* walk = reinterpret_cast<Walk*>(parameter);
                walk->seen.push_back(window);
                return static_cast<int>(walk->seen.size()) < walk->stopAfter ? TRUE : FALSE;
            },
            reinterpret_cast<LPARAM>(&walk));
        return walk.seen;
    }

    static void DispatchAll() {
        MSG message;
        // The null window and the 0, 0 range accept every message of the calling thread.
        // PeekMessageA returns at once on an empty queue, which ends the loop instead of blocking.
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }

    ATOM atom_ = 0;
};

TEST_F(WindowTest, ClassRegistrationNeedsANameAndAProcedure) {
    EXPECT_NE(atom_, 0);
    WNDCLASSEXA unnamed{};
    unnamed.lpfnWndProc = &RecordingProcedure;
    EXPECT_EQ(RegisterClassExA(&unnamed), 0);
    unnamed.lpszClassName = "";
    EXPECT_EQ(RegisterClassExA(&unnamed), 0);
    WNDCLASSEXA noProcedure{};
    noProcedure.lpszClassName = "Other";
    EXPECT_EQ(RegisterClassExA(&noProcedure), 0);
    // A refused registration must leave no class behind, so the name "Other" cannot create a
    // window.
    EXPECT_EQ(CreateWindowExA(0, "Other", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
              nullptr);
}

TEST_F(WindowTest, NewWindowsAreHiddenEnabledAndOwnedByTheCreatingThread) {
    HWND mine = Create("mine");
    ASSERT_NE(mine, nullptr);
    EXPECT_FALSE(IsWindowVisible(mine));
    EXPECT_TRUE(IsWindowEnabled(mine));

    HWND fromThread = nullptr;
    DWORD threadId = 0;
    // Joined before anything reads the captured variables, so they need no lock. The thread has
    // ended by the time its window is queried, and the window must still be listed with that
    // thread's id.
    std::thread([&] {
        fromThread = Create("theirs");
        threadId = GetCurrentThreadId();
    }).join();
    HWND foreign = PlatformCreateForeignWindow(GetCurrentProcessId() + 1);

    DWORD process = 0;
    EXPECT_EQ(GetWindowThreadProcessId(mine, &process), GetCurrentThreadId());
    EXPECT_EQ(process, GetCurrentProcessId());
    EXPECT_EQ(GetWindowThreadProcessId(fromThread, &process), threadId);
    EXPECT_EQ(process, GetCurrentProcessId());
    EXPECT_NE(GetWindowThreadProcessId(foreign, &process), GetCurrentThreadId());
    EXPECT_EQ(process, GetCurrentProcessId() + 1);

    EXPECT_EQ(Enumerate(), (std::vector<HWND>{mine, fromThread, foreign}));
    EXPECT_EQ(Enumerate(2), (std::vector<HWND>{mine, fromThread})) << "FALSE stops the walk";
}

TEST_F(WindowTest, ShowEnableAndForegroundReportLikeWindows) {
    HWND window = Create();
    // ShowWindow returns the earlier visibility, not success, so this working call gives FALSE.
    EXPECT_FALSE(ShowWindow(window, SW_SHOW)) << "was hidden";
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_EQ(GetForegroundWindow(), window);
    EXPECT_TRUE(ShowWindow(window, SW_HIDE)) << "was visible";
    EXPECT_FALSE(IsWindowVisible(window));

    // EnableWindow returns whether the window was disabled before: FALSE when disabling an enabled
    // one, TRUE when enabling it again.
    EXPECT_FALSE(EnableWindow(window, FALSE)) << "was enabled";
    EXPECT_FALSE(IsWindowEnabled(window));
    EXPECT_TRUE(EnableWindow(window, TRUE)) << "was disabled";
    EXPECT_TRUE(IsWindowEnabled(window));

    HWND foreign = PlatformCreateForeignWindow(1);
    EXPECT_TRUE(SetForegroundWindow(foreign));
    EXPECT_EQ(GetForegroundWindow(), foreign);
}

TEST_F(WindowTest, MaximisedWindowBecomesTheHostFullScreenWindow) {
    HWND window = Create();
    SetWindowTextA(window, "Sprite");
    EXPECT_FALSE(host::HeadlessWindowVisible());
    // Only now does the host window appear, and it takes over the title set before. Later title
    // changes pass straight through.
    ShowWindow(window, SW_SHOWMAXIMIZED);
    EXPECT_TRUE(host::HeadlessWindowVisible());
    EXPECT_EQ(host::HeadlessWindowTitle(), "Sprite");
    SetWindowTextA(window, "Renamed");
    EXPECT_EQ(host::HeadlessWindowTitle(), "Renamed");

    // The result is the new display counter. It starts at 0, and the cursor shows while it is not
    // negative: hiding gives -1, showing returns to 0.
    EXPECT_EQ(ShowCursor(FALSE), -1);
    EXPECT_FALSE(host::HeadlessCursorVisible());
    EXPECT_EQ(ShowCursor(TRUE), 0);
    EXPECT_TRUE(host::HeadlessCursorVisible());

    ShowWindow(window, SW_HIDE);
    EXPECT_FALSE(host::HeadlessWindowVisible());
}

TEST_F(WindowTest, HostFocusChangesArriveAsActivationMessages) {
    HWND window = Create();
    ShowWindow(window, SW_SHOWMAXIMIZED);
    host::HeadlessSetFocus(false);
    DispatchAll();
    // A count of exactly one also shows that creating and maximising the window logged nothing.
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].first, WM_ACTIVATE);
    EXPECT_EQ(LOWORD(received[0].second), WA_INACTIVE);
    EXPECT_EQ(GetForegroundWindow(), nullptr) << "the user switched to another program";

    host::HeadlessSetFocus(true);
    DispatchAll();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].first, WM_ACTIVATE);
    EXPECT_EQ(LOWORD(received[1].second), WA_ACTIVE);
    EXPECT_EQ(GetForegroundWindow(), window);
}

TEST_F(WindowTest, PostedMessagesQueueOnTheWindowThread) {
    HWND window = Create();
    EXPECT_TRUE(PostMessageA(window, WM_PAINT, 1, 0));
    EXPECT_TRUE(PostMessageA(window, WM_CLOSE, 2, 0));
    MSG message;
    // PM_NOREMOVE leaves WM_PAINT queued, so the removing peek further down still finds it first.
    ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(message.message, WM_PAINT);
    // Starts as true, so the check passes only if the thread ran and found its own queue empty.
    bool seenOnOtherThread = true;
    std::thread([&] {
        MSG other;
        seenOnOtherThread = PeekMessageA(&other, nullptr, 0, 0, PM_REMOVE);
    }).join();
    EXPECT_FALSE(seenOnOtherThread);
    ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(DispatchMessageA(&message), 0x55);
    DispatchAll();
    EXPECT_EQ(received, (std::vector<std::pair<UINT, WPARAM>>{{WM_PAINT, 1}, {WM_CLOSE, 2}}));
    EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(WindowTest, MessageBoxWithoutDisplayWritesToStandardError) {
    host::HeadlessSetDisplayAvailable(false);
    testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBoxA(nullptr, "Can't open DirectX 7 Or later", "Error", MB_OK), IDOK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Can't open DirectX 7 Or later\n");
    EXPECT_TRUE(host::HeadlessMessages().empty());
}

TEST_F(WindowTest, MessageBoxWithDisplayUsesTheHostDialog) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBoxA(nullptr, "No sound", "Error", MB_OK), IDOK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(host::HeadlessMessages(), std::vector<std::string>{"Error: No sound"});
}

TEST_F(WindowTest, HookSeesTheBoxWhileItIsOpen) {
    HWND window = Create();
    ShowWindow(window, SW_SHOW);
    EnableWindow(window, FALSE);
    // Starts as true, so a false afterwards proves that the hook ran and could query the window
    // during the call.
    bool enabledDuringBox = true;
    std::string seen;
    PlatformSetMessageBoxHook([&](HWND owner, const char* text, const char* caption, UINT) {
        enabledDuringBox = IsWindowEnabled(window);
        seen = std::string(caption) + "/" + text + (owner == window ? "/owned" : "");
        return 42;
    });
    EXPECT_EQ(MessageBoxA(window, "text", "caption", MB_OK), 42);
    EXPECT_FALSE(enabledDuringBox);
    EXPECT_EQ(seen, "caption/text/owned");
    EXPECT_TRUE(host::HeadlessMessages().empty());
}

TEST_F(WindowTest, PaintingHandsOutAContextAndDrawsNothing) {
    HWND window = Create();
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    EXPECT_NE(dc, nullptr);
    EXPECT_EQ(paint.hdc, dc);
    EXPECT_TRUE(EndPaint(window, &paint));
}

}  // namespace
