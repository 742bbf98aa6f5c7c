// The SDL2 backend: one desktop-fullscreen window with a renderer and one streaming texture,
// the keyboard state with a latch for short presses, simple message boxes and the default
// audio device.
#include <SDL.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/sdl/backend.h"

// After every other header: Xlib's macros (None, Status, Bool) would bend their names.
#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace host {

namespace {

// Whether name appears in the comma-separated list that SDL_VIDEODRIVER holds.
bool DriverAskedFor(const char* name) {
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    if (asked == nullptr || name == nullptr)
        return false;
    const std::string list = asked;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos)
            end = list.size();
        const std::string entry = list.substr(start, end - start);
        if (entry.size() == std::strlen(name) && SDL_strcasecmp(entry.c_str(), name) == 0) {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// ---- The X server's word on our window --------------------------------------------------------
//
// Another program may destroy the window (XDestroyWindow) or cut our connection (XKillClient).
// Xlib's default handlers then end the process with exit code 1 before any teardown; here both
// count as the window being closed, and the program leaves through its own teardown.

// The X window that the errors are about, kept up to date by the event reader; 0: none yet.
std::atomic<unsigned long> watchedWindow{0};
std::atomic<bool> windowLost{false};

int OnXError(Display*, XErrorEvent* error) {
    // Errors about windows that are gone are the ordinary races of X; ours going counts as its
    // closing.
    if (error->error_code == BadWindow || error->error_code == BadDrawable) {
        if (error->resourceid != 0 && error->resourceid == watchedWindow.load())
            windowLost = true;
        return 0;
    }
    // Not fatal by the protocol's rules; the program goes on.
    std::fprintf(stderr, "X error %d on request %d.%d ignored\n", error->error_code,
                 error->request_code, error->minor_code);
    return 0;
}

int OnXConnectionLost(Display*) {
    windowLost = true;
    return 0;
}

// Returning lets Xlib go on with the dead connection, whose calls then do nothing.
void OnXConnectionExit(Display*, void*) {}

class Sdl final : public Backend {
  public:
    bool DisplayAvailable() override {
        if (!videoTried_) {
            videoTried_ = true;
            // With nothing to connect to, probing the drivers would only print their complaints.
            if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr &&
                std::getenv("SDL_VIDEODRIVER") == nullptr) {
                return false;
            }
            // SIGINT and SIGTERM are the host's own (host.cpp), not SDL's.
            SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
            // Set before SDL opens the display, so that SDL's own handler passes errors on.
            XSetErrorHandler(&OnXError);
            XSetIOErrorHandler(&OnXConnectionLost);
            videoReady_ = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
            if (videoReady_)
                SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
            if (videoReady_) {
                // Without a display SDL quietly settles on a driver that shows nothing.
                const char* driver = SDL_GetCurrentVideoDriver();
                const bool invisible = driver == nullptr ||
                                       SDL_strcasecmp(driver, "offscreen") == 0 ||
                                       SDL_strcasecmp(driver, "dummy") == 0;
                displayUsable_ = !invisible || DriverAskedFor(driver);
            }
        }
        return videoReady_ && displayUsable_;
    }

    bool WindowCreate() override {
        if (window_ != nullptr)
            return true;
        if (!DisplayAvailable())
            return false;
        // Covering the desktop from the start keeps it full screen without a window manager too.
        SDL_Rect desktop{0, 0, 640, 480};
        SDL_GetDisplayBounds(0, &desktop);
        window_ = SDL_CreateWindow(title_.c_str(), desktop.x, desktop.y, desktop.w, desktop.h,
                                   SDL_WINDOW_HIDDEN | SDL_WINDOW_FULLSCREEN_DESKTOP);
        WatchWindow();
        return window_ != nullptr;
    }

    void WindowSetTitle(const char* title) override {
        title_ = title != nullptr ? title : "";
        if (window_ != nullptr)
            SDL_SetWindowTitle(window_, title_.c_str());
    }

    void WindowShow(bool visible) override {
        // A window that another program destroyed is neither shown nor hidden again; with the
        // connection cut, hiding would wait for an answer forever.
        if (windowLost.load())
            return;
        if (visible) {
            if (!WindowCreate())
                return;
            SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP);
            SDL_ShowWindow(window_);
            SDL_RaiseWindow(window_);
        } else if (window_ != nullptr) {
            SDL_HideWindow(window_);
        }
    }

    bool WindowFocused() override {
        if (window_ == nullptr)
            return false;
        return (SDL_GetWindowFlags(window_) & SDL_WINDOW_INPUT_FOCUS) != 0;
    }

