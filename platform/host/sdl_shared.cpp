/*
 * Fits the picture, gathers input and opens sound through SDL. Pump drains the event queue into
 * counters, flags and a latch of pressed keys; ReadKeyboard then merges that latch with SDL's
 * current key state and empties it, so Pump should run before each read.
 */
#include "platform/host/sdl_shared.h"

#include <cstring>

namespace host {

SDL_Rect FitPictureRect(int outputWidth, int outputHeight, int width, int height) {
    const PictureRectangle fitted = host::FitPicture(outputWidth, outputHeight, width, height);
    return {fitted.x, fitted.y, fitted.width, fitted.height};
}

void SdlEvents::Pump(void (*other)(const SDL_Event& event)) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
            case SDL_WINDOWEVENT:
                // The flag and the count are updated before the handler runs, so a handler that
                // asks for them sees the new state.
                if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
                    focused_ = false;
                    ++focusLosses_;
                    if (focusHandler_ != nullptr)
                        focusHandler_(false);
                } else if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
                    focused_ = true;
                    ++exposures_;
                    if (focusHandler_ != nullptr)
                        focusHandler_(true);
                } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                           event.window.event == SDL_WINDOWEVENT_SHOWN ||
                           event.window.event == SDL_WINDOWEVENT_RESTORED ||
                           event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                    ++exposures_;
                }
                break;
            case SDL_KEYDOWN: {
                // SDL's scancodes follow the USB HID usage numbers, so they index the table
                // directly; 0 is the unknown key and is left out.
                const int usage = event.key.keysym.scancode;
                if (usage > 0 && usage < kKeyCount)
                    latched_[usage] = 1;
                break;
            }
            case SDL_QUIT:
                quit_ = true;
                break;
            default:
                if (other != nullptr)
                    other(event);
                break;
        }
    }
}

void SdlEvents::ReadKeyboard(bool videoReady, uint8_t state[kKeyCount]) {
    std::memset(state, 0, kKeyCount);
    if (videoReady) {
        int count = 0;
        const Uint8* keys = SDL_GetKeyboardState(&count);
        for (int usage = 0; usage < count && usage < kKeyCount; ++usage) {
            state[usage] = keys[usage] != 0 ? 1 : 0;
        }
    }
    // A key pressed and released between two reads is already up in SDL's state, but its latch
    // makes it 1 in this read; the next read gives 0.
    for (int usage = 0; usage < kKeyCount; ++usage) {
        if (latched_[usage] != 0)
            state[usage] = 1;
    }
    latched_.fill(0);
}

// Each successful open holds one reference on SDL's audio subsystem, which CloseSdlAudio gives
// back; a failed open returns its own below.
SDL_AudioDeviceID OpenSdlAudio(int rate, int samples, SDL_AudioCallback fill, void* user) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return 0;
    SDL_AudioSpec wanted{};
    wanted.freq = rate;
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 2;
    wanted.samples = static_cast<Uint16>(samples);
    wanted.callback = fill;
    wanted.userdata = user;
    SDL_AudioSpec obtained{};
    // With no changes allowed, SDL converts to whatever the hardware needs, and the callback keeps
    // to the format asked for.
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (device == 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return 0;
    }
    // SDL opens a device paused; the callback's data must be ready before this call.
    SDL_PauseAudioDevice(device, 0);
    return device;
}

void CloseSdlAudio(SDL_AudioDeviceID device) {
    // Closing waits for a running callback, so the caller's data may go away afterwards.
    SDL_CloseAudioDevice(device);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

}  // namespace host
