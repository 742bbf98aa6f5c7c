// The host in a web page: SDL2's browser backend for the keyboard and the sound, and the page's
// canvas for the picture. Everything runs on the page's one thread, between the browser's own
// events: no call here may wait.
#include <SDL.h>
#include <emscripten.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host/backend.h"
#include "platform/host/page_probes.h"
#include "platform/host/sdl_shared.h"

namespace host {

namespace {

// The canvas takes R, G, B, A bytes; a zero alpha would let the page show through. The picture's
// ImageData stays over the program's memory until that memory grows or the picture moves.
// clang-format off
EM_JS(void, CanvasShow, (const uint32_t* pixels, int width, int height, int x, int y, int w,
                         int h), {
    var canvas = Module['canvas'];
    if (!canvas)
        return;
    var show = Module.spriteShow;
    if (!show || show.canvas !== canvas || show.buffer !== HEAPU8.buffer ||
        show.pixels !== pixels || show.width !== width || show.height !== height) {
        var bytes = new Uint8ClampedArray(HEAPU8.buffer, pixels, width * height * 4);
        show = Module.spriteShow = {
            canvas: canvas, buffer: HEAPU8.buffer, pixels: pixels, width: width, height: height,
            context: canvas.getContext('2d', {alpha: false}),
            image: new ImageData(bytes, width, height)
        };
    }
    show.context.putImageData(show.image, 0, 0, x, y, w, h);
});

// Places the canvas on the page, in device pixels; the page's black shows around it.
EM_JS(void, CanvasPlace, (int x, int y, int width, int height), {
    var canvas = Module['canvas'];
    if (!canvas)
        return;
    var ratio = window.devicePixelRatio || 1;
    var style = canvas.style;
    style.left = (x / ratio) + 'px';
    style.top = (y / ratio) + 'px';
    style.width = (width / ratio) + 'px';
    style.height = (height / ratio) + 'px';
});

// The page's size in device pixels.
EM_JS(void, PageSize, (int* width, int* height), {
    var ratio = window.devicePixelRatio || 1;
    var root = document.documentElement;
    HEAP32[width >> 2] = Math.max(1, Math.round((root.clientWidth || window.innerWidth) * ratio));
    HEAP32[height >> 2] = Math.max(1, Math.round((root.clientHeight || window.innerHeight) * ratio));
});

// Whether the browser should scale the picture to the page. A compositor on a GPU does it for
// nothing; one drawing in software (no WebGL, or WebGL by a software renderer) spends more on a
// scaled canvas than the program's own scaling and a canvas at the page's size together. The
// page's address may decide instead: ?scale=browser or ?scale=program.
EM_JS(int, BrowserScales, (), {
    var asked = new URLSearchParams(window.location.search).get('scale');
    if (asked === 'browser' || asked === 'program')
        return asked === 'browser' ? 1 : 0;
    var renderer;
    try {
        var gl = document.createElement('canvas').getContext('webgl');
        if (!gl)
            return 0;
        var info = gl.getExtension('WEBGL_debug_renderer_info');
        renderer = String(gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER));
        var lose = gl.getExtension('WEBGL_lose_context');
        if (lose)
            lose.loseContext();
    } catch (e) {
        return 0;
    }
    return /swiftshader|llvmpipe|softpipe|software|basic render/i.test(renderer) ? 0 : 1;
});

EM_JS(void, PageShowMessage, (const char* title, const char* text), {
    var show = Module['spriteShowMessage'];
    if (show)
        show(UTF8ToString(title), UTF8ToString(text));
    else
        err(UTF8ToString(title) + ': ' + UTF8ToString(text));
});
// clang-format on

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
        PageSize(&width, &height);
        window_ = SDL_CreateWindow(title_.c_str(), 0, 0, width, height, 0);
        // Asking the page for its size costs a layout; it changes only with the window (full
        // screen and zoom included).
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
        if (width != width_ || height != height_ || !pagePlaced_) {
            if (browserScales_ < 0)
                browserScales_ = BrowserScales();
            int pageWidth = 0;
            int pageHeight = 0;
            PageSize(&pageWidth, &pageHeight);
            const PictureRectangle fitted = FitPicture(pageWidth, pageHeight, width, height);
            // Either the canvas is the picture, placed and scaled by the browser, or it is the
            // page, with the picture scaled into it here and bars drawn once.
            const PictureRectangle canvas =
                browserScales_ != 0 ? fitted : PictureRectangle{0, 0, pageWidth, pageHeight};
            place_ = browserScales_ != 0 ? PictureRectangle{0, 0, width, height} : fitted;
            canvasWidth_ = browserScales_ != 0 ? width : pageWidth;
            canvasHeight_ = browserScales_ != 0 ? height : pageHeight;
            emscripten_set_canvas_element_size("#canvas", canvasWidth_, canvasHeight_);
            CanvasPlace(canvas.x, canvas.y, canvas.width, canvas.height);
            pixels_.assign(static_cast<size_t>(canvasWidth_) * canvasHeight_, 0xFF000000u);
            width_ = width;
            height_ = height;
            pagePlaced_ = true;
            wholeCanvas_ = true;
        }
        // The canvas takes R, G, B, A bytes: the gamma conversion writes them so.
        *target = {pixels_.data() + static_cast<size_t>(place_.y) * canvasWidth_ + place_.x,
                   canvasWidth_ * 4, place_.width, place_.height, PresentOrder::kRgba};
        // The picture's memory outlives the frame; only a new placement starts it afresh.
        target->keepsPrevious = !wholeCanvas_;
        begun_ = true;
        return true;
    }

    // The browser paces the frames itself: one per animation frame.
    // The canvas keeps what it was given: only the changed rectangles go to it again.
    void PresentEnd(bool, const PresentChanges& changes) override {
        if (!begun_)
            return;
        begun_ = false;
        if (wholeCanvas_) {
            CanvasShow(pixels_.data(), canvasWidth_, canvasHeight_, 0, 0, canvasWidth_,
                       canvasHeight_);
            wholeCanvas_ = false;
        } else if (changes.everything) {
            CanvasShow(pixels_.data(), canvasWidth_, canvasHeight_, place_.x, place_.y,
                       place_.width, place_.height);
        } else {
            for (int i = 0; i < changes.count; ++i) {
                const PictureRectangle& changed = changes.rectangles[i];
                CanvasShow(pixels_.data(), canvasWidth_, canvasHeight_, place_.x + changed.x,
                           place_.y + changed.y, changed.width, changed.height);
            }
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
        static_cast<Web*>(self)->FollowPage();
        return EM_FALSE;
    }

    // The next present places the picture anew; till then the canvas as it is follows the page:
    // while the window has no focus the program draws nothing, and a window may be resized then.
    void FollowPage() {
        pagePlaced_ = false;
        if (width_ <= 0 || height_ <= 0)
            return;
        int pageWidth = 0;
        int pageHeight = 0;
        PageSize(&pageWidth, &pageHeight);
        const PictureRectangle shown =
            ScaleAroundPicture(place_, canvasWidth_, canvasHeight_,
                               FitPicture(pageWidth, pageHeight, width_, height_));
        CanvasPlace(shown.x, shown.y, shown.width, shown.height);
    }

    static void FillAudio(void* self, Uint8* stream, int bytes) {
        Web* web = static_cast<Web*>(self);
        std::memset(stream, 0, static_cast<size_t>(bytes));
        auto* samples = reinterpret_cast<int16_t*>(stream);
        const int frames = bytes / 4;
        web->callback_(web->user_, samples, frames);
        if (page_probes::soundMixed != nullptr)
            page_probes::soundMixed(samples, frames);
    }

    bool videoTried_ = false;
    bool videoReady_ = false;
    SDL_Window* window_ = nullptr;
    std::string title_;

    int browserScales_ = -1;
    bool pagePlaced_ = false;
    std::vector<uint32_t> pixels_;
    int canvasWidth_ = 0;
    int canvasHeight_ = 0;
    int width_ = 0;
    int height_ = 0;
    PictureRectangle place_{0, 0, 0, 0};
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
