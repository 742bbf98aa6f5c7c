// The demo program: start-up, the falling sprites, the frame loop and the teardown.
#pragma once

#include "platform/win32/win32.h"

[[noreturn]] void DemoMain(HINSTANCE instance, HINSTANCE previous, const char* commandLine,
                           int show);
void RuntimeShutdown();

// What DemoStartUp ends with, besides the numbers 1 to 4 of the failure messages.
constexpr int kDemoStarted = 0;
constexpr int kDemoOutOfMemory = -1;
// The start-up up to the frame loop: the heaps, the decoders, the seed, the four inits with
// the screen and its rates, the music and the pictures.
int DemoStartUp(HINSTANCE instance);
// The text of failure message 1 to 4.
const char* DemoFailureMessage(int message);

// The process start: the instance, the command line without the program's name and the
// show value 1 go to entry.
using DemoEntry = void (*)(HINSTANCE instance, HINSTANCE previous, const char* commandLine,
                           int show);
void DemoProcessStart(DemoEntry entry);
// The arguments of a command line: what follows the program's name (quoted or not) and the
// blanks after it.
const char* CommandLineArguments(const char* commandLine);
