/*
 * Animates the scene one frame at a time: a white background, two sprites, the second swinging,
 * and a list of falling sprites over them, while music and colours fade in. SceneSetUp must run
 * first, as it fills the list and zeroes the counters that SceneFrame advances. All movement is
 * per frame, not per second, so the frame rate sets the speed.
 */
#include "demo/scene.h"

#include <cmath>
#include <cstring>

#include "audio/music.h"
#include "display/gamma_fade.h"
#include "display/quad_sprite.h"
#include "display/screen.h"
#include "display/sprite.h"
#include "input/keyboard.h"
#include "runtime/random.h"

// The steps at their exact single-precision bit patterns; 0.09 and 0.014 lie one unit in the
// last place below the nearest float of the decimal.
static float FloatOfBits(uint32_t bits) {
    // memcpy takes over the bits unchanged, where a cast would convert the number.
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
static const float kVolumeStep = FloatOfBits(0x3DA3D70Au);   // 0.08
static const float kRedStep = FloatOfBits(0x3DCCCCCDu);      // 0.1
static const float kGreenStep = FloatOfBits(0x3DB851EBu);    // 0.09
static const float kBlueStep = FloatOfBits(0x3DE147AEu);     // 0.11
static const float kSwingStep = FloatOfBits(0x3C656041u);    // 0.014
static const float kTurnDivisor = FloatOfBits(0x3F99999Au);  // 1.2

constexpr int32_t kEscape = 1;

SceneVariables SceneState;
ElementList FallingSprites;

// Halves go to the even neighbour in the default rounding mode: 2.5 gives 2 and 3.5 gives 4.
int32_t NearestInteger(float value) {
    return static_cast<int32_t>(std::nearbyint(value));
}

void FallingSpriteReset(ListElement* element) {
    FallingSprite* sprite = ElementData<FallingSprite>(element);
    sprite->quad = static_cast<int16_t>(RandomUpTo(22));
    sprite->x = static_cast<int16_t>(RandomUpTo(200) * 4 - 300);
    sprite->y = static_cast<float>(RandomUpTo(200)) - 300.0f;
    sprite->speed = static_cast<float>(RandomUpTo(100)) / 90.0f + 1.0f;
    sprite->angle = 0.0f;
    sprite->drift = static_cast<float>(RandomUpTo(100)) / 70.0f;
    sprite->alpha = static_cast<int16_t>(RandomUpTo(96) + 32);
    // Faster sprites are larger: a draw of 45 gives speed 1.5, and 1.5 * 17 + 24 = 49.5 rounds to
    // 50.
    sprite->size = static_cast<int16_t>(NearestInteger(sprite->speed * 17.0f + 24.0f));
}

void FallingSpritesUpdate() {
    ElementListReset(&FallingSprites);
    while (ListElement* element = ElementListNext(&FallingSprites)) {
        FallingSprite* sprite = ElementData<FallingSprite>(element);
        // Sprites below the 600-line screen are reused, so the list keeps its length.
        if (sprite->y > 600.0f) {
            FallingSpriteReset(element);
        }
        sprite->y = sprite->y + sprite->speed;
        // x is whole, so the drift is rounded every frame: from 100, a drift of 0.4 stays at 100
        // and 0.6 moves to 101.
        sprite->x =
            static_cast<int16_t>(NearestInteger(static_cast<float>(sprite->x) + sprite->drift));
        sprite->angle = sprite->angle + sprite->speed / kTurnDivisor;
    }
}

void FallingSpritesDraw() {
    QuadSceneBegin();
    ElementListReset(&FallingSprites);
    while (ListElement* element = ElementListNext(&FallingSprites)) {
        const FallingSprite* sprite = ElementData<FallingSprite>(element);
        // Size and angle are set before every draw because several elements can share one quad
        // sprite.
        QuadSpriteResize(sprite->quad, sprite->size, sprite->size);
        QuadSpriteRotate(sprite->quad, NearestInteger(sprite->angle), 0);
        QuadSpriteDraw(sprite->quad, sprite->x, NearestInteger(sprite->y), sprite->alpha);
    }
    QuadSceneEnd();
}

void SceneSetUp() {
    ElementListCreate(&FallingSprites, sizeof(FallingSprite));
    for (int n = 0; n < kFallingSpriteCount; ++n) {
        ElementListAdd(&FallingSprites);
    }
    ElementListReset(&FallingSprites);
    while (ListElement* element = ElementListNext(&FallingSprites)) {
        FallingSpriteReset(element);
    }
    SceneState.fadeRed = SceneState.fadeGreen = SceneState.fadeBlue = 0.0f;
    GammaFade(0, 0, 0, 1);
    SceneState.swingAngle = 0.0f;
    SceneState.musicVolume = 0.0f;
}

bool SceneFrame() {
    SceneVariables& s = SceneState;
    // About 1250 frames to full volume. The last step may pass 100 by a fraction, which rounding
    // removes.
    if (s.musicVolume < 100.0f) {
        s.musicVolume += kVolumeStep;
        MusicVolume(0, NearestInteger(s.musicVolume));
    }
    // Unequal steps tint the fade: blue is full after about 2320 frames, red after 2550, green
    // after 2830.
    if (s.fadeRed < 255.0f)
        s.fadeRed += kRedStep;
    if (s.fadeGreen < 255.0f)
        s.fadeGreen += kGreenStep;
    if (s.fadeBlue < 255.0f)
        s.fadeBlue += kBlueStep;
    GammaFade(NearestInteger(s.fadeRed), NearestInteger(s.fadeGreen), NearestInteger(s.fadeBlue),
              0);
    ScreenClear(255, 255, 255);
    SpriteDraw(1, 0, 0);
    // x swings between -180 and 20, y between 200 and 500, starting at -80 and 500. The divided
    // angle makes one vertical swing last three horizontal ones.
    SpriteDraw(2, NearestInteger(std::sin(s.swingAngle) * 100.0f - 80.0f),
               NearestInteger(std::cos(s.swingAngle / 3.0f) * 150.0f + 350.0f));
    s.swingAngle += kSwingStep;
    FallingSpritesDraw();
    FallingSpritesUpdate();
    ScreenFlip();
    KeyboardPoll();
    return KeyboardIsDown(kEscape) != 0;
}
