// On Windows the box is the system's own, shown by the program itself: SDL's dialog there is a
// window of the process, not a process of its own, and a second request to end ends the process
// and the box with it.
#include <SDL.h>

#include "platform/host/host.h"
#include "platform/host/message_dialog.h"

namespace host {

int ShowMessageDialog(const char* title, const char* text, uint64_t) {
    if (TerminationRequested())
        return 0;
    return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, text, nullptr) == 0 ? 1 : 0;
}

}  // namespace host
