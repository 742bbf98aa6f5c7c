// The one interface between the stand-in and the machine: window, presentation, events,
// keyboard, audio device and dialogs. Two backends sit behind it: SDL2, and a headless twin
// with an in-memory presenter, scripted focus and keys and a recording audio sink, for tests
// and benchmarks. Nothing outside platform/ includes this header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

// ---- Backend choice -------------------------------------------------------------------------

// Switches to the headless twin; call before anything else touches the host. The environment
// variable SPRITE_HEADLESS=1 does the same for a whole process.
void UseHeadless();
bool IsHeadless();

// True when a display can be used. SDL silently falls back to an offscreen driver when no
// display exists; only a driver asked for by name through SDL_VIDEODRIVER counts.
bool DisplayAvailable();

// ---- The full-screen window -----------------------------------------------------------------

// Creates the window if needed; it stays hidden until WindowShow.
bool WindowCreate();
void WindowSetTitle(const char* title);
// Shown as a desktop-fullscreen window, or hidden.
void WindowShow(bool visible);
bool WindowFocused();
// The mouse cursor over the window.
void CursorShow(bool visible);

// ---- Presentation ---------------------------------------------------------------------------

// Hands out the streaming picture of width x height X8R8G8B8 pixels; the caller writes every
// pixel (with its gamma applied) and calls PresentEnd, which shows it scaled with its aspect.
bool PresentBegin(int width, int height, uint32_t** pixels, int* pitchBytes);
void PresentEnd(bool waitVerticalBlank);
int RefreshRate();

// ---- Events ---------------------------------------------------------------------------------

// Reads pending events: focus changes reach the focus handler, key presses are latched,
// a quit request (closing the window) is remembered.
void PumpEvents();
using FocusHandler = void (*)(bool focused);
void SetFocusHandler(FocusHandler handler);
// Number of times the window has lost focus so far.
uint32_t FocusLossCount();
// Closing the window or a termination request.
bool QuitRequested();

// ---- Termination ----------------------------------------------------------------------------

// SIGINT or SIGTERM has arrived. It is noticed at once, even while the program is loading and
// reads no events; a second one ends the process at once with exit code 0. The handlers are
// installed when a whole process chooses its backend (not by UseHeadless).
bool TerminationRequested();
void CatchTerminationSignals();

// ---- Keyboard -------------------------------------------------------------------------------

constexpr int kKeyCount = 512;
// State of every key indexed by USB HID usage (Escape is 41), non-zero meaning down; a key
// pressed and released since the previous read still reads as down once.
void KeyboardRead(uint8_t state[kKeyCount]);

// ---- Dialogs --------------------------------------------------------------------------------

// A modal dialog with one OK button; returns 1 when it was shown, 0 when no display exists.
int MessageBox(const char* title, const char* text);

// ---- Audio device ---------------------------------------------------------------------------

// Fills frames of interleaved 16-bit stereo.
using AudioCallback = void (*)(void* user, int16_t* samples, int frames);
bool AudioOpen(int rate, AudioCallback callback, void* user);
void AudioClose();
bool AudioIsOpen();

// ---- Headless twin controls -----------------------------------------------------------------

// Puts the twin back to its start: focused, display and audio available, 60 Hz, no keys, no
// pending events, no frames, no messages, window hidden. The focus handler stays.
void HeadlessReset();
// Queues a focus change for the next PumpEvents; only a change of state reaches the handler.
void HeadlessSetFocus(bool focused);
void HeadlessSetKey(int usage, bool down);
void HeadlessRequestQuit();
void HeadlessSetRefreshRate(int hertz);
void HeadlessSetDisplayAvailable(bool available);
void HeadlessSetAudioAvailable(bool available);
// The last presented picture, X8R8G8B8, and how many presentations were made.
const std::vector<uint32_t>& HeadlessFrame(int* width, int* height);
uint64_t HeadlessPresentCount();
// Runs the audio callback for the given number of frames and returns what it produced.
std::vector<int16_t> HeadlessAudioPull(int frames);
// Messages shown by MessageBox, in order, each as "<title>: <text>".
const std::vector<std::string>& HeadlessMessages();
bool HeadlessWindowVisible();
std::string HeadlessWindowTitle();
bool HeadlessCursorVisible();

}  // namespace host
