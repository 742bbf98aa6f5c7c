// The process's start-up and its stop requests. Apart from the clocks and the exit, so that a
// program that brings clocks and an exit of its own (the demo's call tests) can still link the
// file reads that ask whether to stop.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host/host.h"
#include "platform/win32/win32.h"

void ProcessStartUp() {
    for (int descriptor = 0; descriptor <= 2; descriptor++) {
        if (fcntl(descriptor, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // open takes the lowest free number, which is this one.
        const int opened = open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != descriptor)
            close(opened);
    }
    // A failed write to a pipe then reports EPIPE, which the writers ignore.
    signal(SIGPIPE, SIG_IGN);
}

BOOL StopRequested() {
    return host::StopRequested() ? TRUE : FALSE;
}
