// Controls of the window stand-in for tests: windows of other processes, an intercepted
// message box and a clean slate between cases.
#pragma once

#include <functional>

#include "platform/win32/win32.h"

// A visible-on-request, enabled top-level window that belongs to another process (and to a
// thread of that process, never one of ours).
HWND PlatformCreateForeignWindow(DWORD processId);

// Called by MessageBoxA in place of the real box while set; its result is MessageBoxA's.
using MessageBoxHook =
    std::function<int(HWND owner, const char* text, const char* caption, UINT type)>;
void PlatformSetMessageBoxHook(MessageBoxHook hook);

// Forgets every window, class, queued message and the cursor count, and removes the hook.
// Handles of the forgotten windows become invalid.
void PlatformResetWindows();
