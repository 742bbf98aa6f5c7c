// The demo's scene: the falling sprites and the frame loop.
#pragma once

#include <cstdint>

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

void FallingSpriteReset(ListElement* element);
void FallingSpritesUpdate();
void FallingSpritesDraw();
// Builds the falling sprites and saves the gamma ramp to fade towards.
void SceneSetUp();
// One frame; true when Escape is down after it.
bool SceneFrame();
