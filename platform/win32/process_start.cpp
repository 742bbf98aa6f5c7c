// The process's start-up and its stop requests. Apart from the clocks and the exit, so that a
// program that brings clocks and an exit of its own (the demo's call tests) can still link the
// file reads that ask whether to stop.
#include "platform/host/host.h"
#include "platform/os/os.h"
#include "platform/win32/win32.h"

void ProcessStartUp() {
    os::StandardStreamsOpen();
}

BOOL StopRequested() {
    return host::StopRequested() ? TRUE : FALSE;
}
