// Window classes, the top-level windows of the process, per-thread message queues and the
// message box. The window shown maximised is the host's full-screen window: its title, its
// visibility and its focus come from and go to the host.
#include <cctype>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host/host.h"
#include "platform/win32/testing.h"
#include "platform/win32/win32.h"

// An HWND is the address of one of these records. Records are deleted only by
// PlatformResetWindows, so a handle stays usable until then. The fields are read and written under
// the WindowState lock.
struct WindowRecord {
    std::string className;
    std::string title;
    DWORD style = 0;
    RECT rectangle{};
    bool visible = false;
    bool enabled = true;
    WNDPROC procedure = nullptr;
    // The creating thread: posted messages go to its queue, whichever thread posts them.
    DWORD threadId = 0;
    DWORD processId = 0;
};

namespace {

struct WindowClass {
    WNDPROC procedure;
    ATOM atom;
};

// The lock guards every other member and is not recursive. Host calls, window procedures,
// enumeration callbacks and the message box hook therefore run after it is released, since they
// may come back into these functions.
struct WindowState {
    std::mutex lock;
    std::map<std::string, WindowClass> classes;  // by folded name
    // Counts up for each new class name, 0xC000 and then 0xC001, so zero stays free to mean
    // failure.
    ATOM nextAtom = 0xC000;
    std::vector<WindowRecord*> windows;  // in creation order
    HWND foreground = nullptr;
    HWND fullScreen = nullptr;
    // A thread has no entry here until the first message is queued for it.
    std::map<DWORD, std::deque<MSG>> queues;  // by thread id
    int cursorCount = 0;
    MessageBoxHook messageBoxHook;
};

WindowState& State() {
    // Created on first use, which the language makes thread-safe, and not deleted, so it stays
    // valid for code that runs during static destruction.
    static auto* state = new WindowState;
    return *state;
}

// Makes class names case-insensitive: "MainWnd" and "MAINWND" share one key. The cast to unsigned
// char is needed because tolower is undefined for negative char values.
std::string Folded(const char* name) {
    std::string folded = name;
    for (char& c : folded)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return folded;
}

// With the lock held: whether window is one of ours, so stale handles fail instead of crashing.
bool Exists(const WindowState& state, HWND window) {
    if (window == nullptr)
        return false;
    // Compares addresses without dereferencing window, which may point to a deleted record.
    // Callers must do this check before they read a field.
    for (WindowRecord* record : state.windows) {
        if (record == window)
            return true;
    }
    return false;
}

// The caller holds the lock. The cursor position in pt is left at zero.
void Queue(WindowState& state, DWORD threadId, HWND window, UINT message, WPARAM wParam,
           LPARAM lParam) {
    MSG entry{};
    entry.hwnd = window;
    entry.message = message;
    entry.wParam = wParam;
    entry.lParam = lParam;
    entry.time = GetTickCount();
    state.queues[threadId].push_back(entry);
}

// The host reports that the full-screen window gained or lost the focus.
void HostFocusChanged(bool focused) {
    // Takes the lock itself, so a host call that can report focus must be made without it;
    // otherwise the thread would deadlock.
    WindowState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    HWND window = state.fullScreen;
    if (window == nullptr)
        return;
    if (focused) {
        state.foreground = window;
    } else if (state.foreground == window) {
        // Cleared only if this window still holds the foreground, so a choice made through
        // SetForegroundWindow survives a late focus loss.
        state.foreground = nullptr;
    }
    Queue(state, window->threadId, window, WM_ACTIVATE, focused ? WA_ACTIVE : WA_INACTIVE, 0);
}

}  // namespace

// ---- Classes and windows -----------------------------------------------------------------------

ATOM RegisterClassExA(const WNDCLASSEXA* windowClass) {
    // A class needs a non-empty name and a procedure; 0 tells the caller that nothing was
    // registered.
    if (windowClass == nullptr || windowClass->lpszClassName == nullptr ||
        windowClass->lpszClassName[0] == '\0' || windowClass->lpfnWndProc == nullptr) {
        return 0;
    }
    WindowState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    // Registering a name again replaces the class and keeps its atom.
    auto [entry, added] =
        state.classes.try_emplace(Folded(windowClass->lpszClassName), WindowClass{nullptr, 0});
    if (added)
        entry->second.atom = state.nextAtom++;
    // Affects later windows only, because CreateWindowExA copies the procedure into the record.
    entry->second.procedure = windowClass->lpfnWndProc;
    return entry->second.atom;
}

