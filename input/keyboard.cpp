#include "input/keyboard.h"

#include "display/multimedia_base.h"
#include "runtime/memory.h"

KeyboardStateRecord Keyboard = {};
DIDATAFORMAT KeyboardDataFormat = {};

namespace {

constexpr int kKeyCodeCount = 256;
constexpr DWORD kForegroundExclusive = DISCL_EXCLUSIVE | DISCL_FOREGROUND;

}  // namespace

BOOL KeyboardInit() {
    IDirectInput7A* directInput = DirectInputAcquire();
    Keyboard.initCalled = 1;
    Keyboard.device = nullptr;
    if (directInput == nullptr)
        return 0;

    auto* objects = static_cast<DIOBJECTDATAFORMAT*>(
        HeapAlloc(ProgramHeap, 0, kKeyCodeCount * sizeof(DIOBJECTDATAFORMAT)));
    if (objects != nullptr) {
        for (DWORD code = 0; code < kKeyCodeCount; ++code) {
            objects[code] = {&GUID_Key, code,
                             DIDFT_OPTIONAL | DIDFT_BUTTON | DIDFT_MAKEINSTANCE(code), 0};
        }
    }
    // The record sizes are those of this build's layout (24 and 16 bytes in a 32-bit one).
    KeyboardDataFormat = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT),
                          DIDF_RELAXIS,         kKeyCodeCount,
                          kKeyCodeCount,        objects};

    if (directInput->CreateDeviceEx(GUID_SysKeyboard, IID_IDirectInputDevice7A,
                                    reinterpret_cast<void**>(&Keyboard.device), nullptr) != DI_OK) {
        return 0;
    }
    // Without the object array this fails; the device stays for KeyboardShutdown to release.
    if (Keyboard.device->SetDataFormat(&KeyboardDataFormat) != DI_OK)
        return 0;
    Keyboard.state = 1;
    return 1;
}

BOOL KeyboardPoll() {
    if (Keyboard.state == 0 || Keyboard.device == nullptr)
        return 0;
    IDirectInputDevice7A* device = Keyboard.device;
    // Bound at the first poll: by then the window is the full screen, not the hidden one.
    if (Keyboard.state == 1) {
        device->SetCooperativeLevel(MultimediaWindow, kForegroundExclusive);
        device->Acquire();
        Keyboard.state = 2;
    }
    if (device->GetDeviceState(sizeof(Keyboard.keyState), Keyboard.keyState) == DI_OK)
        return 1;

    // Lost to another window: take the device back for the next frame; keyState keeps the
    // last good read meanwhile.
    device->Unacquire();
    device->SetCooperativeLevel(nullptr, DISCL_NONEXCLUSIVE);
    device->SetCooperativeLevel(MultimediaWindow, kForegroundExclusive);
    device->Acquire();
    return 0;
}

int32_t KeyboardIsDown(int32_t key) {
    if (key == -1) {
        // Codes 0 to 254 only: byte 255 does not count.
        for (int code = 0; code < kKeyCodeCount - 1; ++code) {
            if ((Keyboard.keyState[code] & 0x80) != 0)
                return 1;
        }
        return 0;
    }
    if (key < 0 || key >= kKeyCodeCount)
        return 0;
    return Keyboard.keyState[key] & 0x80;
}

void KeyboardShutdown() {
    if (!Keyboard.initCalled)
        return;
    if (Keyboard.device != nullptr) {
        Keyboard.device->Unacquire();
        Keyboard.device->SetCooperativeLevel(nullptr, DISCL_NONEXCLUSIVE);
        Keyboard.device->Release();
        Keyboard.device = nullptr;
    }
    DirectInputRelease();
}
