// The shape every host backend has; backend.cpp picks one and forwards the host calls to it. A new
// backend implements this in a file of its own and is named in backend.cpp's ChooseBackend.
#pragma once

#include <cstdint>

#include "platform/host/host.h"

namespace host {

class Backend {
  public:
    virtual ~Backend() = default;

    virtual bool DisplayAvailable() = 0;

    virtual bool WindowCreate() = 0;
    virtual void WindowSetTitle(const char* title) = 0;
    virtual void WindowShow(bool visible) = 0;
    virtual bool WindowFocused() = 0;
    virtual void CursorShow(bool visible) = 0;

    virtual bool PresentOpen() = 0;
    virtual bool PresentBegin(int width, int height, PresentTarget* target) = 0;
    virtual void PresentEnd(bool waitVerticalBlank, const PresentChanges& changes) = 0;
    virtual int RefreshRate() = 0;

    virtual void PumpEvents() = 0;
    virtual void SetFocusHandler(FocusHandler handler) = 0;
    virtual uint32_t FocusLossCount() = 0;
    virtual bool QuitRequested() = 0;
    // Only a backend with a window the user can close or type into has something to notice.
    virtual bool StopNoticed() { return false; }
    virtual void PaceWhileHidden() {}

    virtual void KeyboardRead(uint8_t state[kKeyCount]) = 0;

    virtual int MessageBox(const char* title, const char* text) = 0;

    virtual bool AudioOpen(int rate, AudioCallback callback, void* user) = 0;
    virtual void AudioClose() = 0;
    virtual bool AudioIsOpen() = 0;
    virtual void AudioUnderrun() = 0;
};

// desktop.cpp: SDL2 on X11 (every build but the browser's).
Backend& DesktopBackend();
// page.cpp: SDL2 and the page's canvas (the browser build).
Backend& PageBackend();
// headless.cpp: no display, no sound card; everywhere.
Backend& HeadlessBackend();

// SPRITE_HEADLESS=1: the whole process runs on the headless twin, which then also drains the
// audio device at a sound card's pace.
bool HeadlessAskedByEnvironment();

}  // namespace host
