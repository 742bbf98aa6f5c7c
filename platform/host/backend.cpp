// Chooses the backend once and forwards every host call to it.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/host/backend.h"
#include "platform/os/os.h"

namespace host {

// Picks a backend at the first call that needs one and sends the host calls on to it through
// Current. The choice sits in one atomic pointer, which UseHeadless can set beforehand or replace.
// Termination signals are kept apart in a flag that QuitRequested and StopRequested combine with
// the backend's own answer. The two functions at the end are plain geometry and use no backend.
static std::atomic<Backend*> chosenBackend{nullptr};

// Lock-free, so the signal handler may touch it.
static std::atomic<bool> terminationRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);
static std::atomic<void (*)()> secondRequestAction{nullptr};
static_assert(std::atomic<void (*)()>::is_always_lock_free);

static void OnTerminationSignal() {
    // The second request means the first one's teardown is not getting anywhere.
    if (terminationRequested.exchange(true)) {
        if (void (*action)() = secondRequestAction.load())
            action();
        os::ExitNow(0);
    }
}

// The action runs right before the forced exit and so must suit a signal handler. Null leaves just
// the exit.
void SetSecondRequestAction(void (*action)()) {
    secondRequestAction.store(action);
}

bool TerminationRequested() {
    return terminationRequested.load();
}

void CatchTerminationSignals() {
    os::CatchStopSignals(&OnTerminationSignal);
}

bool HeadlessAskedByEnvironment() {
    const char* value = std::getenv("SPRITE_HEADLESS");
    // Exactly "1" counts; "0", "true" or an empty value does not.
    return value != nullptr && std::strcmp(value, "1") == 0;
}

// The one place a process's backend is chosen; UseHeadless overrides it for tests.
static Backend& ChooseBackend() {
    if (HeadlessAskedByEnvironment())
        return HeadlessBackend();
#if defined(__EMSCRIPTEN__)
    return PageBackend();
#else
    return DesktopBackend();
#endif
}

static Backend& Current() {
    Backend* backend = chosenBackend.load(std::memory_order_acquire);
    if (backend != nullptr)
        return *backend;
    Backend* wanted = &ChooseBackend();
    // Threads may race to here with the pointer still null. One exchange succeeds, and that thread
    // alone installs the signal handling; the load below gives the losers the winner's backend.
    if (chosenBackend.compare_exchange_strong(backend, wanted, std::memory_order_acq_rel))
        CatchTerminationSignals();
    return *chosenBackend.load(std::memory_order_acquire);
}

void UseHeadless() {
    // Stored without CatchTerminationSignals: when this comes before the first Current, the
    // process keeps its own signal handling.
    chosenBackend.store(&HeadlessBackend(), std::memory_order_release);
}
bool IsHeadless() {
    // Asking settles the choice if none was made yet, signal handling included.
    return &Current() == &HeadlessBackend();
}

bool DisplayAvailable() {
    return Current().DisplayAvailable();
}

bool WindowCreate() {
    return Current().WindowCreate();
}
void WindowSetTitle(const char* title) {
    Current().WindowSetTitle(title);
}
void WindowShow(bool visible) {
    Current().WindowShow(visible);
}
bool WindowFocused() {
    return Current().WindowFocused();
}
void CursorShow(bool visible) {
    Current().CursorShow(visible);
}

bool PresentOpen() {
    return Current().PresentOpen();
}
bool PresentBegin(int width, int height, PresentTarget* target) {
    return Current().PresentBegin(width, height, target);
}
void PresentEnd(bool waitVerticalBlank, const PresentChanges& changes) {
    Current().PresentEnd(waitVerticalBlank, changes);
}
int RefreshRate() {
    return Current().RefreshRate();
}

void PumpEvents() {
    Current().PumpEvents();
}
void SetFocusHandler(FocusHandler handler) {
    Current().SetFocusHandler(handler);
}
uint32_t FocusLossCount() {
    return Current().FocusLossCount();
}
bool QuitRequested() {
    // A caught signal reads as a quit without asking the backend.
    return TerminationRequested() || Current().QuitRequested();
}
void PaceWhileHidden() {
    Current().PaceWhileHidden();
}
// Asking does not choose a backend: code without a window (a fuzz target) keeps its own signals.
bool StopRequested() {
    Backend* backend = chosenBackend.load(std::memory_order_acquire);
    return TerminationRequested() || (backend != nullptr && backend->StopNoticed());
}

void KeyboardRead(uint8_t state[kKeyCount]) {
    Current().KeyboardRead(state);
}

int MessageBox(const char* title, const char* text) {
    return Current().MessageBox(title != nullptr ? title : "", text != nullptr ? text : "");
}

bool AudioOpen(int rate, AudioCallback callback, void* user) {
    return Current().AudioOpen(rate, callback, user);
}
void AudioClose() {
    Current().AudioClose();
}
bool AudioIsOpen() {
    return Current().AudioIsOpen();
}
void AudioUnderrun() {
    Current().AudioUnderrun();
}

// Centres the largest rectangle of the picture's proportions in the output. For 640x480 in
// 1920x1080, byWidth is 921600 and byHeight 691200, so the height limits: the width becomes 691200
// / 480 = 1440, at x = (1920 - 1440) / 2 = 240.
PictureRectangle FitPicture(int outputWidth, int outputHeight, int width, int height) {
    // An output without area gives the picture at its own size, at the origin.
    if (outputWidth <= 0 || outputHeight <= 0)
        return {0, 0, width, height};
    // Comparing cross products in 64 bits avoids both fractions and int overflow.
    const int64_t byWidth = static_cast<int64_t>(outputWidth) * height;
    const int64_t byHeight = static_cast<int64_t>(outputHeight) * width;
    int fittedWidth = outputWidth;
    int fittedHeight = outputHeight;
    if (byWidth > byHeight) {
        fittedWidth = static_cast<int>(byHeight / height);
    } else {
        fittedHeight = static_cast<int>(byWidth / width);
    }
    return {(outputWidth - fittedWidth) / 2, (outputHeight - fittedHeight) / 2, fittedWidth,
            fittedHeight};
}

// Places a whole canvas so that the picture held inside it covers wanted. With a picture of
// 1440x1080 at x 240 on a 1920x1080 canvas and wanted 720x540 at 0,0, the canvas goes to x -120
// with size 960x540.
PictureRectangle ScaleAroundPicture(const PictureRectangle& held, int canvasWidth, int canvasHeight,
                                    const PictureRectangle& wanted) {
    // Also keeps the divisions below from dividing by zero.
    if (held.width <= 0 || held.height <= 0)
        return wanted;
    // Nearest pixel, so that a canvas that is its picture lands exactly on `wanted`.
    const auto scaled = [](int64_t length, int by, int of) {
        return static_cast<int>((length * by + of / 2) / of);
    };
    return {wanted.x - scaled(held.x, wanted.width, held.width),
            wanted.y - scaled(held.y, wanted.height, held.height),
            scaled(canvasWidth, wanted.width, held.width),
            scaled(canvasHeight, wanted.height, held.height)};
}

}  // namespace host
