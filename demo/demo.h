// The demo program: start-up, the falling sprites, the frame loop and the teardown.
#pragma once

#include "platform/win32/win32.h"

[[noreturn]] void DemoMain(HINSTANCE instance, HINSTANCE previous, const char* commandLine,
                           int show);
void RuntimeShutdown();
// What the demo loads once its screen is open: the music (when wanted), the two pictures, and
// the 23 textures with their quad sprites.
void DemoLoadData(bool music);
