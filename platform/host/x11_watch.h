// The X server's word on our window. Another program may destroy the window (XDestroyWindow)
// or cut our connection (XKillClient); Xlib's default handlers would then end the process with
// exit code 1 before any teardown. Here both count as the window being closed, and the program
// leaves through its own teardown.
#pragma once

#include <SDL.h>

#include <cstdint>

namespace host {

// Installs Xlib's error handlers; before SDL opens the display, so that SDL's own handler
// passes errors on.
void WatchX11Errors();
// Follows the window's X window (SDL makes a new one when a renderer needs another kind) and
// keeps a lost connection from ending the process.
void WatchX11Window(SDL_Window* window);
// Notes a window-manager event that destroys the watched window (SDL_SYSWMEVENT).
void NoteX11Event(const SDL_Event& event);
// The window's X window, 0 where it has none.
uint64_t X11WindowOf(SDL_Window* window);
// The watched window was destroyed or the connection to its server cut.
bool X11WindowLost();

}  // namespace host
