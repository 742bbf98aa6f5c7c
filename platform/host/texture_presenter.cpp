/*
 * Brings a picture to the window through one or two textures. Begin sizes them and hands out
 * memory to draw into, and End uploads or unlocks that memory and copies the result into the
 * fitted rectangle, without presenting it. When the renderer scales, the picture is kept in
 * pixels_ at its own size and enlarged by the renderer; otherwise the caller writes the enlarged
 * picture straight into a locked texture.
 */
#include "platform/host/texture_presenter.h"

#include <algorithm>

#include "platform/host/sdl_shared.h"

namespace host {

// Render targets are required because End draws the enlargement into a texture.
bool RendererScalesPicture(Uint32 rendererFlags, bool drawsOnProcessor) {
    // A renderer on the processor would spend as much on the enlargement as the host does.
    return !drawsOnProcessor && (rendererFlags & SDL_RENDERER_ACCELERATED) != 0 &&
           (rendererFlags & SDL_RENDERER_SOFTWARE) == 0 &&
           (rendererFlags & SDL_RENDERER_TARGETTEXTURE) != 0;
}

TexturePresenter::TexturePresenter(SDL_Renderer* renderer, bool rendererScales)
    : renderer_(renderer), rendererScales_(rendererScales) {}

// The renderer must still exist here, as destroying it first would already have freed its
// textures.
TexturePresenter::~TexturePresenter() {
    if (shown_ != nullptr)
        SDL_DestroyTexture(shown_);
    if (picture_ != nullptr)
        SDL_DestroyTexture(picture_);
}

namespace {

SDL_Texture* TextureMake(SDL_Renderer* renderer, int access, int width, int height,
                         SDL_ScaleMode mode) {
    SDL_Texture* texture =
        SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, access, width, height);
    if (texture != nullptr)
        SDL_SetTextureScaleMode(texture, mode);
    return texture;
}

void TextureDrop(SDL_Texture** texture) {
    if (*texture != nullptr)
        SDL_DestroyTexture(*texture);
    *texture = nullptr;
}

}  // namespace

// Rebuilds the textures only when the size or factor changes. After a failure ready_ stays false,
// so the next call tries again even with the same size.
bool TexturePresenter::TexturesFit(int width, int height, int factor) {
    if (ready_ && width == width_ && height == height_ && factor == factor_)
        return true;
    TextureDrop(&picture_);
    TextureDrop(&shown_);
    ready_ = false;
    // A new texture holds no earlier picture, so the next upload must cover all of it.
    kept_ = false;
    width_ = width;
    height_ = height;
    factor_ = factor;
    shownWidth_ = width * factor;
    shownHeight_ = height * factor;
    if (rendererScales_) {
        // Nearest into the enlargement; at factor 1 the picture itself is drawn, shrinking.
        picture_ = TextureMake(renderer_, SDL_TEXTUREACCESS_STREAMING, width, height,
                               factor > 1 ? SDL_ScaleModeNearest : SDL_ScaleModeLinear);
        if (picture_ == nullptr)
            return false;
        pixels_.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
        // At factor 1 no enlargement is needed: shown_ stays null and End draws picture_ instead.
        if (factor == 1) {
            ready_ = true;
            return true;
        }
    }
    shown_ = TextureMake(renderer_,
                         rendererScales_ ? SDL_TEXTUREACCESS_TARGET : SDL_TEXTUREACCESS_STREAMING,
                         shownWidth_, shownHeight_, SDL_ScaleModeLinear);
    ready_ = shown_ != nullptr;
    return ready_;
}

// Width and height must be above zero, since both are divisors below. End belongs only after a
// Begin that returned true.
bool TexturePresenter::Begin(int width, int height, PresentTarget* target) {
    int outputWidth = 0;
    int outputHeight = 0;
    if (SDL_GetRendererOutputSize(renderer_, &outputWidth, &outputHeight) != 0) {
        outputWidth = width;
        outputHeight = height;
    }
    // For a 320x240 picture fitted to 700x525, the rounded-up divisions give 1019 / 320 = 3 and
    // 764 / 240 = 3, so the enlargement is 960x720. The factor is held between 1 and 4.
    fitted_ = FitPictureRect(outputWidth, outputHeight, width, height);
    // The smallest whole multiple of the picture that is at least the size shown, so the
    // linear filter only ever shrinks it a little.
    const int factor = std::clamp(
        std::max((fitted_.w + width - 1) / width, (fitted_.h + height - 1) / height), 1, 4);
    if (!TexturesFit(width, height, factor))
        return false;
    if (rendererScales_) {
        *target = {pixels_.data(), width * 4, width, height};
        // pixels_ outlives the frame, so once a full upload has been made the caller may redraw
        // just what changed.
        target->keepsPrevious = kept_;
        return true;
    }
    // A locked texture does not promise its former pixels, so the caller has to write all of it,
    // stepping rows by pitch, which may exceed the row's width.
    void* locked = nullptr;
    int pitch = 0;
    if (SDL_LockTexture(shown_, nullptr, &locked, &pitch) != 0)
        return false;
    locked_ = true;
    *target = {static_cast<uint32_t*>(locked), pitch, shownWidth_, shownHeight_};
    return true;
}

void TexturePresenter::UploadChanged(const PresentChanges& changes) {
    uploadedBytes_ = 0;
    auto upload = [&](const SDL_Rect& area) {
        // In a picture 320 wide, an area at (8, 2) of 16x4 starts at pixel 2 * 320 + 8 = 648 and
        // counts 16 * 4 * 4 = 256 bytes. The pitch stays that of the whole picture.
        const size_t first = static_cast<size_t>(area.y) * width_ + area.x;
        SDL_UpdateTexture(picture_, &area, pixels_.data() + first, width_ * 4);
        uploadedBytes_ += static_cast<size_t>(area.w) * static_cast<size_t>(area.h) * 4;
    };
    if (changes.everything || !kept_) {
        upload({0, 0, width_, height_});
    } else {
        // Clipping keeps the upload from reading outside pixels_; a rectangle wholly outside the
        // picture is skipped.
        const SDL_Rect whole{0, 0, width_, height_};
        for (int i = 0; i < changes.count; ++i) {
            const PictureRectangle& changed = changes.rectangles[i];
            const SDL_Rect area{changed.x, changed.y, changed.width, changed.height};
            SDL_Rect inside;
            if (SDL_IntersectRect(&area, &whole, &inside))
                upload(inside);
        }
    }
    kept_ = true;
}

void TexturePresenter::End(const PresentChanges& changes) {
    SDL_Texture* drawn = shown_;
    if (rendererScales_) {
        UploadChanged(changes);
        if (factor_ > 1) {
            // The enlargement is made anew each frame: a target's pixels may be lost with the
            // device, and the GPU makes it at no cost to the processor.
            SDL_SetRenderTarget(renderer_, shown_);
            SDL_RenderCopy(renderer_, picture_, nullptr, nullptr);
            // Back to the window, or the clear and copy below would land in the enlargement.
            SDL_SetRenderTarget(renderer_, nullptr);
        } else {
            drawn = picture_;
        }
    } else if (locked_) {
        // Unlocking hands the written pixels to SDL, so it has to come before the texture is
        // drawn.
        SDL_UnlockTexture(shown_);
        locked_ = false;
        uploadedBytes_ = static_cast<size_t>(shownWidth_) * static_cast<size_t>(shownHeight_) * 4;
    }
    // The clear blackens the borders that the fitted rectangle leaves uncovered.
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, drawn, nullptr, &fitted_);
}

}  // namespace host
