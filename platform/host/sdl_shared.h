// What the desktop and the web page backends do alike with SDL.
#pragma once

#include <SDL.h>

#include <array>
#include <cstdint>

#include "platform/host/host.h"

namespace host {

// The largest rectangle of the picture's aspect that fits the output, centred.
SDL_Rect FitPicture(int outputWidth, int outputHeight, int width, int height);

// Every key down now or pressed since the last read, by USB HID usage; empties latched.
void ReadSdlKeyboard(bool videoReady, std::array<uint8_t, kKeyCount>* latched,
                     uint8_t state[kKeyCount]);

// The default output at rate Hz, 16-bit stereo, pulled samples frames at a time, already
// playing; 0 when none opens.
SDL_AudioDeviceID OpenSdlAudio(int rate, int samples, SDL_AudioCallback fill, void* user);
void CloseSdlAudio(SDL_AudioDeviceID device);

}  // namespace host
