// The SDL2 backend: one desktop-fullscreen window that shows pictures through a renderer on a
// GPU, or, where the renderer would run on the processor, through the window's own framebuffer;
// the keyboard state with a latch for short presses, simple message boxes and the default
// audio device.
#include <SDL.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/backend.h"
#include "platform/host/sdl_shared.h"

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

// The first renderer SDL gives of: accelerated with vertical sync, accelerated, software.
SDL_Renderer* CreateBestRenderer(SDL_Window* window, bool* vsyncAsked) {
    const Uint32 tries[] = {SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC,
                            SDL_RENDERER_ACCELERATED, SDL_RENDERER_SOFTWARE};
    for (Uint32 flags : tries) {
        SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, flags);
        if (renderer != nullptr) {
            *vsyncAsked = (flags & SDL_RENDERER_PRESENTVSYNC) != 0;
            return renderer;
        }
    }
    return nullptr;
}

// Names the renderer, with the OpenGL renderer string where it has one; true when it draws on
// the processor (SDL's own, or OpenGL on one of Mesa's rasterisers).
bool DescribeRenderer(SDL_Renderer* renderer, std::string* name) {
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(renderer, &info);
    *name = info.name != nullptr ? info.name : "?";
    bool software = (info.flags & SDL_RENDERER_SOFTWARE) != 0 ||
                    (info.flags & SDL_RENDERER_ACCELERATED) == 0 || *name == "software";
    if (name->rfind("opengl", 0) == 0 && SDL_GL_GetCurrentContext() != nullptr) {
        using GetString = const unsigned char* (*)(unsigned int);
        auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
        constexpr unsigned int kRendererString = 0x1F01;
        const unsigned char* gl = getString != nullptr ? getString(kRendererString) : nullptr;
        if (gl != nullptr) {
            const std::string glName = reinterpret_cast<const char*>(gl);
            *name += " (" + glName + ")";
            for (const char* processor : {"llvmpipe", "softpipe", "swrast", "Software"}) {
                if (glName.find(processor) != std::string::npos)
                    software = true;
            }
        }
    }
    return software;
}

// ---- The renderer probe ---------------------------------------------------------------------
// An OpenGL renderer on the processor loads a compiler and keeps tens of megabytes for the
// process's life, so a short-lived copy of the program creates the renderer and reports on it.

constexpr char kProbeVariable[] = "SPRITE_RENDERER_PROBE";

