/*
 * Tests MessageBoxLocked, which disables the calling thread's visible and enabled windows, shows a
 * message box and enables them again. Each window it disables gets a record in the shared chain
 * `DisabledWindowList`, allocated from the object heap, and these records decide what is enabled
 * afterwards. A hook stands in for the box and takes a snapshot of the chain and of the watched
 * windows while the call is in progress. The tests compare that snapshot with the state after the
 * call returns.
 */
#include "runtime/message_box.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/win32/testing.h"
#include "runtime/memory.h"

namespace {

LRESULT TestWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

// What the box saw while it was open.
struct BoxCall {
    HWND owner;
    // Strings instead of the pointers the hook receives, so they can be read after the call has
    // returned.
    std::string text;
    std::string caption;
    UINT type;
    std::vector<bool> enabled;  // of every window the test watches
    std::vector<DisabledWindow> list;
};

// Copies the records, because those of the calling thread are gone once the box has closed. The
// walk starts at the head, so the newest record comes first.
std::vector<DisabledWindow> ListContents() {
    std::vector<DisabledWindow> contents;
    for (ChainNode* node = DisabledWindowList.head; node != nullptr; node = node->next) {
        contents.push_back(*reinterpret_cast<DisabledWindow*>(node->record));
    }
    return contents;
}

class MessageBoxLockedTest : public testing::Test {
  protected:
    // The heaps come before any call of MessageBoxLocked, whose records need the object heap.
    void SetUp() override {
        PlatformResetWindows();
        ASSERT_NE(ProgramHeapCreate(), nullptr);
        ASSERT_NE(ObjectHeapCreate(), nullptr);
        WNDCLASSEXA windowClass = {};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = TestWindowProcedure;
        windowClass.lpszClassName = "TestWindow";
        ASSERT_NE(RegisterClassExA(&windowClass), 0);
        PlatformSetMessageBoxHook(
            [this](HWND owner, const char* text, const char* caption, UINT type) {
                BoxCall call{owner, text, caption, type, {}, ListContents()};
                // Keeps the order of `watched`, so index i in a snapshot belongs to the i-th
                // window that was set up.
                for (HWND window : watched) {
                    call.enabled.push_back(IsWindowEnabled(window) != FALSE);
                }
                calls.push_back(call);
                // An arbitrary result by which the tests see that MessageBoxLocked passes the
                // box's answer through.
                return 7;
            });
    }
    void TearDown() override {
        PlatformResetWindows();
        ObjectHeapDestroy();
        ProgramHeapDestroy();
    }

    // A window of this thread, watched by the hook.
    HWND Window(bool visible, bool enabled) {
        HWND window = CreateWindowExA(0, "TestWindow", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                      nullptr, nullptr);
        EXPECT_NE(window, nullptr);
        return Setup(window, visible, enabled);
    }
    // Separate from Window so that windows made on another thread or for another process get the
    // same treatment and are watched too.
    HWND Setup(HWND window, bool visible, bool enabled) {
        if (visible) {
            ShowWindow(window, SW_SHOW);
        }
        EnableWindow(window, enabled ? TRUE : FALSE);
        watched.push_back(window);
        return window;
    }
    std::vector<bool> EnabledNow() const {
        std::vector<bool> enabled;
        for (HWND window : watched) {
            enabled.push_back(IsWindowEnabled(window) != FALSE);
        }
        return enabled;
    }

