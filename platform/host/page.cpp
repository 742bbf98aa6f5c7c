// The host in a web page: SDL2's browser backend for the keyboard and the sound, and the page's
// canvas for the picture. Everything runs on the page's one thread, between the browser's own
// events: no call here may wait.
#include <SDL.h>
#include <emscripten.h>
#include <emscripten/html5.h>
#include <hwy/highway.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host/backend.h"
#include "platform/host/sdl_shared.h"

namespace host {

namespace {

// The canvas takes R, G, B, A bytes; a zero alpha would let the page show through.
// clang-format off
EM_JS(void, CanvasShow, (const uint32_t* pixels, int width, int height, int x, int y, int w,
                         int h), {
    var canvas = Module['canvas'];
    if (!canvas)
        return;
    if (!Module.spriteContext || Module.spriteContext.canvas !== canvas)
        Module.spriteContext = canvas.getContext('2d', {alpha: false});
    var bytes = new Uint8ClampedArray(HEAPU8.buffer, pixels, width * height * 4);
    Module.spriteContext.putImageData(new ImageData(bytes, width, height), 0, 0, x, y, w, h);
});

EM_JS(void, PageShowMessage, (const char* title, const char* text), {
    var show = Module['spriteShowMessage'];
    if (show)
        show(UTF8ToString(title), UTF8ToString(text));
    else
        err(UTF8ToString(title) + ': ' + UTF8ToString(text));
});
// clang-format on

// The canvas's size on the page in device pixels, which the picture is scaled to.
void CanvasPageSize(int* width, int* height) {
    double cssWidth = 0;
    double cssHeight = 0;
    emscripten_get_element_css_size("#canvas", &cssWidth, &cssHeight);
    const double ratio = emscripten_get_device_pixel_ratio();
    *width = std::max(1, static_cast<int>(std::lround(cssWidth * ratio)));
    *height = std::max(1, static_cast<int>(std::lround(cssHeight * ratio)));
}

// From the stand-in's X8R8G8B8 to the canvas's R, G, B, A bytes, opaque. Shifts rather than a
// byte shuffle: Highway's shuffle on WebAssembly goes through memory a byte at a time.
void ToCanvasBytes(uint32_t* pixels, int count) {
    namespace hn = hwy::HWY_NAMESPACE;
    const hn::ScalableTag<uint32_t> words;
    const auto keptMask = hn::Set(words, 0x0000FF00u);
    const auto lowMask = hn::Set(words, 0x000000FFu);
    const auto opaque = hn::Set(words, 0xFF000000u);
    const int lanes = static_cast<int>(hn::Lanes(words));
    int n = 0;
    for (; n + lanes <= count; n += lanes) {
        const auto value = hn::LoadU(words, pixels + n);
        const auto red = hn::And(hn::ShiftRight<16>(value), lowMask);
        const auto blue = hn::ShiftLeft<16>(hn::And(value, lowMask));
        const auto green = hn::And(value, keptMask);
        hn::StoreU(hn::Or(hn::Or(red, blue), hn::Or(green, opaque)), words, pixels + n);
    }
    for (; n < count; ++n) {
        const uint32_t value = pixels[n];
        pixels[n] =
            0xFF000000u | (value & 0x0000FF00u) | ((value >> 16) & 0xFFu) | ((value & 0xFFu) << 16);
    }
}

// What the page reads about the sound: frames the audio callback produced, and the loudness of
// its last block.
double audioFramesProduced = 0;
double audioLastLevel = 0;

class Web final : public Backend {
  public:
    bool DisplayAvailable() override {
        if (!videoTried_) {
            videoTried_ = true;
            videoReady_ = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
        }
        return videoReady_;
    }

    bool WindowCreate() override {
        if (window_ != nullptr)
            return true;
        if (!DisplayAvailable())
            return false;
        int width = 0;
        int height = 0;
        CanvasPageSize(&width, &height);
        window_ = SDL_CreateWindow(title_.c_str(), 0, 0, width, height, 0);
        // Asking the page for the canvas's size costs a layout; it changes only with the
        // window (full screen and zoom included).
        emscripten_set_resize_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, this, false, &Web::OnResize);
        return window_ != nullptr;
    }

    void WindowSetTitle(const char* title) override {
        title_ = title != nullptr ? title : "";
        if (window_ != nullptr)
            SDL_SetWindowTitle(window_, title_.c_str());
    }

    // The page itself asks for the full screen, on the click that starts the program.
    void WindowShow(bool visible) override {
        if (visible)
            WindowCreate();
    }

    bool WindowFocused() override { return window_ != nullptr && events_.Focused(); }

    void CursorShow(bool visible) override {
        if (videoReady_)
            SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
    }

    bool PresentOpen() override { return WindowCreate(); }