    void CursorShow(bool visible) override {
        if (videoReady_)
            SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
    }

    bool PresentBegin(int width, int height, uint32_t** pixels, int* pitchBytes) override {
        if (width <= 0 || height <= 0 || pixels == nullptr || pitchBytes == nullptr)
            return false;
        if (!WindowCreate())
            return false;
        if (renderer_ == nullptr) {
            const Uint32 tries[] = {SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC,
                                    SDL_RENDERER_ACCELERATED, SDL_RENDERER_SOFTWARE};
            for (Uint32 flags : tries) {
                renderer_ = SDL_CreateRenderer(window_, -1, flags);
                if (renderer_ == nullptr)
                    continue;
                vsync_ = (flags & SDL_RENDERER_PRESENTVSYNC) != 0;
                break;
            }
            if (renderer_ == nullptr)
                return false;
        }
        if (texture_ == nullptr || width != textureWidth_ || height != textureHeight_) {
            if (texture_ != nullptr)
                SDL_DestroyTexture(texture_);
            texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888,
                                         SDL_TEXTUREACCESS_STREAMING, width, height);
            if (texture_ == nullptr)
                return false;
            textureWidth_ = width;
            textureHeight_ = height;
        }
        void* locked = nullptr;
        int pitch = 0;
        if (SDL_LockTexture(texture_, nullptr, &locked, &pitch) != 0)
            return false;
        *pixels = static_cast<uint32_t*>(locked);
        *pitchBytes = pitch;
        locked_ = true;
        return true;
    }

    void PresentEnd(bool waitVerticalBlank) override {
        if (!locked_)
            return;
        locked_ = false;
        SDL_UnlockTexture(texture_);
        if (waitVerticalBlank != vsync_ && SDL_RenderSetVSync(renderer_, waitVerticalBlank) == 0) {
            vsync_ = waitVerticalBlank;
        }
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
        SDL_RenderCopy(renderer_, texture_, nullptr, &FittedRectangle());
        SDL_RenderPresent(renderer_);
    }

    int RefreshRate() override {
        SDL_DisplayMode mode{};
        int rate = 0;
        if (window_ != nullptr && SDL_GetWindowDisplayMode(window_, &mode) == 0) {
            rate = mode.refresh_rate;
        } else if (videoReady_ && SDL_GetCurrentDisplayMode(0, &mode) == 0) {
            rate = mode.refresh_rate;
        }
        return rate > 0 ? rate : 60;
    }

    void PumpEvents() override {
        if (!videoReady_)
            return;
        WatchWindow();
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            switch (event.type) {
                case SDL_SYSWMEVENT: {
                    const SDL_SysWMmsg* message = event.syswm.msg;
                    if (message != nullptr && message->subsystem == SDL_SYSWM_X11 &&
                        message->msg.x11.event.type == DestroyNotify &&
                        message->msg.x11.event.xdestroywindow.window == watchedWindow.load()) {
                        windowLost = true;
                    }
                    break;
                }
                case SDL_WINDOWEVENT:
                    if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
                        ++focusLosses_;
                        if (focusHandler_ != nullptr)
                            focusHandler_(false);
                    } else if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
                        if (focusHandler_ != nullptr)
                            focusHandler_(true);
                    }
                    break;
                case SDL_KEYDOWN: {
                    const int usage = event.key.keysym.scancode;
                    if (usage > 0 && usage < kKeyCount)
                        latched_[usage] = 1;
                    break;
                }
                case SDL_QUIT:
                    quit_ = true;
                    break;
                default:
                    break;
            }
        }
    }

    void SetFocusHandler(FocusHandler handler) override { focusHandler_ = handler; }
    uint32_t FocusLossCount() override { return focusLosses_.load(); }
    bool QuitRequested() override { return quit_.load() || windowLost.load(); }

    void KeyboardRead(uint8_t state[kKeyCount]) override {
        std::memset(state, 0, kKeyCount);
        if (videoReady_) {
            PumpEvents();
            int count = 0;
            const Uint8* keys = SDL_GetKeyboardState(&count);
            for (int usage = 0; usage < count && usage < kKeyCount; ++usage) {
                state[usage] = keys[usage] != 0 ? 1 : 0;
            }
        }
        for (int usage = 0; usage < kKeyCount; ++usage) {
            if (latched_[usage] != 0)
                state[usage] = 1;
        }
        latched_.fill(0);
    }

    int MessageBox(const char* title, const char* text) override {
        if (!DisplayAvailable())
            return 0;
        SDL_Window* parent = window_ != nullptr && (SDL_GetWindowFlags(window_) & SDL_WINDOW_SHOWN)
                                 ? window_
                                 : nullptr;
        return SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, title, text, parent) == 0 ? 1 : 0;
    }

    bool AudioOpen(int rate, AudioCallback callback, void* user) override {
        std::lock_guard<std::mutex> hold(audioLock_);
        if (device_ != 0 || callback == nullptr || rate <= 0)
            return false;
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
            return false;
        callback_ = callback;
        user_ = user;
        SDL_AudioSpec wanted{};
        wanted.freq = rate;
        wanted.format = AUDIO_S16SYS;
        wanted.channels = 2;
        // 512 frames (11.6 ms) keep a volume change audible within 20 ms without underruns.
        wanted.samples = 512;
        wanted.callback = &Sdl::FillAudio;
        wanted.userdata = this;
        SDL_AudioSpec obtained{};
        device_ = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
        if (device_ == 0) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return false;
        }
        SDL_PauseAudioDevice(device_, 0);
        return true;
    }

    void AudioClose() override {
        std::lock_guard<std::mutex> hold(audioLock_);
        if (device_ == 0)
            return;
        // Closing waits for a running callback, so the caller's data may go away afterwards.
        SDL_CloseAudioDevice(device_);
        device_ = 0;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    bool AudioIsOpen() override {
        std::lock_guard<std::mutex> hold(audioLock_);
        return device_ != 0;
    }

  private:
    // Follows the window's X window (SDL makes a new one when a renderer needs another kind)
    // and keeps a lost connection from ending the process.
    void WatchWindow() {
        if (window_ == nullptr)
            return;
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (!SDL_GetWindowWMInfo(window_, &info) || info.subsystem != SDL_SYSWM_X11)
            return;
        watchedWindow = info.info.x11.window;
        if (info.info.x11.display != watchedDisplay_) {
            watchedDisplay_ = info.info.x11.display;
            XSetIOErrorExitHandler(watchedDisplay_, &OnXConnectionExit, nullptr);
        }
    }

    static void FillAudio(void* self, Uint8* stream, int bytes) {
        Sdl* sdl = static_cast<Sdl*>(self);
        std::memset(stream, 0, static_cast<size_t>(bytes));
        sdl->callback_(sdl->user_, reinterpret_cast<int16_t*>(stream), bytes / 4);
    }

    // The picture scaled to the largest size that fits the output with its aspect kept.
    const SDL_Rect& FittedRectangle() {
        int outputWidth = 0;
        int outputHeight = 0;
        if (SDL_GetRendererOutputSize(renderer_, &outputWidth, &outputHeight) != 0 ||
            outputWidth <= 0 || outputHeight <= 0) {
            fitted_ = {0, 0, textureWidth_, textureHeight_};
            return fitted_;
        }
        const int64_t byWidth = static_cast<int64_t>(outputWidth) * textureHeight_;
        const int64_t byHeight = static_cast<int64_t>(outputHeight) * textureWidth_;
        int width = outputWidth;
        int height = outputHeight;
        if (byWidth > byHeight) {
            width = static_cast<int>(byHeight / textureHeight_);
        } else {
            height = static_cast<int>(byWidth / textureWidth_);
        }
        fitted_ = {(outputWidth - width) / 2, (outputHeight - height) / 2, width, height};
        return fitted_;
    }

    Display* watchedDisplay_ = nullptr;
    bool videoTried_ = false;
    bool videoReady_ = false;
    bool displayUsable_ = false;
    SDL_Window* window_ = nullptr;
    std::string title_;
    SDL_Renderer* renderer_ = nullptr;
    bool vsync_ = false;
    SDL_Texture* texture_ = nullptr;
    int textureWidth_ = 0;
    int textureHeight_ = 0;
    bool locked_ = false;
    SDL_Rect fitted_{};

    FocusHandler focusHandler_ = nullptr;
    std::atomic<uint32_t> focusLosses_{0};
    std::atomic<bool> quit_{false};
    std::array<uint8_t, kKeyCount> latched_{};

    std::mutex audioLock_;
    SDL_AudioDeviceID device_ = 0;
    AudioCallback callback_ = nullptr;
    void* user_ = nullptr;
};

}  // namespace

Backend& SdlBackend() {
    static Sdl* sdl = new Sdl;
    return *sdl;
}

}  // namespace host
