// The demo's scene: the falling sprites and the frame loop.
#pragma once

#include <cstdint>

#include "platform/win32/win32.h"
#include "runtime/element_list.h"
#include "runtime/object_table.h"

struct FallingSprite {
    int16_t quad;
    int16_t x;
    float y;
    float speed;
    float angle;
    int16_t alpha;
    int16_t size;
    float drift;
};

// The runtime operations the scene calls, so that tests can record them; they default to the
// runtime's own.
struct SceneOperations {
    void (*musicVolume)(ObjectId number, int32_t volume);
    void (*gammaFade)(int32_t red, int32_t green, int32_t blue, int32_t save);
    void (*screenClear)(int32_t red, int32_t green, int32_t blue);
    void (*spriteDraw)(ObjectId number, int32_t x, int32_t y);
    void (*quadSceneBegin)();
    void (*quadSceneEnd)();
    void (*quadSpriteResize)(ObjectId number, int32_t width, int32_t height);
    void (*quadSpriteRotate)(ObjectId number, int32_t angle, int32_t add);
    void (*quadSpriteDraw)(ObjectId number, int32_t x, int32_t y, int32_t alpha);
    void (*screenFlip)();
    void (*keyboardPoll)();
    int32_t (*keyboardIsDown)(int32_t key);
};
extern SceneOperations Scene;
// Puts the runtime's own operations back.
void SceneUseRuntime();

struct SceneVariables {
    float swingAngle;
    float fadeRed;
    float fadeGreen;
    float fadeBlue;
    float musicVolume;
};
extern SceneVariables SceneState;
extern ElementList FallingSprites;

constexpr int kFallingSpriteCount = 23;

// Nearest integer, ties to the even one.
int32_t NearestInteger(float value);
int32_t NearestInteger(double value);

void FallingSpriteReset(ListElement* element);
void FallingSpritesUpdate();
void FallingSpritesDraw();
// Builds the falling sprites and saves the gamma ramp to fade towards.
void SceneSetUp();
// One frame; true when Escape is down after it.
bool SceneFrame();
void SceneRun();
