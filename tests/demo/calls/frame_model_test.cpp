// DemoMain's frame loop against a model written from the demo's formulas alone: its own random
// generator, its own falling sprites, and the calls each frame must make, compared call by call
// over 100,000 frames for several seeds.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <deque>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "demo/demo.h"
#include "demo/scene.h"
#include "random_model.h"
#include "runtime_recorder.h"

namespace {

// Checks the frame loop in lockstep with a model that shares only the seed with it. FrameModel
// queues the calls of one frame in expected, and the recorder's sink takes them off one by one as
// DemoMain makes them. The Escape query marks the end of a frame: there the float variables are
// compared and the model queues the next frame. The first difference is kept as text and ends the
// run. The model must make its random draws in the demo's order, or everything after them differs.
float Bits(uint32_t pattern) {
    return std::bit_cast<float>(pattern);
}

// Nearest integer, ties to the even one (the default rounding mode).
int64_t Nearest(float value) {
    return std::lrint(value);
}

struct ModelSprite {
    int64_t quad;
    int64_t x;
    float y;
    float speed;
    float angle;
    int64_t alpha;
    int64_t size;
    float drift;
};

class FrameModel {
  public:
    // Resetting the sprites in index order takes 23 * 6 = 138 draws before the first frame.
    explicit FrameModel(uint32_t seed) : random_(seed), sprites_(23) {
        for (ModelSprite& sprite : sprites_)
            Reset(sprite);
        Emit("GammaFade", {0, 0, 0, 1});
    }

    void Frame() {
        // The test comes before the addition, so the last step may pass 100. After that no volume
        // call is expected at all.
        if (volume_ < 100.0f) {
            // The step is given as a bit pattern to fix the exact single-precision value, because
            // errors add up over many frames.
            volume_ += Bits(0x3DA3D70A);
            Emit("MusicVolume", {0, Nearest(volume_)});
        }
        if (red_ < 255.0f)
            red_ += Bits(0x3DCCCCCD);
        if (green_ < 255.0f)
            green_ += Bits(0x3DB851EB);
        if (blue_ < 255.0f)
            blue_ += Bits(0x3DE147AE);
        // Expected in each frame, even once the three channels have stopped rising.
        Emit("GammaFade", {Nearest(red_), Nearest(green_), Nearest(blue_), 0});
        Emit("ScreenClear", {255, 255, 255});
        Emit("SpriteDraw", {1, 0, 0});
        // The angle is still 0 in the first frame, which gives x = -80 and y = 500. Over time x
        // stays within -180 to 20 and y within 200 to 500.
        swingX = Nearest(sinf(swing_) * 100.0f - 80.0f);
        swingY = Nearest(cosf(swing_ / 3.0f) * 150.0f + 350.0f);
        Emit("SpriteDraw", {2, swingX, swingY});
        swing_ += Bits(0x3C656041);
        Emit("QuadSceneBegin", {});
        // Sprites draw their quad at random and may share one, so size and angle are set again
        // right before each draw.
        for (const ModelSprite& s : sprites_) {
            Emit("QuadSpriteResize", {s.quad, s.size, s.size});
            Emit("QuadSpriteRotate", {s.quad, Nearest(s.angle), 0});
            Emit("QuadSpriteDraw", {s.quad, s.x, Nearest(s.y), s.alpha});
        }
        Emit("QuadSceneEnd", {});
        // Moving comes after drawing, so a frame shows the positions left by the one before.
        for (ModelSprite& s : sprites_) {
            // A sprite reset here still moves in the same frame, so it is first drawn one step
            // past its reset position.
            if (s.y > 600.0f)
                Reset(s);
            s.y = s.y + s.speed;
            // x is rounded back to a whole number each frame, so small drifts are lost: with 28 /
            // 70 = 0.4 the sprite never moves sideways, with 42 / 70 = 0.6 it moves one pixel a
            // frame.
            s.x = Nearest(static_cast<float>(s.x) + s.drift);
            s.angle = s.angle + s.speed / Bits(0x3F99999A);
        }
        Emit("ScreenFlip", {});
        Emit("KeyboardPoll", {});
        Emit("KeyboardIsDown", {1});
    }

    // The frame loop's five variables, bit for bit.
    bool StateEquals(const SceneVariables& state) const {
        // Comparing bits finds a difference too small to change a rounded call argument, and tells
        // 0 from -0.
        return std::bit_cast<uint32_t>(state.swingAngle) == std::bit_cast<uint32_t>(swing_) &&
               std::bit_cast<uint32_t>(state.fadeRed) == std::bit_cast<uint32_t>(red_) &&
               std::bit_cast<uint32_t>(state.fadeGreen) == std::bit_cast<uint32_t>(green_) &&
               std::bit_cast<uint32_t>(state.fadeBlue) == std::bit_cast<uint32_t>(blue_) &&
               std::bit_cast<uint32_t>(state.musicVolume) == std::bit_cast<uint32_t>(volume_);
    }

    // The front is the next call due. An empty queue means the model has no further frame to
    // check.
    std::deque<RuntimeCall> expected;
    int64_t swingX = 0;
    int64_t swingY = 0;

