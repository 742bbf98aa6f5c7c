// SDL's simple error box, shown by a copy of the program so that a request to end the program
// can close it at once: SDL waits for its own dialog process and gives no way to stop it.
#pragma once

#include <cstdint>

namespace host {

// Shows the box, owned by the X11 window `owner` (0 for none), and waits until it is answered or
// the program is asked to end, which closes it and everything that showed it. Returns 1 when it
// was shown, 0 when it could not be or the program was already ending.
int ShowMessageDialog(const char* title, const char* text, uint64_t owner);

}  // namespace host