    std::vector<HWND> watched;
    std::vector<BoxCall> calls;
};

TEST_F(MessageBoxLockedTest, DisablesOnlyVisibleEnabledWindowsOfThisThread) {
    HWND shown = Window(true, true);
    Window(false, true);  // hidden
    Window(true, false);  // already disabled
    HWND alsoShown = Window(true, true);
    HWND otherThread = nullptr;
    std::thread([&otherThread] {
        otherThread = CreateWindowExA(0, "TestWindow", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                      nullptr, nullptr);
    }).join();
    ASSERT_NE(otherThread, nullptr);
    Setup(otherThread, true, true);
    // Belongs to this process but not to this thread, so a match of the process alone must not get
    // it disabled.
    Setup(PlatformCreateForeignWindow(GetCurrentProcessId()), true, true);
    Setup(PlatformCreateForeignWindow(GetCurrentProcessId() + 1), true, true);
    // Showing a window can change the foreground, so the expected owner is set after all windows
    // are in place.
    SetForegroundWindow(shown);

    EXPECT_EQ(MessageBoxLocked("Error", "Something failed", 0x40), 7);

    ASSERT_EQ(calls.size(), 1u);
    const BoxCall& call = calls[0];
    EXPECT_EQ(call.caption, "Error");
    EXPECT_EQ(call.text, "Something failed");
    EXPECT_EQ(call.type, 0x40u);
    // The owner is chosen after disabling, so it may be a disabled window.
    EXPECT_EQ(call.owner, shown);
    // Only indices 0 and 3 were disabled by the call. Index 2 is false because the test disabled
    // it itself.
    EXPECT_EQ(call.enabled, (std::vector<bool>{false, true, false, false, true, true, true}));
    ASSERT_EQ(call.list.size(), 2u);
    // Newest first.
    EXPECT_EQ(call.list[0].window, alsoShown);
    EXPECT_EQ(call.list[1].window, shown);
    for (const DisabledWindow& record : call.list) {
        EXPECT_EQ(record.threadId, GetCurrentThreadId());
    }

    // Index 2 stays disabled: the call enables what it recorded, not every window it finds
    // disabled.
    EXPECT_EQ(EnabledNow(), (std::vector<bool>{true, true, false, true, true, true, true}));
    EXPECT_FALSE(IsWindowVisible(watched[1]));
    EXPECT_EQ(DisabledWindowList.head, nullptr);
}

TEST_F(MessageBoxLockedTest, OwnerIsForegroundWindowOfThisProcessOnly) {
    HWND own = Window(true, true);
    HWND sameProcess = Setup(PlatformCreateForeignWindow(GetCurrentProcessId()), true, true);
    HWND otherProcess = Setup(PlatformCreateForeignWindow(GetCurrentProcessId() + 1), true, true);
    struct Case {
        HWND foreground;
        HWND owner;
    };
    // The null row has to come last, since it hides the windows that the other rows bring to the
    // front.
    const Case cases[] = {
        {own, own},
        {sameProcess, sameProcess},
        {otherProcess, nullptr},
        {nullptr, nullptr},
    };
    for (const Case& c : cases) {
        if (c.foreground != nullptr) {
            SetForegroundWindow(c.foreground);
        } else {
            ShowWindow(own, SW_HIDE);
            ShowWindow(sameProcess, SW_HIDE);
            ShowWindow(otherProcess, SW_HIDE);
            ASSERT_EQ(GetForegroundWindow(), nullptr);
        }
        // The hook appends, so without this the count of one would hold for the first row only.
        calls.clear();
        MessageBoxLocked("Error", "text", MB_OK);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].owner, c.owner);
    }
}

TEST_F(MessageBoxLockedTest, NothingVisibleStillShowsTheBox) {
    Window(false, true);
    // Visible and enabled, but of another process, so it is neither disabled nor used as the
    // owner.
    Setup(PlatformCreateForeignWindow(GetCurrentProcessId() + 1), true, true);

    EXPECT_EQ(MessageBoxLocked("Error", "No sound card", MB_OK), 7);

    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].list.empty());
    EXPECT_EQ(calls[0].enabled, (std::vector<bool>{true, true}));
    EXPECT_EQ(calls[0].owner, nullptr);
    EXPECT_EQ(DisabledWindowList.head, nullptr);
}

TEST_F(MessageBoxLockedTest, RecordsOfOtherThreadsStay) {
    HWND own = Window(true, true);
    // Disabled by a box that another thread has open.
    HWND theirs = Setup(PlatformCreateForeignWindow(GetCurrentProcessId()), true, false);
    auto* record =
        static_cast<DisabledWindow*>(ObjectChainAlloc(&DisabledWindowList, sizeof(DisabledWindow)));
    ASSERT_NE(record, nullptr);
    // The thread id is what marks the record as foreign; with the caller's id it would be treated
    // as one of the call's own.
    record->threadId = GetWindowThreadProcessId(theirs, nullptr);
    record->window = theirs;

    MessageBoxLocked("Error", "text", MB_OK);

    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].list.size(), 2u);
    // The call's record is linked in front of the one that was already there.
    EXPECT_EQ(calls[0].list[0].window, own);
    // `own` is enabled again, while `theirs` waits for the thread that disabled it.
    EXPECT_EQ(EnabledNow(), (std::vector<bool>{true, false}));
    ASSERT_NE(DisabledWindowList.head, nullptr);
    EXPECT_EQ(static_cast<void*>(DisabledWindowList.head->record), record);
    EXPECT_EQ(DisabledWindowList.head->next, nullptr);
    // The chain is global and outlives the test, so the record must be unlinked before TearDown
    // destroys the heap it lies in.
    ObjectChainFree(&DisabledWindowList, record);
}

TEST_F(MessageBoxLockedTest, WindowWithoutRecordIsNotLeftDisabled) {
    Window(true, true);
    // An object heap that can supply no node.
    HANDLE full = HeapCreate(0, 0, 1);
    ASSERT_NE(full, nullptr);
    HANDLE saved = ObjectHeap;
    // Swapped in only around the call; the fixture's heap must be back before TearDown.
    ObjectHeap = full;

    MessageBoxLocked("Error", "text", MB_OK);

    ObjectHeap = saved;
    HeapDestroy(full);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].list.empty());
    // With no record, nothing would enable the window again later, so it must already be enabled
    // while the box is open.
    EXPECT_EQ(calls[0].enabled, (std::vector<bool>{true}));
    EXPECT_EQ(EnabledNow(), (std::vector<bool>{true}));
}

}  // namespace
