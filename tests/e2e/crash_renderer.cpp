// Preloaded into the demo to stand for a graphics driver that crashes while a renderer is made,
// on any machine, as Mesa's does under a tight address-space limit.
#include <signal.h>

extern "C" void* SDL_CreateRenderer(void*, int, unsigned) {
    raise(SIGSEGV);
    return nullptr;
}
