// The renderer probe on Windows, which runs no copy of the program: the trial is made in the
// process, on a hidden window of its own, through OpenGL, the one renderer that names its
// rasteriser (Direct3D's, in software under Wine, says nothing of it). The choice of OpenGL stays
// for the renderer the desktop then makes; SDL_RENDER_DRIVER still overrides it.
#include "platform/host/renderer_probe.h"

namespace host {

bool ProbeRenderer(bool* software, std::string* name) {
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
    SDL_Window* window = SDL_CreateWindow("probe", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
    if (window == nullptr)
        return false;
    bool vsyncAsked = false;
    SDL_Renderer* renderer = CreateBestRenderer(window, &vsyncAsked);
    const bool described = renderer != nullptr;
    if (described) {
        *software = DescribeRenderer(renderer, name);
        SDL_DestroyRenderer(renderer);
    }
    SDL_DestroyWindow(window);
    return described;
}

}  // namespace host
