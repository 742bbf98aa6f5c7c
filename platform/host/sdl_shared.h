// What the desktop and the web page backends do alike with SDL.
#pragma once

#include <SDL.h>

#include <array>
#include <atomic>
#include <cstdint>

#include "platform/host/host.h"

namespace host {

// FitPicture as SDL's rectangle.
SDL_Rect FitPictureRect(int outputWidth, int outputHeight, int width, int height);

// The events both backends read alike: focus changes go to the handler and are counted, key
// presses are latched so that one shorter than a frame still reads as down once, and a quit
// request (the window closed) is remembered. The audio thread may ask the counts.
class SdlEvents {
  public:
    // Reads every pending event; those it does not handle go to other, when given.
    void Pump(void (*other)(const SDL_Event& event) = nullptr);

    void SetFocusHandler(FocusHandler handler) { focusHandler_ = handler; }
    uint32_t FocusLosses() const { return focusLosses_.load(); }
    bool Focused() const { return focused_.load(); }
    bool QuitAsked() const { return quit_.load(); }
    // Counts the times the window was exposed, shown, restored, resized or focused again: the
    // display server may then have lost what it showed.
    uint32_t Exposures() const { return exposures_.load(); }

    // Every key down now or pressed since the last read, by USB HID usage; empties the latch.
    void ReadKeyboard(bool videoReady, uint8_t state[kKeyCount]);

  private:
    FocusHandler focusHandler_ = nullptr;
    std::atomic<uint32_t> focusLosses_{0};
    std::atomic<bool> focused_{true};
    std::atomic<bool> quit_{false};
    std::atomic<uint32_t> exposures_{0};
    std::array<uint8_t, kKeyCount> latched_{};
};

// The default output at rate Hz, 16-bit stereo, pulled samples frames at a time, already
// playing; 0 when none opens.
SDL_AudioDeviceID OpenSdlAudio(int rate, int samples, SDL_AudioCallback fill, void* user);
void CloseSdlAudio(SDL_AudioDeviceID device);

}  // namespace host
