// The desktop backend, on SDL2 and X11: one desktop-fullscreen window that shows pictures through
// a renderer on a GPU, or, where the renderer would run on the processor, through the window's
// own framebuffer; the keyboard state with a latch for short presses, simple message boxes and
// the default audio device.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/backend.h"
#include "platform/host/frame_stats.h"
#include "platform/host/message_dialog.h"
#include "platform/host/renderer_probe.h"
#include "platform/host/sdl_shared.h"
#include "platform/host/texture_presenter.h"
#include "platform/host/x11_watch.h"
#include "platform/os/os.h"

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

class Desktop final : public Backend {
  public:
    bool DisplayAvailable() override {
        if (!videoTried_) {
            videoTried_ = true;
            // With nothing to connect to, probing the drivers would only print their complaints.
            if (!os::DisplayNamed() && std::getenv("SDL_VIDEODRIVER") == nullptr) {
                return false;
            }
            // SIGINT and SIGTERM are the host's own (backend.cpp), not SDL's.
            SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
            // Set before SDL opens the display, so that SDL's own handler passes errors on.
            WatchX11Errors();
            // The drivers tried in vain complain (Wayland's about XDG_RUNTIME_DIR); without a
            // display the program's own message is the one to read.
            os::HoldStandardError();
            videoReady_ = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
            videoThread_ = std::this_thread::get_id();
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
            os::ReleaseStandardError(videoReady_ && displayUsable_);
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
        WatchX11Window(window_);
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
        if (X11WindowLost())
            return;
        if (visible) {
            if (!WindowCreate())
                return;
            SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP);
            SDL_ShowWindow(window_);
            SDL_RaiseWindow(window_);
        } else if (window_ != nullptr) {
            SDL_HideWindow(window_);
            // The window goes at the end of a run, and the process may end without exit handlers.
            PrintStats();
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

    bool PresentOpen() override {
        if (presentTried_)
            return path_ != Path::kNone;
        if (!WindowCreate())
            return false;
        presentTried_ = true;
        ChoosePath();
        if (path_ == Path::kNone) {
            std::fprintf(stderr, "The display cannot show pictures: %s\n", SDL_GetError());
        }
        return path_ != Path::kNone;
    }

    bool PresentBegin(int width, int height, PresentTarget* target) override {
        if (width <= 0 || height <= 0 || target == nullptr || !PresentOpen())
            return false;
        if (path_ == Path::kSurface)
            return SurfaceBegin(width, height, target);
        return TextureBegin(width, height, target);
    }

    void PresentEnd(bool waitVerticalBlank, const PresentChanges& changes) override {
        if (!begun_)
            return;
        begun_ = false;
        if (path_ == Path::kSurface) {
            if (waitVerticalBlank)
                Pace();
            SurfaceSend(changes);
        } else {
            textures_->End(changes);
            if (waitVerticalBlank != vsyncAsked_) {
                SDL_RenderSetVSync(renderer_, waitVerticalBlank ? 1 : 0);
                vsyncAsked_ = waitVerticalBlank;
                vsync_ = RendererFlags() & SDL_RENDERER_PRESENTVSYNC;
            }
            if (waitVerticalBlank && !vsync_)
                Pace();
            SDL_RenderPresent(renderer_);
        }
        if (stats_ != nullptr)
            stats_->Presented();
    }

    // Flips that wait are always paced at this rate, by SDL's vertical sync or the host's clock.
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
        WatchX11Window(window_);
        events_.Pump(&NoteX11Event);
    }

    void SetFocusHandler(FocusHandler handler) override { events_.SetFocusHandler(handler); }
    uint32_t FocusLossCount() override { return events_.FocusLosses(); }
    bool QuitRequested() override { return events_.QuitAsked() || X11WindowLost(); }

    // Peeks, without taking them, at the events that ask the demo to end: the frame loop still
    // finds them. SDL's events are read on the thread that opened the display only.
    bool StopNoticed() override {
        if (stopNoticed_ || QuitRequested())
            return true;
        if (!videoReady_ || window_ == nullptr || std::this_thread::get_id() != videoThread_)
            return false;
        const auto now = std::chrono::steady_clock::now();
        if (now < nextStopLook_)
            return false;
        nextStopLook_ = now + std::chrono::milliseconds(50);
        SDL_PumpEvents();
        SDL_Event events[64];
        const int quits = SDL_PeepEvents(events, 64, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT);
        const int keys = SDL_PeepEvents(events, 64, SDL_PEEKEVENT, SDL_KEYDOWN, SDL_KEYDOWN);
        bool escape = false;
        for (int i = 0; i < keys; ++i)
            escape = escape || events[i].key.keysym.scancode == SDL_SCANCODE_ESCAPE;
        stopNoticed_ = quits > 0 || escape || X11WindowLost();
        return stopNoticed_;
    }

    void PaceWhileHidden() override {
        if (window_ != nullptr &&
            (SDL_GetWindowFlags(window_) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) != 0) {
            Pace();
        }
    }

    void KeyboardRead(uint8_t state[kKeyCount]) override {
        if (videoReady_)
            PumpEvents();
        events_.ReadKeyboard(videoReady_, state);
    }

    int MessageBox(const char* title, const char* text) override {
        if (!DisplayAvailable())
            return 0;
        const bool shown =
            window_ != nullptr && (SDL_GetWindowFlags(window_) & SDL_WINDOW_SHOWN) != 0;
        return ShowMessageDialog(title, text, shown ? X11WindowOf(window_) : 0);
    }

    bool AudioOpen(int rate, AudioCallback callback, void* user) override {
        std::lock_guard<std::mutex> hold(audioLock_);
        if (device_ != 0 || callback == nullptr || rate <= 0)
            return false;
        callback_ = callback;
        user_ = user;
        // 512 frames (11.6 ms) per pull; the producer keeps several pulls queued behind it. The
        // sound libraries' own lines about a device that fails give way to one that says how to
        // run without one, beside the box that follows.
        os::HoldStandardError();
        device_ = OpenSdlAudio(rate, 512, &Desktop::FillAudio, this);
        os::ReleaseStandardError(device_ != 0);
        if (device_ == 0 && !audioFailureTold_) {
            audioFailureTold_ = true;
            std::fprintf(stderr,
                         "sprite: no sound device can be opened (%s); SDL_AUDIODRIVER=dummy runs "
                         "the demo silent\n",
                         SDL_GetError());
        }
        return device_ != 0;
    }

    void AudioClose() override {
        std::lock_guard<std::mutex> hold(audioLock_);
        if (device_ == 0)
            return;
        CloseSdlAudio(device_);
        device_ = 0;
    }

    bool AudioIsOpen() override {
        std::lock_guard<std::mutex> hold(audioLock_);
        return device_ != 0;
    }

    void AudioUnderrun() override { underruns_.fetch_add(1, std::memory_order_relaxed); }

  private:
    enum class Path { kNone, kRenderer, kSurface };

    static void PrintStats() {
        Desktop& desktop = static_cast<Desktop&>(DesktopBackend());
        if (desktop.stats_ != nullptr)
            desktop.stats_->Print(desktop.underruns_.load(), desktop.PathDescription());
    }

    static void FillAudio(void* self, Uint8* stream, int bytes) {
        Desktop* desktop = static_cast<Desktop*>(self);
        std::memset(stream, 0, static_cast<size_t>(bytes));
        desktop->callback_(desktop->user_, reinterpret_cast<int16_t*>(stream), bytes / 4);
    }

    std::string PathDescription() const {
        switch (path_) {
            case Path::kSurface:
                return "window surface (" + std::string(SDL_GetCurrentVideoDriver()) +
                       "), scaled by the host, paced by the host" +
                       (rendererName_.empty() ? "" : "; declined renderer " + rendererName_) +
                       (rendererTrialFailed_ ? "; the renderer's trial failed" : "");
            case Path::kRenderer:
                return "renderer " + rendererName_ +
                       (textures_ != nullptr && textures_->RendererScales()
                            ? ", scaled by the renderer"
                            : ", scaled by the host") +
                       (vsync_ ? ", vertical sync" : ", paced by the host");
            case Path::kNone:
                break;
        }
        return "none";
    }

    Uint32 RendererFlags() {
        SDL_RendererInfo info{};
        if (renderer_ == nullptr || SDL_GetRendererInfo(renderer_, &info) != 0)
            return 0;
        return info.flags;
    }

    // Creates the renderer SDL would pick, with vertical sync where it gives one.
    void CreateRenderer() {
        renderer_ = CreateBestRenderer(window_, &vsyncAsked_);
        if (renderer_ == nullptr)
            return;
        vsync_ = (RendererFlags() & SDL_RENDERER_PRESENTVSYNC) != 0;
        rendererSoftware_ = DescribeRenderer(renderer_, &rendererName_);
    }

    // A renderer on a real GPU presents; where it would draw on the processor, the host scales
    // into the window's own framebuffer, which X11 shares with the server.
    void ChoosePath() {
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
        const char* asked = std::getenv("SPRITE_PRESENT");
        const bool surfaceAsked = asked != nullptr && std::strcmp(asked, "surface") == 0;
        const bool rendererAsked = asked != nullptr && std::strcmp(asked, "renderer") == 0;
        // A renderer that would run on the processor is not worth its memory: ask a copy first.
        // Only one that the copy survived is created here: a driver may crash while it starts
        // (Mesa under an address-space limit), and that must not end the program.
        bool probedSoftware = false;
        const bool probed =
            !surfaceAsked && !rendererAsked && ProbeRenderer(&probedSoftware, &rendererName_);
        rendererTrialFailed_ = !surfaceAsked && !rendererAsked && !probed;
        if (probed && probedSoftware) {
            rendererSoftware_ = true;
        } else if (rendererAsked || probed) {
            CreateRenderer();
            if (renderer_ != nullptr && (rendererAsked || !rendererSoftware_)) {
                RendererPathOpen();
                return;
            }
        }
        if (renderer_ != nullptr) {
            SDL_DestroyRenderer(renderer_);
            renderer_ = nullptr;
        }
        SDL_Surface* surface = SDL_GetWindowSurface(window_);
        if (surface != nullptr && surface->format->format == SDL_PIXELFORMAT_RGB888) {
            path_ = Path::kSurface;
            return;
        }
        // A framebuffer in another format: SDL's renderer converts it, at its cost; after a
        // failed trial only SDL's own, which loads no driver.
        if (rendererTrialFailed_) {
            renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
            if (renderer_ != nullptr)
                rendererSoftware_ = DescribeRenderer(renderer_, &rendererName_);
        } else if (!surfaceAsked) {
            CreateRenderer();
        }
        if (renderer_ != nullptr)
            RendererPathOpen();
    }

    void RendererPathOpen() {
        path_ = Path::kRenderer;
        textures_ = std::make_unique<TexturePresenter>(
            renderer_, RendererScalesPicture(RendererFlags(), rendererSoftware_));
    }

    bool SurfaceBegin(int width, int height, PresentTarget* target) {
        SDL_Surface* surface = SDL_GetWindowSurface(window_);
        if (surface == nullptr || surface->format->format != SDL_PIXELFORMAT_RGB888)
            return false;
        const SDL_Rect fitted = FitPictureRect(surface->w, surface->h, width, height);
        if (surface != surface_ || surface->w != surfaceWidth_ || surface->h != surfaceHeight_ ||
            !SDL_RectEquals(&fitted, &fitted_)) {
            // The bars are drawn once for each new framebuffer or picture place.
            SDL_FillRect(surface, nullptr, 0);
            surface_ = surface;
            surfaceWidth_ = surface->w;
            surfaceHeight_ = surface->h;
            fitted_ = fitted;
            surfaceCleared_ = true;
        }
        auto* origin = static_cast<uint8_t*>(surface->pixels) +
                       static_cast<ptrdiff_t>(fitted.y) * surface->pitch + fitted.x * 4;
        *target = {reinterpret_cast<uint32_t*>(origin), surface->pitch, fitted.w, fitted.h};
        // The framebuffer is ours: what the last present wrote is still in it.
        target->keepsPrevious = !surfaceCleared_;
        begun_ = true;
        return true;
    }

    // The display server gets only the changed rectangles, except where it may have lost what
    // it showed (the window exposed, shown again or resized) or the bars are new.
    void SurfaceSend(const PresentChanges& changes) {
        const uint32_t exposures = events_.Exposures();
        if (surfaceCleared_ || exposures != exposuresSent_) {
            SDL_UpdateWindowSurface(window_);
            surfaceCleared_ = false;
            exposuresSent_ = exposures;
            return;
        }
        if (changes.everything) {
            SDL_UpdateWindowSurfaceRects(window_, &fitted_, 1);
            return;
        }
        rectangles_.clear();
        for (int i = 0; i < changes.count; ++i) {
            const PictureRectangle& changed = changes.rectangles[i];
            rectangles_.push_back(
                {fitted_.x + changed.x, fitted_.y + changed.y, changed.width, changed.height});
        }
        if (!rectangles_.empty()) {
            SDL_UpdateWindowSurfaceRects(window_, rectangles_.data(),
                                         static_cast<int>(rectangles_.size()));
        }
    }

    bool TextureBegin(int width, int height, PresentTarget* target) {
        if (!textures_->Begin(width, height, target))
            return false;
        fitted_ = textures_->Fitted();
        begun_ = true;
        return true;
    }

    // Waits for the next tick of a clock at the display's rate; a frame late by less than a
    // period keeps the ticks where they were, so the mean rate holds.
    void Pace() {
        const auto period = std::chrono::nanoseconds(1000000000LL / RefreshRate());
        const auto now = std::chrono::steady_clock::now();
        if (now < nextTick_) {
            std::this_thread::sleep_until(nextTick_);
        } else if (now - nextTick_ > period) {
            nextTick_ = now;
        }
        nextTick_ += period;
    }

    bool videoTried_ = false;
    bool videoReady_ = false;
    std::thread::id videoThread_;
    bool stopNoticed_ = false;
    std::chrono::steady_clock::time_point nextStopLook_;
    bool displayUsable_ = false;
    SDL_Window* window_ = nullptr;
    std::string title_;
    bool presentTried_ = false;
    Path path_ = Path::kNone;
    SDL_Renderer* renderer_ = nullptr;
    std::string rendererName_;
    bool rendererSoftware_ = false;
    // The copy that tries the renderer crashed or could not say.
    bool rendererTrialFailed_ = false;
    // Vertical sync as SDL reports it in effect, and as last asked for.
    bool vsync_ = false;
    bool vsyncAsked_ = false;
    std::unique_ptr<TexturePresenter> textures_;
    SDL_Surface* surface_ = nullptr;
    int surfaceWidth_ = 0;
    int surfaceHeight_ = 0;
    bool surfaceCleared_ = false;
    uint32_t exposuresSent_ = 0;
    std::vector<SDL_Rect> rectangles_;
    bool begun_ = false;
    SDL_Rect fitted_{};
    std::chrono::steady_clock::time_point nextTick_{};
    FrameStats* stats_ = StatsAsked() ? new FrameStats : nullptr;

    SdlEvents events_;

    std::mutex audioLock_;
    SDL_AudioDeviceID device_ = 0;
    AudioCallback callback_ = nullptr;
    void* user_ = nullptr;
    std::atomic<uint64_t> underruns_{0};
    bool audioFailureTold_ = false;

    static bool StatsAsked() {
        const char* value = std::getenv("SPRITE_STATS");
        if (value == nullptr || std::strcmp(value, "1") != 0)
            return false;
        std::atexit(&Desktop::PrintStats);
        return true;
    }
};

}  // namespace

Backend& DesktopBackend() {
    static Desktop* desktop = new Desktop;
    return *desktop;
}

}  // namespace host
