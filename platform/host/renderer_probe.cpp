/*
 * Makes the best renderer SDL can give for a window and tells whether it draws on the processor,
 * joining SDL's own flags with the name that OpenGL reports.
 */
#include "platform/host/renderer_probe.h"

#include <string>

namespace host {

// When every try fails the result is null and vsyncAsked keeps its old value.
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

bool DescribeRenderer(SDL_Renderer* renderer, std::string* name) {
    // Zeroed first, so if SDL fills in nothing the name becomes "?" and the missing accelerated
    // flag counts as software.
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(renderer, &info);
    *name = info.name != nullptr ? info.name : "?";
    bool software = (info.flags & SDL_RENDERER_SOFTWARE) != 0 ||
                    (info.flags & SDL_RENDERER_ACCELERATED) == 0 || *name == "software";
    // The prefix also takes in names such as opengles2. glGetString answers only while a context
    // is current.
    if (name->rfind("opengl", 0) == 0 && SDL_GL_GetCurrentContext() != nullptr) {
        using GetString = const unsigned char* (*)(unsigned int);
        auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
        constexpr unsigned int kRendererString = 0x1F01;
        const unsigned char* gl = getString != nullptr ? getString(kRendererString) : nullptr;
        if (gl != nullptr) {
            const std::string glName = reinterpret_cast<const char*>(gl);
            *name += " (" + glName + ")";
            // SDL can flag an OpenGL renderer as accelerated although its driver rasterises on the
            // processor; a name containing llvmpipe turns the answer to true.
            for (const char* processor :
                 {"llvmpipe", "softpipe", "swrast", "Software", "GDI Generic"}) {
                if (glName.find(processor) != std::string::npos)
                    software = true;
            }
        }
    }
    return software;
}

}  // namespace host
