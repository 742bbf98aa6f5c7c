// The presentation through a renderer: which renderers scale the picture themselves, and that
// their picture is the one the host's own enlargement gives, from only what changed.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "platform/ddraw/presentation.h"
#include "platform/host/texture_presenter.h"

namespace {

TEST(RendererScalesPicture, OnlyAGpuRendererThatDrawsIntoTexturesScales) {
    struct Case {
        const char* name;
        Uint32 flags;
        bool drawsOnProcessor;
        bool scales;
    };
    const Uint32 gpu = SDL_RENDERER_ACCELERATED | SDL_RENDERER_TARGETTEXTURE;
    const Case cases[] = {
        {"GPU", gpu, false, true},
        {"GPU with vertical sync", gpu | SDL_RENDERER_PRESENTVSYNC, false, true},
        {"GPU without target textures", SDL_RENDERER_ACCELERATED, false, false},
        {"OpenGL on llvmpipe (forced)", gpu, true, false},
        {"SDL's own", SDL_RENDERER_SOFTWARE | SDL_RENDERER_TARGETTEXTURE, true, false},
        {"SDL's own, not known to be", SDL_RENDERER_SOFTWARE | SDL_RENDERER_TARGETTEXTURE, false,
         false},
        {"no flags", 0, false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(host::RendererScalesPicture(c.flags, c.drawsOnProcessor), c.scales) << c.name;
}

// SDL's own renderer drawing into a surface stands in for the GPU: it draws into textures too.
class Output {
  public:
    Output(int width, int height)
        : surface_(SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_ARGB8888)),
          renderer_(surface_ != nullptr ? SDL_CreateSoftwareRenderer(surface_) : nullptr) {}
    ~Output() {
        if (renderer_ != nullptr)
            SDL_DestroyRenderer(renderer_);
        if (surface_ != nullptr)
            SDL_FreeSurface(surface_);
    }
    SDL_Renderer* renderer() const { return renderer_; }
    std::vector<uint32_t> Pixels() const {
        std::vector<uint32_t> pixels(static_cast<size_t>(surface_->w) * surface_->h);
        SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_ARGB8888, pixels.data(),
                             surface_->w * 4);
        return pixels;
    }

  private:
    SDL_Surface* surface_;
    SDL_Renderer* renderer_;
};

// One present as the DirectDraw stand-in makes it: the picture converted, scaled to the target's
// size where that differs, only what changed written where the target kept the rest.
struct Presenter {
    host::TexturePresenter textures;
    ddraw::GammaTables tables{};
    ddraw::ScaleScratch scratch;
    std::vector<uint32_t> shown;  // the picture of the previous present

    Presenter(SDL_Renderer* renderer, bool rendererScales) : textures(renderer, rendererScales) {
        DDGAMMARAMP ramp{};
        for (int i = 0; i < 256; ++i)
            ramp.red[i] = ramp.green[i] = ramp.blue[i] = static_cast<WORD>(i << 8);
        ddraw::GammaTablesBuild(ramp, &tables);
    }

    bool Present(const std::vector<uint32_t>& picture, bool* kept) {
        host::PresentTarget target;
        if (!textures.Begin(800, 600, &target))
            return false;
        *kept = target.keepsPrevious;
        ddraw::PresentationUpdate(
            reinterpret_cast<const uint8_t*>(picture.data()),
            shown.empty() ? nullptr : reinterpret_cast<const uint8_t*>(shown.data()), 3200, 800,
            600, 32, tables, target.pixels, target.pitchBytes, target.width, target.height,
            target.keepsPrevious, &scratch);
        host::PresentChanges changes;
        changes.everything = scratch.changedEverything;
        changes.rectangles = scratch.changed.data();
        changes.count = static_cast<int>(scratch.changed.size());
        textures.End(changes);
        shown = picture;
        return true;
    }
};

std::vector<uint32_t> RandomPicture() {
    std::mt19937 random(4711);
    std::vector<uint32_t> picture(800 * 600);
    for (uint32_t& pixel : picture)
        pixel = random() & 0x00FFFFFFu;
    return picture;
}

TEST(TexturePresenter, TheRendererScalingShowsTheHostsPictureFromTheChangedTilesOnly) {
    struct Case {
        int width;
        int height;
    };
    // A whole factor; the 1080p and 720p desktops (enlarged by 2, then shrunk a little); the
    // picture's own size and a smaller one (not enlarged, shrunk by the renderer).
    const Case cases[] = {{1600, 1200}, {1920, 1080}, {1280, 720}, {800, 600}, {640, 480}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        Output host(c.width, c.height);
        Output gpu(c.width, c.height);
        ASSERT_NE(host.renderer(), nullptr) << SDL_GetError();
        ASSERT_NE(gpu.renderer(), nullptr) << SDL_GetError();
        Presenter hostScales(host.renderer(), false);
        Presenter rendererScales(gpu.renderer(), true);
        ASSERT_TRUE(rendererScales.textures.RendererScales());

        std::vector<uint32_t> picture = RandomPicture();
        bool kept = true;
        ASSERT_TRUE(hostScales.Present(picture, &kept));
        EXPECT_FALSE(kept) << "a locked texture's pixels are not kept";
        ASSERT_TRUE(rendererScales.Present(picture, &kept));
        EXPECT_FALSE(kept) << "the first present has nothing to keep";
        const std::vector<uint32_t> first = host.Pixels();
        ASSERT_EQ(gpu.Pixels(), first);
        EXPECT_EQ(rendererScales.textures.UploadedBytes(), 800u * 600 * 4);
        const host::PictureRectangle fitted = host::FitPicture(c.width, c.height, 800, 600);
        const int factor = std::max((fitted.width + 799) / 800, (fitted.height + 599) / 600);
        EXPECT_EQ(hostScales.textures.UploadedBytes(),
                  static_cast<size_t>(800 * factor) * (600 * factor) * 4);

        // Two tiles, in tile rows 1 and 3: those 40x40 pixels go up again, no others.
        for (int y = 45; y < 50; ++y)
            picture[static_cast<size_t>(y) * 800 + 300] ^= 0x00FFFFFF;
        picture[static_cast<size_t>(159) * 800 + 799] ^= 0x00FF00FF;
        ASSERT_TRUE(hostScales.Present(picture, &kept));
        ASSERT_TRUE(rendererScales.Present(picture, &kept));
        EXPECT_TRUE(kept);
        EXPECT_EQ(rendererScales.textures.UploadedBytes(), 2u * 40 * 40 * 4);
        const std::vector<uint32_t> second = host.Pixels();
        EXPECT_NE(second, first);
        EXPECT_EQ(gpu.Pixels(), second);

        // The same picture again uploads nothing and still draws it.
        ASSERT_TRUE(rendererScales.Present(picture, &kept));
        EXPECT_EQ(rendererScales.textures.UploadedBytes(), 0u);
        EXPECT_EQ(gpu.Pixels(), second);

        if (factor == 2 && c.height == 1200) {
            // At a whole factor the picture is the host's own scaler's, pixel for pixel.
            std::vector<uint32_t> scaled(1600 * 1200);
            ddraw::ScaleScratch scratch;
            ddraw::PresentationScale(reinterpret_cast<const uint8_t*>(picture.data()), 3200, 800,
                                     600, 32, rendererScales.tables, scaled.data(), 1600 * 4, 1600,
                                     1200, &scratch);
            const std::vector<uint32_t> shown = gpu.Pixels();
            for (size_t i = 0; i < shown.size(); ++i)
                ASSERT_EQ(shown[i] & 0x00FFFFFFu, scaled[i]) << "pixel " << i;
        }
    }
}

}  // namespace
