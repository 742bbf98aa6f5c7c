#include "platform/host/x11_watch.h"

#include <atomic>
#include <cstdio>

// After every other header: Xlib's macros (None, Status, Bool) would bend their names.
#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace host {

namespace {

// The X window that the errors are about, kept up to date by the event reader; 0: none yet.
std::atomic<unsigned long> watchedWindow{0};
std::atomic<bool> windowLost{false};
Display* watchedDisplay = nullptr;

int OnXError(Display*, XErrorEvent* error) {
    // Errors about windows that are gone are the ordinary races of X; ours going counts as its
    // closing.
    if (error->error_code == BadWindow || error->error_code == BadDrawable) {
        if (error->resourceid != 0 && error->resourceid == watchedWindow.load())
            windowLost = true;
        return 0;
    }
    // Not fatal by the protocol's rules; the program goes on.
    std::fprintf(stderr, "X error %d on request %d.%d ignored\n", error->error_code,
                 error->request_code, error->minor_code);
    return 0;
}

int OnXConnectionLost(Display*) {
    windowLost = true;
    return 0;
}

// Returning lets Xlib go on with the dead connection, whose calls then do nothing.
void OnXConnectionExit(Display*, void*) {}

}  // namespace

void WatchX11Errors() {
    XSetErrorHandler(&OnXError);
    XSetIOErrorHandler(&OnXConnectionLost);
}

void WatchX11Window(SDL_Window* window) {
    if (window == nullptr)
        return;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return;
    watchedWindow = info.info.x11.window;
    if (info.info.x11.display != watchedDisplay) {
        watchedDisplay = info.info.x11.display;
        XSetIOErrorExitHandler(watchedDisplay, &OnXConnectionExit, nullptr);
    }
}

uint64_t X11WindowOf(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return 0;
    return info.info.x11.window;
}

void NoteX11Event(const SDL_Event& event) {
    if (event.type != SDL_SYSWMEVENT)
        return;
    const SDL_SysWMmsg* message = event.syswm.msg;
    if (message != nullptr && message->subsystem == SDL_SYSWM_X11 &&
        message->msg.x11.event.type == DestroyNotify &&
        message->msg.x11.event.xdestroywindow.window == watchedWindow.load()) {
        windowLost = true;
    }
}

bool X11WindowLost() {
    return windowLost.load();
}

}  // namespace host
