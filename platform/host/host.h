// The one interface between the stand-in and the machine: window, presentation, events,
// keyboard, audio device, dialogs and the frame loop. Three backends sit behind it (backend.cpp
// chooses): the desktop's, on SDL2 and X11; the web page's, on SDL2 and the page's canvas; and a
// headless twin with an in-memory presenter, scripted focus and keys and a recording audio sink.
// The runtime reaches the machine only through the stand-in's modules, which call this; tests,
// benchmarks and fuzz targets include it too, to drive the headless twin.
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

// Readies the presentation on the window; false when the display cannot show pictures at all
// (no renderer and no usable window surface, as on an 8-bit desktop). Asked once; the answer
// stays.
bool PresentOpen();

// How a presented pixel's bytes lie in memory: X8R8G8B8 (blue first), or red, green, blue and
// an opaque alpha, as a web canvas takes them.
enum class PresentOrder { kXrgb, kRgba };

// Where a picture goes: width x height pixels in the given order, rows pitchBytes apart. Its
// size is the size the picture is shown at; when that differs from the picture's own, the caller
// scales.
struct PresentTarget {
    uint32_t* pixels = nullptr;
    int pitchBytes = 0;
    int width = 0;
    int height = 0;
    PresentOrder order = PresentOrder::kXrgb;
    // The target still holds what the previous present wrote there, so a caller may write only
    // what changed since.
    bool keepsPrevious = false;
};

// The place of a width x height picture in an output of its own size: as large as fits with its
// aspect kept, centred (the black bars around it). Every presenter and the capture use this one.
struct PictureRectangle {
    int x;
    int y;
    int width;
    int height;
};
PictureRectangle FitPicture(int outputWidth, int outputHeight, int width, int height);

// Where a canvasWidth x canvasHeight canvas that holds its picture at `held` is shown, scaled as a
// whole, for that picture to be seen at `wanted`: the page lays the canvas it has out anew until
// the program draws again.
PictureRectangle ScaleAroundPicture(const PictureRectangle& held, int canvasWidth, int canvasHeight,
                                    const PictureRectangle& wanted);

// What a present changed in its target: everything, or only these rectangles, in the target's
// pixels (none when the picture is the one shown before).
struct PresentChanges {
    bool everything = true;
    const PictureRectangle* rectangles = nullptr;
    int count = 0;
};

// Hands out the target for a width x height picture; the caller writes every pixel of it (with
// its gamma applied) and calls PresentEnd, which shows it with its aspect kept, in black bars.
bool PresentBegin(int width, int height, PresentTarget* target);
// With waitVerticalBlank the picture is shown no faster than the display refreshes: by SDL's
// vertical sync where it gave one, otherwise by the host's own clock at the display's rate.
// Where the caller says what changed, only that is sent on to the display.
void PresentEnd(bool waitVerticalBlank, const PresentChanges& changes = {});
// The display's refresh rate in Hz, or 0 while presentations are not paced by it.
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
// Called once a frame at the message dispatch. While the window is minimised or hidden no flip
// paces the frames, so this waits for the display's next refresh as that flip would have.
void PaceWhileHidden();

// ---- Termination ----------------------------------------------------------------------------

// SIGINT, SIGTERM, SIGHUP or SIGQUIT has arrived. It is noticed at once, even while the program is
// loading and reads no events; a second one ends the process at once with exit code 0. The handlers
// are installed when a whole process chooses its backend (not by UseHeadless).
bool TerminationRequested();
void CatchTerminationSignals();
// Runs in the signal handler of a second request, before its exit with code 0: action must be
// async-signal-safe; a program for which an interrupted run is no success ends the process in
// it with a code of its own. nullptr: the exit alone.
void SetSecondRequestAction(void (*action)());
// A termination request, or the window closed or Escape pressed while the program is busy
// elsewhere and reads no events: what long work looks at to give up. The events stay queued for
// the frame loop, which then ends as usual. Looks at the window at most every 50 ms.
bool StopRequested();

// ---- Keyboard -------------------------------------------------------------------------------

constexpr int kKeyCount = 512;
// State of every key indexed by USB HID usage (Escape is 41), non-zero meaning down; a key
// pressed and released since the previous read still reads as down once.
void KeyboardRead(uint8_t state[kKeyCount]);

// ---- Dialogs --------------------------------------------------------------------------------

// A modal dialog with one OK button; returns 1 when it was shown, 0 when no display exists (or,
// on the desktop, the program was already asked to end). On the desktop a termination request
// closes it and it returns at once.
int MessageBox(const char* title, const char* text);

// ---- Audio device ---------------------------------------------------------------------------

// Fills frames of interleaved 16-bit stereo.
using AudioCallback = void (*)(void* user, int16_t* samples, int frames);
bool AudioOpen(int rate, AudioCallback callback, void* user);
void AudioClose();
bool AudioIsOpen();
// Told by the audio callback when it had too little to give; counted for the statistics.
void AudioUnderrun();

// ---- Statistics -----------------------------------------------------------------------------

// With SPRITE_STATS=1 in the environment, the desktop backend prints at exit on standard error the
// frames presented, their rate and times, the processor time per frame, the audio underruns and
// the presentation path. Off otherwise, at no cost.

// ---- The frame loop -------------------------------------------------------------------------

// Runs frame until it returns true, then afterwards, which ends the process. A browser shows a
// page only between calls from its own event loop, so there each frame is one animation frame
// and the loop runs on after this call has gone.
[[noreturn]] void RunFrameLoop(bool (*frame)(), void (*afterwards)());

// ---- Headless twin controls -----------------------------------------------------------------

// Puts the twin back to its start: focused, display and audio available, 60 Hz, no keys, no
// pending events, no frames, no messages, window hidden, no presenter. The focus handler stays.
void HeadlessReset();
// Queues a focus change for the next PumpEvents; only a change of state reaches the handler.
void HeadlessSetFocus(bool focused);
void HeadlessSetKey(int usage, bool down);
void HeadlessRequestQuit();
void HeadlessSetRefreshRate(int hertz);
void HeadlessSetDisplayAvailable(bool available);
void HeadlessSetAudioAvailable(bool available);
// Whether PresentOpen succeeds; true after HeadlessReset.
void HeadlessSetPresentAvailable(bool available);
// The last presented picture, X8R8G8B8, and how many presentations were made.
const std::vector<uint32_t>& HeadlessFrame(int* width, int* height);
uint64_t HeadlessPresentCount();
// Runs the audio callback for the given number of frames and returns what it produced.
std::vector<int16_t> HeadlessAudioPull(int frames);
// Messages shown by MessageBox, in order, each as "<title>: <text>".
const std::vector<std::string>& HeadlessMessages();
bool HeadlessWindowVisible();
// Takes the twin's presentations in place of its own picture, for a program that records them:
// Begin hands out the target of a width x height picture, End receives the finished one.
class HeadlessPresenter {
  public:
    virtual bool Begin(int width, int height, PresentTarget* target) = 0;
    virtual void End() = 0;

  protected:
    ~HeadlessPresenter() = default;
};
// Null gives the presentations back to the twin's own picture.
void HeadlessSetPresenter(HeadlessPresenter* presenter);
std::string HeadlessWindowTitle();
bool HeadlessCursorVisible();

}  // namespace host
