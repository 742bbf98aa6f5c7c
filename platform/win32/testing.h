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

// Stand-ins for exhausted memory: while set, a HeapCreate or HeapAlloc whose hook returns false
// fails with a null result. Empty hooks remove them.
using HeapCreateHook = std::function<bool(SIZE_T initialSize, SIZE_T maximumSize)>;
using HeapAllocHook = std::function<bool(HANDLE heap, SIZE_T bytes)>;
void PlatformSetHeapHooks(HeapCreateHook create, HeapAllocHook alloc);

// Replaces the process's command line as GetCommandLineA reports it; null puts the real one back.
void PlatformSetCommandLine(const char* commandLine);

// While set, QueryPerformanceCounter reports what the hook gives; its result is the call's.
using PerformanceCounterHook = std::function<BOOL(LARGE_INTEGER* counter)>;
void PlatformSetPerformanceCounterHook(PerformanceCounterHook hook);

// While set, GetTickCount reports what the hook gives.
using TickCountHook = std::function<DWORD()>;
void PlatformSetTickCountHook(TickCountHook hook);
