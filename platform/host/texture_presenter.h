// The desktop's presentation through a renderer: the picture goes into a streaming texture and
// the renderer draws it into the window, fitted with its aspect kept, in black bars.
#pragma once

#include <SDL.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/host/host.h"

namespace host {

// Whether the renderer scales the picture itself: one on a GPU that can draw into a texture
// does. One on the processor gets the picture already enlarged by the host.
bool RendererScalesPicture(Uint32 rendererFlags, bool drawsOnProcessor);

// Either way the picture is enlarged by the smallest whole number that reaches the size shown
// (nearest, so every pixel stays sharp) and the renderer's linear filter shrinks that a little
// to fit: the same picture in both. Where the renderer scales, the host uploads only the
// picture's changed rectangles at its own size, and the GPU makes the enlargement.
class TexturePresenter {
  public:
    TexturePresenter(SDL_Renderer* renderer, bool rendererScales);
    ~TexturePresenter();
    TexturePresenter(const TexturePresenter&) = delete;
    TexturePresenter& operator=(const TexturePresenter&) = delete;

    bool RendererScales() const { return rendererScales_; }
    // The target of a width x height picture, for an output of the renderer's current size.
    bool Begin(int width, int height, PresentTarget* target);
    // Uploads what changed and draws the whole output; the caller presents it.
    void End(const PresentChanges& changes);
    // Bytes handed to the renderer by the last End.
    size_t UploadedBytes() const { return uploadedBytes_; }
    // Where the picture is drawn in the output.
    const SDL_Rect& Fitted() const { return fitted_; }

  private:
    bool TexturesFit(int width, int height, int factor);
    void UploadChanged(const PresentChanges& changes);

    SDL_Renderer* renderer_;
    bool rendererScales_;
    SDL_Rect fitted_{};
    // The texture drawn into the output: the picture enlarged by factor_.
    SDL_Texture* shown_ = nullptr;
    int shownWidth_ = 0;
    int shownHeight_ = 0;
    // Where the renderer scales: the picture at its own size, and a copy of it in memory that
    // the target writes, kept between frames.
    SDL_Texture* picture_ = nullptr;
    std::vector<uint32_t> pixels_;
    int width_ = 0;
    int height_ = 0;
    int factor_ = 1;
    bool ready_ = false;
    bool kept_ = false;
    bool locked_ = false;
    size_t uploadedBytes_ = 0;
};

}  // namespace host
