// The frame loop over recording fakes: what it sends, frame by frame.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <vector>

#include "demo/scene.h"
#include "runtime/memory.h"
#include "runtime/random.h"
#include "runtime_recorder.h"

namespace {

// Tests of the scene's start values, its frame loop and its falling sprites, checked through the
// calls they send and the state they leave. The fixture makes the heaps, seeds the generator with
// 0 and routes every recorded call through a sink that sorts the drawing, volume and fade calls
// into one global Recording. Tests then run SceneFrame or FallingSpritesUpdate and compare the
// recorded arguments with exact pixels, steps and ranges. The order within SetUp matters, since
// RecorderReset also removes the sink.
struct Call {
    std::array<int32_t, 4> arguments;
};

// Each vector keeps its calls in the order they were made, but the order between different
// operations is lost. Flips and polls are only counted.
struct Recording {
    std::vector<int32_t> volumes;
    std::vector<Call> fades;
    std::vector<Call> spriteDraws;
    std::vector<Call> quadDraws;
    std::vector<Call> rotations;
    std::vector<Call> resizes;
    int flips = 0;
    int polls = 0;
    bool escape = false;
};
Recording recording;

// Sorts the recorded calls by operation.
void RecordScene() {
    // Takes the place of the recorder's own list; a call whose name is not matched below is
    // dropped.
    Script.sink = [](RuntimeCall&& call) {
        const auto& n = call.numbers;
        auto four = [&n] {
            return Call{{static_cast<int32_t>(n[0]), static_cast<int32_t>(n[1]),
                         static_cast<int32_t>(n[2]), static_cast<int32_t>(n[3])}};
        };
        if (call.name == "MusicVolume")
            recording.volumes.push_back(static_cast<int32_t>(n[1]));
        else if (call.name == "GammaFade")
            recording.fades.push_back(four());
        else if (call.name == "SpriteDraw")
            recording.spriteDraws.push_back(four());
        else if (call.name == "QuadSpriteResize")
            recording.resizes.push_back(four());
        else if (call.name == "QuadSpriteRotate")
            recording.rotations.push_back(four());
        else if (call.name == "QuadSpriteDraw")
            recording.quadDraws.push_back(four());
        else if (call.name == "ScreenFlip")
            ++recording.flips;
        else if (call.name == "KeyboardPoll")
            ++recording.polls;
    };
    // Reads the flag each time a key is queried, so a test can press Escape between two frames.
    Script.keyDown = [] { return recording.escape; };
}

class SceneTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(ProgramHeapCreate(), nullptr);
        ASSERT_NE(ObjectHeapCreate(), nullptr);
        recording = Recording{};
        // Has to come before RecordScene, because it replaces the whole script, and before
        // SceneSetUp, because it empties the falling sprites.
        RecorderReset();
        // A fixed seed makes the sprites drawn by SceneSetUp the same in every run.
        RandomGeneratorSeed(0);
        RecordScene();
        // Runs with the sink already in place, so the fade it sends becomes the first entry of
        // recording.fades.
        SceneSetUp();
    }
    void TearDown() override {
        // Removes the sink and lets go of the sprite list before the heaps that hold it are
        // destroyed.
        RecorderReset();
        ObjectHeapDestroy();
        ProgramHeapDestroy();
    }
    std::vector<FallingSprite*> Sprites() {
        std::vector<FallingSprite*> all;
        // The walk uses a position kept in the list itself, so it must be rewound first. The
        // returned pointers lead to the live sprites, and tests change them in place.
        ElementListReset(&FallingSprites);
        while (ListElement* element = ElementListNext(&FallingSprites)) {
            all.push_back(ElementData<FallingSprite>(element));
        }
        return all;
    }
};

TEST_F(SceneTest, VolumeRisesByStepsAndStopsAtOneHundred) {
    for (int frame = 0; frame < 1300; ++frame) {
        SceneFrame();
    }
    const auto& v = recording.volumes;
    ASSERT_GE(v.size(), 7u);
    for (int frame = 0; frame < 6; ++frame) {
        EXPECT_EQ(v[frame], 0) << "frame " << frame + 1;
    }
    EXPECT_EQ(v[6], 1);
    EXPECT_EQ(v.back(), 100);
    EXPECT_LT(v.size(), 1300u) << "no volume call follows the one that reached 100";
    // The stored volume is not cut off at 100: the last step may carry it past, but by less than
    // 0.08.
    EXPECT_GE(SceneState.musicVolume, 100.0f);
    EXPECT_LT(SceneState.musicVolume, 100.08f);
    for (size_t i = 1; i < v.size(); ++i) {
        EXPECT_LE(v[i - 1], v[i]);
    }
}

