// Where there is no X server (Windows), nothing to watch: another program's closing of the
// window arrives as SDL's own quit event.
#include "platform/host/x11_watch.h"

namespace host {

void WatchX11Errors() {}
void WatchX11Window(SDL_Window*) {}
void NoteX11Event(const SDL_Event&) {}
uint64_t X11WindowOf(SDL_Window*) {
    return 0;
}
bool X11WindowLost() {
    return false;
}

}  // namespace host
