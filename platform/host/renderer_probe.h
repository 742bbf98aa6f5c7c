// SDL's renderers as the desktop backend sees them, and a probe that asks a short-lived copy of
// the program whether the renderer would draw on the processor.
#pragma once

#include <SDL.h>

#include <string>

namespace host {

// The first renderer SDL gives of: accelerated with vertical sync, accelerated, software.
SDL_Renderer* CreateBestRenderer(SDL_Window* window, bool* vsyncAsked);

// Names the renderer, with the OpenGL renderer string where it has one; true when it draws on
// the processor (SDL's own, or OpenGL on one of Mesa's rasterisers).
bool DescribeRenderer(SDL_Renderer* renderer, std::string* name);

// An OpenGL renderer on the processor loads a compiler and keeps tens of megabytes for the
// process's life, so a copy of the program creates the renderer and reports on it. False when
// the copy could not say (it crashed, found none, or took 30 s): then no renderer of a driver's
// own is created in the program. Windows runs no copies: there the trial is made in the process
// (renderer_probe_in_process.cpp).
bool ProbeRenderer(bool* software, std::string* name);

}  // namespace host