TEST_F(SceneTest, GammaFadesInEachChannelAtItsOwnPace) {
    // This fade comes from SceneSetUp and is the only one with the save argument set. It takes
    // index 0, so f[n] below belongs to frame n.
    ASSERT_EQ(recording.fades.size(), 1u);
    EXPECT_EQ(recording.fades[0].arguments, (std::array<int32_t, 4>{0, 0, 0, 1}));
    for (int frame = 0; frame < 3000; ++frame) {
        SceneFrame();
    }
    const auto& f = recording.fades;
    ASSERT_EQ(f.size(), 3001u) << "one fade per frame, also after the end";
    for (int frame = 1; frame <= 4; ++frame) {
        EXPECT_EQ(f[frame].arguments, (std::array<int32_t, 4>{0, 0, 0, 0})) << frame;
    }
    // Blue reaches 1 a frame before red and green, which shows that each channel has a step of its
    // own.
    EXPECT_EQ(f[5].arguments, (std::array<int32_t, 4>{0, 0, 1, 0}));
    EXPECT_EQ(f[6].arguments, (std::array<int32_t, 4>{1, 1, 1, 0}));
    auto firstAt255 = [&](int channel) {
        for (size_t i = 1; i < f.size(); ++i) {
            if (f[i].arguments[channel] == 255)
                return i;
        }
        // The size stands for "never reached". With blue < red < green checked below, green <
        // f.size() proves that all three channels got to 255.
        return f.size();
    };
    const size_t red = firstAt255(0), green = firstAt255(1), blue = firstAt255(2);
    EXPECT_LT(blue, red);
    EXPECT_LT(red, green);
    EXPECT_LT(green, f.size());
    EXPECT_EQ(f.back().arguments, (std::array<int32_t, 4>{255, 255, 255, 0}));
}

TEST_F(SceneTest, EachFrameDrawsBothPicturesAndEveryQuadThenFlipsAndPolls) {
    SceneFrame();
    ASSERT_EQ(recording.spriteDraws.size(), 2u);
    EXPECT_EQ(recording.spriteDraws[0].arguments, (std::array<int32_t, 4>{1, 0, 0, 0}));
    // The second picture starts at the place that a swing angle of 0 gives.
    EXPECT_EQ(recording.spriteDraws[1].arguments, (std::array<int32_t, 4>{2, -80, 500, 0}));
    EXPECT_EQ(recording.quadDraws.size(), 23u);
    EXPECT_EQ(recording.resizes.size(), 23u);
    for (const Call& rotation : recording.rotations) {
        EXPECT_EQ(rotation.arguments[1], 0) << "angles start at 0";
        EXPECT_EQ(rotation.arguments[2], 0) << "turns are absolute";
    }
    EXPECT_EQ(recording.flips, 1);
    EXPECT_EQ(recording.polls, 1);
}

TEST_F(SceneTest, EscapeAfterTheFlipEndsTheLoop) {
    EXPECT_FALSE(SceneFrame());
    // The key goes down between two frames, yet the second frame still flips before SceneFrame
    // reports the end.
    recording.escape = true;
    EXPECT_TRUE(SceneFrame());
    EXPECT_EQ(recording.flips, 2) << "the frame in progress is finished first";
}

TEST_F(SceneTest, ResetDrawsValuesInTheirRanges) {
    bool sawSlowest = false, sawFastest = false;
    // One element is reset again and again, so 5000 draws are checked without building new
    // sprites.
    ListElement* element = FallingSprites.header->first;
    for (int i = 0; i < 5000; ++i) {
        FallingSpriteReset(element);
        const FallingSprite* s = ElementData<FallingSprite>(element);
        ASSERT_GE(s->quad, 0);
        ASSERT_LE(s->quad, 22);
        // Positions lie 4 pixels apart: from -300 to 500 that makes 201 possible values, such as
        // -300, -296 and 500.
        ASSERT_EQ((s->x + 300) % 4, 0);
        ASSERT_GE(s->x, -300);
        ASSERT_LE(s->x, 500);
        ASSERT_GE(s->y, -300.0f);
        ASSERT_LE(s->y, -100.0f);
        ASSERT_GE(s->alpha, 32);
        ASSERT_LE(s->alpha, 128);
        ASSERT_GE(s->drift, 0.0f);
        ASSERT_LE(s->drift, 100.0f / 70.0f + 1e-6f);
        ASSERT_EQ(s->angle, 0.0f);
        ASSERT_GE(s->size, 41);
        ASSERT_LE(s->size, 60);
        // Size follows speed: the slowest sprite, at 1.0, is the smallest at 41, and the fastest,
        // at about 2.11, is the largest at 60.
        if (s->speed == 1.0f) {
            sawSlowest = true;
            EXPECT_EQ(s->size, 41);
        }
        if (s->speed == 1.0f + 100.0f / 90.0f) {
            sawFastest = true;
            EXPECT_EQ(s->size, 60);
        }
    }
    EXPECT_TRUE(sawSlowest);
    EXPECT_TRUE(sawFastest);
}

