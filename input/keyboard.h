// The keyboard, read once per frame through the DirectInput 7 system keyboard as 256 key bytes
// indexed by key code (Escape is 1).
#pragma once

#include <cstdint>

#include "platform/dinput/dinput.h"

struct KeyboardStateRecord {
    // Set by KeyboardInit even when it fails: a DirectInput user was counted either way.
    BOOL initCalled;
    IDirectInputDevice7A* device;
    // 0 no device yet, 1 data format set, 2 cooperative level set and acquisition requested.
    int32_t state;
    // Bit 7 set for a key that was down at the last successful read.
    uint8_t keyState[256];
};
extern KeyboardStateRecord Keyboard;
// Key code i lands in byte i of keyState; its object array comes from the ProgramHeap.
extern DIDATAFORMAT KeyboardDataFormat;

BOOL KeyboardInit();
BOOL KeyboardPoll();
// 128 when the key is down, 0 when up; key -1 answers 1 when any key is down.
int32_t KeyboardIsDown(int32_t key);
void KeyboardShutdown();
