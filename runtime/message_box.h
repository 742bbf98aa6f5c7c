// A message box modal to every window of the calling thread.
#pragma once

#include "platform/win32/win32.h"
#include "runtime/object_table.h"

int MessageBoxLocked(const char* title, const char* text, UINT flags);

// A window that MessageBoxLocked disabled, with the thread that must enable it again.
struct DisabledWindow {
    DWORD threadId;
    HWND window;
};
// Shared by every thread of the process; empty outside MessageBoxLocked.
extern DynamicObjectChain DisabledWindowList;
