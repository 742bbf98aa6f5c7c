// What the page asks the program before it hands a visitor's files over, and while it runs.
#include <SDL.h>
#include <emscripten.h>
#include <libopenmpt/libopenmpt.h>
#include <png.h>

#include <cstddef>
#include <vector>

#include "display/sprite.h"
#include "platform/midas/midas.h"

// The largest files the loaders read, the module's and a picture's. The page copies a visitor's
// file into the program's files only up to its limit; a larger one gets its size alone, which
// the loader refuses as the desktop's does, without the browser reading it first.
extern "C" EMSCRIPTEN_KEEPALIVE double sprite_web_largest_module() {
    return static_cast<double>(kMidasLargestModuleBytes);
}
extern "C" EMSCRIPTEN_KEEPALIVE double sprite_web_largest_picture_file() {
    return static_cast<double>(kSpriteLargestFile);
}

namespace {
std::vector<unsigned char> head;
}

// A file's first bytes, enough to tell a module or a picture from other files: the page fills
// the buffer returned, then asks sprite_web_is_module or sprite_web_is_picture.
extern "C" EMSCRIPTEN_KEEPALIVE unsigned char* sprite_web_head(int size) {
    head.assign(size > 0 ? static_cast<size_t>(size) : 1, 0);
    return head.data();
}
extern "C" EMSCRIPTEN_KEEPALIVE size_t sprite_web_module_head_size() {
    return openmpt_probe_file_header_get_recommended_size();
}
extern "C" EMSCRIPTEN_KEEPALIVE int sprite_web_is_module(int size, double fileSize) {
    if (size <= 0 || static_cast<size_t>(size) > head.size())
        return 0;
    const int result = openmpt_probe_file_header(
        OPENMPT_PROBE_FILE_HEADER_FLAGS_DEFAULT, head.data(), static_cast<size_t>(size),
        static_cast<uint64_t>(fileSize), openmpt_log_func_silent, nullptr,
        openmpt_error_func_ignore, nullptr, nullptr, nullptr);
    return result == OPENMPT_PROBE_FILE_HEADER_RESULT_SUCCESS ? 1 : 0;
}

// Whether the head starts a file of a kind the picture loader reads: a BMP, a PNG or a JPEG, by
// the signatures that the loader and its decoders look for first. The loader refuses any other
// file as no picture, whatever follows, so the page hands such a file's head over alone.
extern "C" EMSCRIPTEN_KEEPALIVE int sprite_web_is_picture(int size) {
    if (size < 8 || static_cast<size_t>(size) > head.size())
        return 1;
    const unsigned char* bytes = head.data();
    return (bytes[0] == 'B' && bytes[1] == 'M') || png_sig_cmp(bytes, 0, 8) == 0 ||
                   (bytes[0] == 0xFF && bytes[1] == 0xD8)
               ? 1
               : 0;
}

// The page's own stop button: the program ends as on Escape, through its teardown.
extern "C" EMSCRIPTEN_KEEPALIVE void sprite_web_stop() {
    SDL_Event event{};
    event.type = SDL_QUIT;
    SDL_PushEvent(&event);
}