HWND CreateWindowExA(DWORD, const char* className, const char* windowName, DWORD style, int x,
                     int y, int width, int height, HWND, HMENU, HINSTANCE, void*) {
    if (className == nullptr)
        return nullptr;
    WindowState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    auto found = state.classes.find(Folded(className));
    if (found == state.classes.end())
        return nullptr;
    // A new window starts hidden and enabled, and no message is queued for it; ShowWindow makes it
    // visible.
    WindowRecord* window = new WindowRecord;
    window->className = className;
    // A std::string must not be built from a null pointer, hence the empty title.
    window->title = windowName != nullptr ? windowName : "";
    window->style = style;
    // The size is turned into edges: x 100 and width 640 give left 100 and right 740.
    window->rectangle = {x, y, x + width, y + height};
    window->procedure = found->second.procedure;
    window->threadId = GetCurrentThreadId();
    window->processId = GetCurrentProcessId();
    state.windows.push_back(window);
    return window;
}

LRESULT DefWindowProcA(HWND, UINT, WPARAM, LPARAM) {
    // Every message counts as handled with result 0 and no default action, so a window procedure
    // must itself act on messages such as WM_CLOSE.
    return 0;
}

BOOL SetWindowTextA(HWND window, const char* text) {
    WindowState& state = State();
    bool toHost = false;
    std::string title = text != nullptr ? text : "";
    {
        std::lock_guard<std::mutex> hold(state.lock);
        if (!Exists(state, window))
            return FALSE;
        window->title = title;
        // Decided under the lock but acted on after it, using the local copy of the title.
        toHost = window == state.fullScreen;
    }
    if (toHost)
        host::WindowSetTitle(title.c_str());
    return TRUE;
}

BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL) {
    WindowState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    if (!Exists(state, window))
        return FALSE;
    window->rectangle = {x, y, x + width, y + height};
    return TRUE;
}

BOOL ShowWindow(HWND window, int command) {
    WindowState& state = State();
    bool wasVisible = false;
    bool hostShow = false;
    bool hostHide = false;
    std::string title;
    {
        std::lock_guard<std::mutex> hold(state.lock);
        if (!Exists(state, window))
            return FALSE;
        // The result is the earlier visibility and not success: the first showing of a window
        // returns FALSE, as does an unknown handle.
        wasVisible = window->visible;
        if (command == SW_HIDE) {
            window->visible = false;
            if (state.foreground == window)
                state.foreground = nullptr;
            // The window stays recorded as fullScreen while hidden, so title changes and focus
            // reports still apply to it.
            hostHide = window == state.fullScreen;
        } else {
            // Showing activates the window, as on Windows.
            window->visible = true;
            state.foreground = window;
            if (command == SW_SHOWMAXIMIZED) {
                state.fullScreen = window;
                title = window->title;
                hostShow = true;
            }
        }
    }
    if (hostShow) {
        // The handler goes in before the window is created so that a focus report during creation
        // or showing is not lost; state.fullScreen is already set for it. The title is set before
        // the window appears.
        host::SetFocusHandler(&HostFocusChanged);
        host::WindowCreate();
        host::WindowSetTitle(title.c_str());
        host::WindowShow(true);
    }
    if (hostHide)
        host::WindowShow(false);
    return wasVisible ? TRUE : FALSE;
}

int ShowCursor(BOOL show) {
    WindowState& state = State();
    int count = 0;
    {
        std::lock_guard<std::mutex> hold(state.lock);
        // A counter, not a switch: two hiding calls bring it from 0 to -2, and two showing calls
        // are needed before the cursor is visible again at 0.
        count = state.cursorCount += show ? 1 : -1;
    }
    host::CursorShow(count >= 0);
    return count;
}

BOOL EnableWindow(HWND window, BOOL enable) {
    WindowState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    if (!Exists(state, window))
        return FALSE;
    // The result says whether the window was disabled before, so enabling a disabled window
    // returns TRUE and enabling an enabled one returns FALSE.
    const bool wasDisabled = !window->enabled;
    window->enabled = enable != FALSE;
    return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND window) {
    WindowState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    // Exists comes first so that a stale handle is not dereferenced.
    return Exists(state, window) && window->visible ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND window) {
    WindowState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    return Exists(state, window) && window->enabled ? TRUE : FALSE;
}

BOOL EnumWindows(WNDENUMPROC callback, LPARAM parameter) {
    if (callback == nullptr)
        return FALSE;
    std::vector<WindowRecord*> windows;
    {
        WindowState& state = State();
        std::lock_guard<std::mutex> hold(state.lock);
        // A copy, so windows created by the callback do not disturb the loop and are not visited.
        windows = state.windows;
    }
    // The callback runs unlocked: it calls back into the window functions.
    for (WindowRecord* window : windows) {
        if (callback(window, parameter) == FALSE)
            break;
    }
    return TRUE;
}

DWORD GetWindowThreadProcessId(HWND window, DWORD* processId) {
    WindowState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    // An unknown window leaves processId untouched, so callers should set their variable
    // beforehand.
    if (!Exists(state, window))
        return 0;
    if (processId != nullptr)
        *processId = window->processId;
    return window->threadId;
}

HWND GetForegroundWindow() {
    WindowState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    return state.foreground;
}

