// The demo program: start-up, the falling sprites, the frame loop and the teardown.
#pragma once

#include "platform/win32/win32.h"

[[noreturn]] void DemoMain(HINSTANCE instance, HINSTANCE previous, const char* commandLine,
                           int show);
void RuntimeShutdown();