    bool PresentBegin(int width, int height, PresentTarget* target) override {
        if (width <= 0 || height <= 0 || target == nullptr || !PresentOpen())
            return false;
        int canvasWidth = canvasWidth_;
        int canvasHeight = canvasHeight_;
        if (!pageSizeKnown_) {
            CanvasPageSize(&canvasWidth, &canvasHeight);
            pageSizeKnown_ = true;
        }
        if (canvasWidth != canvasWidth_ || canvasHeight != canvasHeight_ || width != width_ ||
            height != height_) {
            // A new size of the page or the picture: new bars, drawn once.
            emscripten_set_canvas_element_size("#canvas", canvasWidth, canvasHeight);
            canvasWidth_ = canvasWidth;
            canvasHeight_ = canvasHeight;
            width_ = width;
            height_ = height;
            pixels_.assign(static_cast<size_t>(canvasWidth) * canvasHeight, 0xFF000000u);
            const SDL_Rect fitted = FitPicture(canvasWidth, canvasHeight, width, height);
            x_ = fitted.x;
            y_ = fitted.y;
            w_ = fitted.w;
            h_ = fitted.h;
            wholeCanvas_ = true;
        }
        *target = {pixels_.data() + static_cast<size_t>(y_) * canvasWidth_ + x_, canvasWidth_ * 4,
                   w_, h_};
        begun_ = true;
        return true;
    }

    // The browser paces the frames itself: one per animation frame.
    void PresentEnd(bool) override {
        if (!begun_)
            return;
        begun_ = false;
        for (int row = 0; row < h_; ++row)
            ToCanvasBytes(pixels_.data() + static_cast<size_t>(y_ + row) * canvasWidth_ + x_, w_);
        if (wholeCanvas_) {
            CanvasShow(pixels_.data(), canvasWidth_, canvasHeight_, 0, 0, canvasWidth_,
                       canvasHeight_);
            wholeCanvas_ = false;
        } else {
            CanvasShow(pixels_.data(), canvasWidth_, canvasHeight_, x_, y_, w_, h_);
        }
    }

    // A browser draws at its display's rate, which a page cannot ask; most run at 60 Hz.
    int RefreshRate() override { return 60; }

    void PumpEvents() override {
        if (videoReady_)
            events_.Pump();
    }

    void SetFocusHandler(FocusHandler handler) override { events_.SetFocusHandler(handler); }
    uint32_t FocusLossCount() override { return events_.FocusLosses(); }
    bool QuitRequested() override { return events_.QuitAsked(); }

    void KeyboardRead(uint8_t state[kKeyCount]) override {
        PumpEvents();
        events_.ReadKeyboard(videoReady_, state);
    }

    int MessageBox(const char* title, const char* text) override {
        PageShowMessage(title, text);
        return 1;
    }

    bool AudioOpen(int rate, AudioCallback callback, void* user) override {
        if (device_ != 0 || callback == nullptr || rate <= 0)
            return false;
        callback_ = callback;
        user_ = user;
        // The callback shares the page's thread with the frames, so it gets a frame's time and
        // more of slack: 2048 frames, 46 ms.
        device_ = OpenSdlAudio(rate, 2048, &Web::FillAudio, this);
        return device_ != 0;
    }

    void AudioClose() override {
        if (device_ == 0)
            return;
        CloseSdlAudio(device_);
        device_ = 0;
    }

    bool AudioIsOpen() override { return device_ != 0; }

    void AudioUnderrun() override { ++underruns_; }

  private:
    static EM_BOOL OnResize(int, const EmscriptenUiEvent*, void* self) {
        static_cast<Web*>(self)->pageSizeKnown_ = false;
        return EM_FALSE;
    }

    static void FillAudio(void* self, Uint8* stream, int bytes) {
        Web* web = static_cast<Web*>(self);
        std::memset(stream, 0, static_cast<size_t>(bytes));
        auto* samples = reinterpret_cast<int16_t*>(stream);
        const int frames = bytes / 4;
        web->callback_(web->user_, samples, frames);
        double sum = 0;
        for (int n = 0; n < frames * 2; ++n)
            sum += static_cast<double>(samples[n]) * samples[n];
        audioLastLevel = frames > 0 ? std::sqrt(sum / (frames * 2)) : 0.0;
        audioFramesProduced += frames;
    }

    bool videoTried_ = false;
    bool videoReady_ = false;
    SDL_Window* window_ = nullptr;
    std::string title_;

    bool pageSizeKnown_ = false;
    std::vector<uint32_t> pixels_;
    int canvasWidth_ = 0;
    int canvasHeight_ = 0;
    int width_ = 0;
    int height_ = 0;
    int x_ = 0;
    int y_ = 0;
    int w_ = 0;
    int h_ = 0;
    bool wholeCanvas_ = false;
    bool begun_ = false;

    SdlEvents events_;

    SDL_AudioDeviceID device_ = 0;
    AudioCallback callback_ = nullptr;
    void* user_ = nullptr;
    uint64_t underruns_ = 0;
};

}  // namespace

Backend& PageBackend() {
    static Web* web = new Web;
    return *web;
}

}  // namespace host

extern "C" {
EMSCRIPTEN_KEEPALIVE double sprite_web_audio_frames() {
    return host::audioFramesProduced;
}
EMSCRIPTEN_KEEPALIVE double sprite_web_audio_level() {
    return host::audioLastLevel;
}
}