BOOL SetForegroundWindow(HWND window) {
    WindowState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    if (!Exists(state, window))
        return FALSE;
    // Changes the record alone: the host is not told and no WM_ACTIVATE is queued.
    state.foreground = window;
    return TRUE;
}

// ---- Messages ----------------------------------------------------------------------------------

BOOL PeekMessageA(MSG* message, HWND window, UINT first, UINT last, UINT remove) {
    if (message == nullptr)
        return FALSE;
    // Pumped before the lock is taken, because a focus report takes the same lock. Messages it
    // queues can be returned by this very call.
    host::PumpEvents();
    WindowState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    auto queue = state.queues.find(GetCurrentThreadId());
    if (queue == state.queues.end())
        return FALSE;
    for (auto entry = queue->second.begin(); entry != queue->second.end(); ++entry) {
        // Messages posted without a window have a null hwnd and are found only when no window
        // filter is given.
        if (window != nullptr && entry->hwnd != window)
            continue;
        // Two zeros mean no message filter. Otherwise the range is inclusive: first 0x000F and
        // last 0x0010 accept WM_PAINT and WM_CLOSE.
        if ((first != 0 || last != 0) && (entry->message < first || entry->message > last)) {
            continue;
        }
        *message = *entry;
        // Erasing invalidates the iterator, so the message is copied out first and the loop is
        // left at once. Older messages that failed the filter stay queued.
        if ((remove & PM_REMOVE) != 0)
            queue->second.erase(entry);
        return TRUE;
    }
    return FALSE;
}

BOOL TranslateMessage(const MSG*) {
    // No character messages are produced from key messages; FALSE reports that nothing was
    // translated.
    return FALSE;
}

LRESULT DispatchMessageA(const MSG* message) {
    if (message == nullptr || message->hwnd == nullptr)
        return 0;
    WNDPROC procedure = nullptr;
    {
        WindowState& state = State();
        std::lock_guard<std::mutex> hold(state.lock);
        if (!Exists(state, message->hwnd))
            return 0;
        // Copied under the lock and called after it, since the procedure may use any window
        // function. It runs on the dispatching thread.
        procedure = message->hwnd->procedure;
    }
    // Windows from PlatformCreateForeignWindow have no procedure.
    if (procedure == nullptr)
        return 0;
    return procedure(message->hwnd, message->message, message->wParam, message->lParam);
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    WindowState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    // With no window the message goes to the calling thread's own queue. DispatchMessageA ignores
    // it, so the message loop has to handle it directly.
    if (window == nullptr) {
        Queue(state, GetCurrentThreadId(), nullptr, message, wParam, lParam);
        return TRUE;
    }
    if (!Exists(state, window))
        return FALSE;
    Queue(state, window->threadId, window, message, wParam, lParam);
    return TRUE;
}

// ---- Message box -------------------------------------------------------------------------------

int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type) {
    MessageBoxHook hook;
    {
        WindowState& state = State();
        std::lock_guard<std::mutex> hold(state.lock);
        // Copied so that the hook runs unlocked and stays alive even if it is replaced meanwhile.
        hook = state.messageBoxHook;
    }
    if (hook)
        return hook(owner, text, caption, type);
    // The hook above sees the caller's null pointers; from here on both strings must be real, as
    // the host and the %s output need them.
    if (text == nullptr)
        text = "";
    if (caption == nullptr)
        caption = "Error";  // the caption Windows gives a box without one
    // A zero result means the box could not be shown, and the text goes to stderr instead. Owner
    // and type matter only to the hook.
    if (host::DisplayAvailable() && host::MessageBox(caption, text) != 0)
        return IDOK;
    // Without a display the user still learns what went wrong.
    std::fprintf(stderr, "%s: %s\n", caption, text);
    std::fflush(stderr);
    return IDOK;
}

// ---- Test controls -----------------------------------------------------------------------------

HWND PlatformCreateForeignWindow(DWORD processId) {
    // Adds a hidden window that seems to belong to another process, for tests of ownership checks.
    // Process 1234 gives thread id 0x800004D2.
    WindowState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    WindowRecord* window = new WindowRecord;
    window->processId = processId;
    // Thread and process ids share one space on Linux; the high bit keeps this one off ours.
    window->threadId = 0x80000000u | processId;
    state.windows.push_back(window);
    return window;
}

void PlatformSetMessageBoxHook(MessageBoxHook hook) {
    WindowState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    state.messageBoxHook = std::move(hook);
}

// Invalidates every handle given out so far, so no caller may still be using one. The atom counter
// runs on, so classes registered afterwards get new atoms.
void PlatformResetWindows() {
    WindowState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    for (WindowRecord* window : state.windows)
        delete window;
    state.windows.clear();
    state.classes.clear();
    state.foreground = nullptr;
    state.fullScreen = nullptr;
    state.queues.clear();
    state.cursorCount = 0;
    state.messageBoxHook = nullptr;
}
