#include "runtime/message_box.h"

DynamicObjectChain DisabledWindowList = {nullptr};

namespace {

BOOL DisableThreadWindow(HWND window, LPARAM /*parameter*/) {
    if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId() &&
        IsWindowVisible(window) && IsWindowEnabled(window)) {
        EnableWindow(window, FALSE);
        auto* record = static_cast<DisabledWindow*>(
            ObjectChainAlloc(&DisabledWindowList, sizeof(DisabledWindow)));
        if (record == nullptr) {
            // Without a record nothing would enable it again.
            EnableWindow(window, TRUE);
        } else {
            record->window = window;
            record->threadId = GetCurrentThreadId();
        }
    }
    return TRUE;
}

void DisableThreadWindows() {
    EnumWindows(DisableThreadWindow, 1);
}

// The foreground window when it is one of ours; a box owned by another process's window
// would tie the two programs together.
HWND ForegroundOwner() {
    HWND window = GetForegroundWindow();
    if (window == nullptr) {
        return nullptr;
    }
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    if (processId != GetCurrentProcessId()) {
        return nullptr;
    }
    return window;
}

void EnableThreadWindows() {
    for (ChainNode* node = DisabledWindowList.head; node != nullptr;) {
        ChainNode* next = node->next;
        auto* record = reinterpret_cast<DisabledWindow*>(node->record);
        // Other threads enable their own windows when their boxes close.
        if (record->threadId == GetCurrentThreadId()) {
            EnableWindow(record->window, TRUE);
            ObjectChainFree(&DisabledWindowList, record);
        }
        node = next;
    }
}

}  // namespace

int MessageBoxLocked(const char* title, const char* text, UINT flags) {
    DisableThreadWindows();
    // Chosen after disabling: the owner may be one of the windows just disabled.
    HWND owner = ForegroundOwner();
    const int result = MessageBoxA(owner, text, title, flags);
    EnableThreadWindows();
    return result;
}
