// The hidden top-level window and the shared DirectDraw and DirectInput objects.
#pragma once

#include "platform/ddraw/ddraw.h"
#include "platform/dinput/dinput.h"
#include "platform/win32/win32.h"

struct MultimediaBaseState {
    HINSTANCE instance;
    HWND window;
    BOOL windowCreated;
    IDirectDraw7* directDraw;
    HMODULE directDrawLibrary;
    int32_t directDrawUsers;
    IDirectInput7A* directInput;
    HMODULE directInputLibrary;
    int32_t directInputUsers;
};
extern MultimediaBaseState MultimediaBase;
// The program's only top-level window ("MultimediaBase Class").
extern HWND& MultimediaWindow;

BOOL MultimediaBaseInit();
IDirectDraw7* DirectDrawAcquire();
void DirectDrawRelease();
IDirectInput7A* DirectInputAcquire();
void DirectInputRelease();
LRESULT MultimediaWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