  private:
    // The order of the six draws is part of the model. Sprites start above the screen, with y from
    // -300 to -100 and x from -300 to 500 in steps of 4. Faster ones are larger: speed 1 gives
    // size 41, and the top speed of about 2.11 gives 60.
    void Reset(ModelSprite& s) {
        s.quad = random_.UpTo(22);
        s.x = random_.UpTo(200) * 4 - 300;
        s.y = static_cast<float>(random_.UpTo(200)) - 300.0f;
        s.speed = static_cast<float>(random_.UpTo(100)) / 90.0f + 1.0f;
        s.angle = 0.0f;
        s.drift = static_cast<float>(random_.UpTo(100)) / 70.0f;
        s.alpha = random_.UpTo(96) + 32;
        s.size = Nearest(s.speed * 17.0f + 24.0f);
    }
    void Emit(const char* name, std::array<int64_t, 4> numbers) {
        expected.push_back(RuntimeCall{name, numbers, {}});
    }

    ModelRandom random_;
    std::vector<ModelSprite> sprites_;
    float swing_ = 0.0f;
    float red_ = 0.0f;
    float green_ = 0.0f;
    float blue_ = 0.0f;
    float volume_ = 0.0f;
};

TEST(FrameModel, GeneratorMatchesTheKnownSequences) {
    struct Case {
        uint32_t seed;
        std::vector<int32_t> first;
    };
    const Case cases[] = {{0, {54, 78, 66, 37, 23, 62, 63, 42, 26, 46}},
                          {1, {72, 18, 60, 91, 0, 12, 50, 29, 42, 83}}};
    for (const Case& c : cases) {
        ModelRandom random(c.seed);
        std::vector<int32_t> drawn;
        // The bound is inclusive, so UpTo(99) covers 0 to 99.
        for (size_t i = 0; i < c.first.size(); ++i)
            drawn.push_back(random.UpTo(99));
        EXPECT_EQ(drawn, c.first) << "seed " << c.seed;
    }
}

struct Comparison {
    int64_t frames = 0;
    int64_t calls = 0;
    std::optional<std::string> mismatch;
};

// Runs DemoMain with the tick count as the seed until `frames` frames are done, comparing every
// call after the pictures are loaded with the model's.
Comparison RunAgainstModel(uint32_t tickCount, int64_t frames, int64_t watchFrame,
                           std::pair<int64_t, int64_t>* watched) {
    RecorderReset();
    FrameModel model(tickCount);
    Comparison result;
    bool loaded = false;
    Script.tickCount = tickCount;
    Script.sink = [&](RuntimeCall&& call) {
        if (!loaded) {
            // The filter call ends the loading and isn't compared itself; the scene's GammaFade is
            // the first call checked.
            loaded = call.name == "QuadSpriteFilter";
            return;
        }
        if (result.mismatch)
            return;
        if (model.expected.empty()) {
            // Past the last frame only the teardown follows.
            return;
        }
        if (call != model.expected.front()) {
            std::ostringstream text;
            text << "frame " << result.frames + 1 << ", call " << result.calls + 1 << ": got "
                 << call << ", expected " << model.expected.front();
            result.mismatch = text.str();
        }
        model.expected.pop_front();
        ++result.calls;
    };
    Script.keyDown = [&] {
        ++result.frames;
        // The model has already worked out this frame, so both sides hold the values after its
        // additions.
        if (!result.mismatch && !model.StateEquals(SceneState)) {
            result.mismatch = "frame " + std::to_string(result.frames) +
                              ": the frame variables differ from the model's";
        }
        // Must be read before model.Frame() below overwrites the swing position.
        if (result.frames == watchFrame)
            *watched = {model.swingX, model.swingY};
        if (result.mismatch || result.frames == frames)
            return true;
        model.Frame();
        return false;
    };
    // The constructor has queued the set-up call; the first frame must be queued as well before
    // DemoMain starts, since later ones are added only at frame ends.
    model.Frame();
    try {
        DemoMain(nullptr, nullptr, "", 1);
    } catch (const ProcessExit&) {
    }
    RecorderReset();
    return result;
}

TEST(FrameModel, EveryCallOfEveryFrameMatchesTheModel) {
    constexpr int64_t kFrames = 100000;
    // From here on the swing, in single precision, first differs from the double one.
    constexpr int64_t kSwingFrame = 96663;
    for (uint32_t seed : {7u, 0u, 0xFFFFFFFFu}) {
        std::pair<int64_t, int64_t> swing{};
        const Comparison result = RunAgainstModel(seed, kFrames, kSwingFrame, &swing);
        // The message is evaluated only on failure, so the empty optional isn't dereferenced when
        // the run matches.
        EXPECT_FALSE(result.mismatch.has_value()) << "seed " << seed << ": " << *result.mismatch;
        EXPECT_EQ(result.frames, kFrames) << "seed " << seed;
        // A frame makes at least 9 + 23 * 3 = 78 calls, so this shows that the calls really were
        // compared.
        EXPECT_GT(result.calls, kFrames * 75) << "seed " << seed;
        // The swing uses no random numbers, so the position is the same for each seed.
        EXPECT_EQ(swing, (std::pair<int64_t, int64_t>{-32, 402})) << "seed " << seed;
    }
}

}  // namespace
