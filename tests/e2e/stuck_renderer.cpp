// Preloaded into the demo to stand for a graphics driver that never comes back while a renderer
// is made (a stuck display connection). E2E_STUCK_MARK names a file that the stuck process
// writes its id into first, so that the test knows the trial is stuck and which process it is.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" void* SDL_CreateRenderer(void*, int, unsigned) {
    if (const char* mark = std::getenv("E2E_STUCK_MARK")) {
        char id[32];
        std::snprintf(id, sizeof id, "%d\n", static_cast<int>(getpid()));
        // Whole or not at all: written beside it, then renamed.
        char part[4096];
        std::snprintf(part, sizeof part, "%s.part", mark);
        const int descriptor = open(part, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (descriptor >= 0) {
            [[maybe_unused]] const ssize_t written = write(descriptor, id, std::strlen(id));
            close(descriptor);
            std::rename(part, mark);
        }
    }
    for (;;)
        pause();
}