// In the copy, before main: one line "<0 or 1 for software>\t<name>" on standard output.
[[maybe_unused]] const bool probeAnswered = [] {
    if (std::getenv(kProbeVariable) == nullptr)
        return false;
    if (SDL_Init(SDL_INIT_VIDEO) != 0)
        _exit(1);
    SDL_Window* window = SDL_CreateWindow("probe", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
    bool vsyncAsked = false;
    SDL_Renderer* renderer = window != nullptr ? CreateBestRenderer(window, &vsyncAsked) : nullptr;
    if (renderer == nullptr)
        _exit(1);
    std::string name;
    const bool software = DescribeRenderer(renderer, &name);
    std::printf("%d\t%s\n", software ? 1 : 0, name.c_str());
    std::fflush(stdout);
    _exit(0);
}();

// Runs the copy; false when it could not say.
bool ProbeRenderer(bool* software, std::string* name) {
    int channel[2];
    if (pipe2(channel, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, channel[1], STDOUT_FILENO);
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry)
        variables.emplace_back(*entry);
    variables.push_back(std::string(kProbeVariable) + "=1");
    std::vector<char*> environment;
    for (std::string& variable : variables)
        environment.push_back(variable.data());
    environment.push_back(nullptr);
    char program[] = "sprite-renderer-probe";
    char* arguments[] = {program, nullptr};
    pid_t child = 0;
    const int spawned =
        posix_spawn(&child, "/proc/self/exe", &actions, nullptr, arguments, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    close(channel[1]);
    std::string answer;
    if (spawned == 0) {
        // It takes a fraction of a second, many on a machine under heavy load; one that hangs
        // (a stuck display connection) is given up.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        char buffer[256];
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd wait{channel[0], POLLIN, 0};
            if (left.count() <= 0 || poll(&wait, 1, static_cast<int>(left.count())) <= 0)
                break;
            const ssize_t got = read(channel[0], buffer, sizeof buffer);
            if (got <= 0)
                break;
            answer.append(buffer, static_cast<size_t>(got));
        }
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
    }
    close(channel[0]);
    const size_t tab = answer.find('\t');
    if (tab != 1 || (answer[0] != '0' && answer[0] != '1'))
        return false;
    *software = answer[0] == '1';
    *name = answer.substr(
        2, answer.find('\n') == std::string::npos ? std::string::npos : answer.find('\n') - 2);
    return true;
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

    void PresentEnd(bool waitVerticalBlank) override {
        if (!begun_)
            return;
        begun_ = false;
        if (path_ == Path::kSurface) {
            if (waitVerticalBlank)
                Pace();
            if (surfaceCleared_) {
                SDL_UpdateWindowSurface(window_);
                surfaceCleared_ = false;
            } else {
                SDL_UpdateWindowSurfaceRects(window_, &fitted_, 1);
            }
        } else {
            SDL_UnlockTexture(texture_);
            if (waitVerticalBlank != vsyncAsked_) {
                SDL_RenderSetVSync(renderer_, waitVerticalBlank ? 1 : 0);
                vsyncAsked_ = waitVerticalBlank;
                vsync_ = RendererFlags() & SDL_RENDERER_PRESENTVSYNC;
            }
            if (waitVerticalBlank && !vsync_)
                Pace();
            SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
            SDL_RenderClear(renderer_);
            SDL_RenderCopy(renderer_, texture_, nullptr, &fitted_);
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
        if (videoReady_)
            PumpEvents();
        ReadSdlKeyboard(videoReady_, &latched_, state);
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
        callback_ = callback;
        user_ = user;
        // 512 frames (11.6 ms) per pull; the producer keeps several pulls queued behind it.
        device_ = OpenSdlAudio(rate, 512, &Sdl::FillAudio, this);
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

    // Frame times and processor time, kept only when SPRITE_STATS=1.
    class Stats {
      public:
        explicit Stats(Sdl* sdl) : sdl_(sdl) { intervals_.reserve(1 << 16); }

        void Presented() {
            const auto now = std::chrono::steady_clock::now();
            const double cpu = ProcessCpuSeconds();
            if (frames_ == 0) {
                firstCpu_ = cpu;
                first_ = now;
            } else {
                intervals_.push_back(
                    std::chrono::duration<double, std::milli>(now - last_).count());
            }
            last_ = now;
            lastCpu_ = cpu;
            ++frames_;
        }

        void Print() {
            if (frames_ == 0 || printed_)
                return;
            printed_ = true;
            std::vector<double> sorted = intervals_;
            std::sort(sorted.begin(), sorted.end());
            auto at = [&sorted](double share) {
                if (sorted.empty())
                    return 0.0;
                const size_t index =
                    static_cast<size_t>(share * static_cast<double>(sorted.size() - 1) + 0.5);
                return sorted[std::min(index, sorted.size() - 1)];
            };
            const double seconds = std::chrono::duration<double>(last_ - first_).count();
            const double spans = static_cast<double>(intervals_.size());
            std::fprintf(stderr,
                         "stats: frames %llu, %.1f frames/s, frame time median %.2f ms, "
                         "99th percentile %.2f ms, max %.2f ms, cpu %.2f ms/frame, "
                         "audio underruns %llu, presentation %s\n",
                         static_cast<unsigned long long>(frames_),
                         seconds > 0 ? spans / seconds : 0.0, at(0.5), at(0.99),
                         sorted.empty() ? 0.0 : sorted.back(),
                         spans > 0 ? (lastCpu_ - firstCpu_) * 1000.0 / spans : 0.0,
                         static_cast<unsigned long long>(sdl_->underruns_.load()),
                         sdl_->PathDescription().c_str());
        }

      private:
        static double ProcessCpuSeconds() {
            timespec time{};
            clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
            return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
        }

        Sdl* sdl_;
        uint64_t frames_ = 0;
        std::chrono::steady_clock::time_point first_;
        std::chrono::steady_clock::time_point last_;
        double firstCpu_ = 0;
        double lastCpu_ = 0;
        std::vector<double> intervals_;
        bool printed_ = false;
    };

    static void PrintStats() {
        Sdl& sdl = static_cast<Sdl&>(SdlBackend());
        if (sdl.stats_ != nullptr)
            sdl.stats_->Print();
    }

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

    std::string PathDescription() const {
        switch (path_) {
            case Path::kSurface:
                return "window surface (" + std::string(SDL_GetCurrentVideoDriver()) +
                       "), scaled by the host, paced by the host" +
                       (rendererName_.empty() ? "" : "; declined renderer " + rendererName_);
            case Path::kRenderer:
                return "renderer " + rendererName_ +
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
        bool probedSoftware = false;
        if (!surfaceAsked && !rendererAsked && ProbeRenderer(&probedSoftware, &rendererName_) &&
            probedSoftware) {
            rendererSoftware_ = true;
        } else if (!surfaceAsked) {
            CreateRenderer();
            if (renderer_ != nullptr && (rendererAsked || !rendererSoftware_)) {
                path_ = Path::kRenderer;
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
        // A framebuffer in another format: SDL's renderer converts it, at its cost.
        if (!surfaceAsked)
            CreateRenderer();
        path_ = renderer_ != nullptr ? Path::kRenderer : Path::kNone;
    }

    bool SurfaceBegin(int width, int height, PresentTarget* target) {
        SDL_Surface* surface = SDL_GetWindowSurface(window_);
        if (surface == nullptr || surface->format->format != SDL_PIXELFORMAT_RGB888)
            return false;
        const SDL_Rect fitted = FitPicture(surface->w, surface->h, width, height);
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
        begun_ = true;
        return true;
    }

    // The picture goes into a texture of a whole multiple of its size, the smallest that is at
    // least the size shown, so the renderer's linear filter only ever shrinks it a little.
    bool TextureBegin(int width, int height, PresentTarget* target) {
        int outputWidth = 0;
        int outputHeight = 0;
        if (SDL_GetRendererOutputSize(renderer_, &outputWidth, &outputHeight) != 0) {
            outputWidth = width;
            outputHeight = height;
        }
        fitted_ = FitPicture(outputWidth, outputHeight, width, height);
        int factor = std::max((fitted_.w + width - 1) / width, (fitted_.h + height - 1) / height);
        factor = std::clamp(factor, 1, 4);
        const int textureWidth = width * factor;
        const int textureHeight = height * factor;
        if (texture_ == nullptr || textureWidth != textureWidth_ ||
            textureHeight != textureHeight_) {
            if (texture_ != nullptr)
                SDL_DestroyTexture(texture_);
            texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888,
                                         SDL_TEXTUREACCESS_STREAMING, textureWidth, textureHeight);
            if (texture_ == nullptr)
                return false;
            textureWidth_ = textureWidth;
            textureHeight_ = textureHeight;
        }
        void* locked = nullptr;
        int pitch = 0;
        if (SDL_LockTexture(texture_, nullptr, &locked, &pitch) != 0)
            return false;
        *target = {static_cast<uint32_t*>(locked), pitch, textureWidth, textureHeight};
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

    Display* watchedDisplay_ = nullptr;
    bool videoTried_ = false;
    bool videoReady_ = false;
    bool displayUsable_ = false;
    SDL_Window* window_ = nullptr;
    std::string title_;
    bool presentTried_ = false;
    Path path_ = Path::kNone;
    SDL_Renderer* renderer_ = nullptr;
    std::string rendererName_;
    bool rendererSoftware_ = false;
    // Vertical sync as SDL reports it in effect, and as last asked for.
    bool vsync_ = false;
    bool vsyncAsked_ = false;
    SDL_Texture* texture_ = nullptr;
    int textureWidth_ = 0;
    int textureHeight_ = 0;
    SDL_Surface* surface_ = nullptr;
    int surfaceWidth_ = 0;
    int surfaceHeight_ = 0;
    bool surfaceCleared_ = false;
    bool begun_ = false;
    SDL_Rect fitted_{};
    std::chrono::steady_clock::time_point nextTick_{};
    Stats* stats_ = StatsAsked() ? new Stats(this) : nullptr;

    FocusHandler focusHandler_ = nullptr;
    std::atomic<uint32_t> focusLosses_{0};
    std::atomic<bool> quit_{false};
    std::array<uint8_t, kKeyCount> latched_{};

    std::mutex audioLock_;
    SDL_AudioDeviceID device_ = 0;
    AudioCallback callback_ = nullptr;
    void* user_ = nullptr;
    std::atomic<uint64_t> underruns_{0};

    static bool StatsAsked() {
        const char* value = std::getenv("SPRITE_STATS");
        if (value == nullptr || std::strcmp(value, "1") != 0)
            return false;
        std::atexit(&Sdl::PrintStats);
        return true;
    }
};

}  // namespace

Backend& SdlBackend() {
    static Sdl* sdl = new Sdl;
    return *sdl;
}

}  // namespace host