TEST_F(SceneTest, SpritesAreRecycledOnlyAboveTheBottom) {
    std::vector<FallingSprite*> sprites = Sprites();
    ASSERT_EQ(sprites.size(), 23u);
    sprites[0]->y = 600.0f;
    sprites[0]->speed = 1.5f;
    // Just past the limit, so this sprite gets a new y between -300 and -100 and then moves by its
    // new speed, ending between -299 and about -97.89.
    sprites[1]->y = 600.25f;
    FallingSpritesUpdate();
    EXPECT_EQ(sprites[0]->y, 601.5f) << "at exactly 600 it moves once more";
    EXPECT_LE(sprites[1]->y, -100.0f + 1.0f + 100.0f / 90.0f) << "recycled, then moved";
    EXPECT_GE(sprites[1]->y, -300.0f + 1.0f);
}

TEST_F(SceneTest, DriftMovesOnePixelOrNone) {
    struct Case {
        float drift;
        int moved;
    };
    // 35/70 is exactly 0.5 and moves nothing, while 36/70, about 0.514, moves a whole pixel each
    // frame, so 10 in ten frames. 100/70, about 1.43, still moves only one.
    const Case cases[] = {{0.0f, 0}, {35.0f / 70.0f, 0}, {36.0f / 70.0f, 10}, {100.0f / 70.0f, 10}};
    for (const Case& c : cases) {
        FallingSprite* sprite = Sprites()[3];
        sprite->x = 100;
        // Far above the bottom, so ten frames cannot recycle the sprite and give it a new x and
        // drift.
        sprite->y = -1000.0f;
        sprite->drift = c.drift;
        for (int frame = 0; frame < 10; ++frame) {
            FallingSpritesUpdate();
        }
        EXPECT_EQ(sprite->x, 100 + c.moved) << "drift " << c.drift;
    }
}

// Frames where the swing in single precision lands one pixel away from the same formula in
// double precision.
TEST_F(SceneTest, SwingIsComputedInSinglePrecision) {
    struct Case {
        int frame;
        int32_t x;
        int32_t y;
    };
    const Case cases[] = {{96663, -32, 402}, {147486, -114, 260}, {370215, 20, 482}};
    // Given as bits so that the step is this exact float, with no rounding from a decimal
    // constant.
    const float step = std::bit_cast<float>(0x3C656041u);
    for (const Case& c : cases) {
        // Added up step by step, because each float addition rounds and a single multiplication
        // would give another angle. The first frame has angle 0, so frame 96663 comes after 96662
        // additions.
        float angle = 0.0f;
        for (int frame = 1; frame < c.frame; ++frame)
            angle += step;
        SceneState.swingAngle = angle;
        // Drops the draws of the case before, so that exactly two remain to be checked.
        recording.spriteDraws.clear();
        SceneFrame();
        ASSERT_EQ(recording.spriteDraws.size(), 2u);
        EXPECT_EQ(recording.spriteDraws[1].arguments, (std::array<int32_t, 4>{2, c.x, c.y, 0}))
            << "frame " << c.frame;
    }
}

// Rounding halves upwards would give 1 for 0.5 and 3 for 2.5; here both go to the even neighbour,
// 0 and 2. The last case lies just above a half and goes up.
TEST(NearestInteger, TiesGoToTheEvenNeighbour) {
    EXPECT_EQ(NearestInteger(0.5f), 0);
    EXPECT_EQ(NearestInteger(1.5f), 2);
    EXPECT_EQ(NearestInteger(2.5f), 2);
    EXPECT_EQ(NearestInteger(-0.5f), 0);
    EXPECT_EQ(NearestInteger(-1.5f), -2);
    EXPECT_EQ(NearestInteger(0.5000001f), 1);
}

}  // namespace
