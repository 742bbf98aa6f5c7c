// Numbered pictures in DirectDraw surfaces: loading (BMP, or any registered decoder's format),
// colour keys and clipped drawing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ddraw/ddraw.h"
#include "runtime/object_table.h"

struct Sprite {
    // The IDirectDrawSurface7, or a memory sprite's block; non-zero marks the record present.
    void* surface;
    int16_t width;
    int16_t height;
    // 24 for decoded and expanded pictures, else the BMP's bit count; -2 for a memory sprite.
    int16_t depth;
    int16_t mode;
    char* fileName;
    int16_t clipWidth;
    int16_t clipHeight;
    int16_t clipX;
    int16_t clipY;
    // Bytes of the picture memory budget that the surface or block holds.
    uint64_t memoryCharge;
};

constexpr int16_t kSpriteModePlain = 0;
constexpr int16_t kSpriteModeSystemMemory = 1;
constexpr int16_t kSpriteModeMemory = 2;
constexpr int16_t kSpriteModeTexture = 4;
constexpr int16_t kSpriteDepthMemory = -2;

extern ObjectTable<Sprite> SpriteTable;

// The memory that all pictures together may take: surfaces and memory blocks while they exist,
// and a load's file, work buffer and decoder memory while it runs. A picture that would go
// beyond the limit is left out.
struct SpriteMemoryBudgetState {
    uint64_t limit;  // 0 until first needed: then SPRITE_PICTURE_MEMORY (MiB) or the default
    uint64_t held;   // by the present sprites
    uint64_t loading;
};
extern SpriteMemoryBudgetState SpriteMemoryBudget;
constexpr uint64_t kSpriteDefaultMemoryBudget = uint64_t{3} << 30;
// The largest picture file read: a 32-bit BMP of the largest side with room for its headers.
constexpr uint64_t kSpriteLargestFile = (uint64_t{1} << 30) + (uint64_t{1} << 20);

// Non-zero on success.
uintptr_t SpriteLoad(ObjectId number, const char* fileName, int32_t mode);
// data holds a whole picture file of size bytes; the size bounds every read of the loader and
// the decoders.
uintptr_t SpriteLoadMemory(ObjectId number, const void* data, size_t size, int32_t mode,
                           const char* name);
void* SpriteCreateSurface(Sprite* record, int32_t width, int32_t height, int32_t depth,
                          int32_t mode);
int32_t SpriteFree(ObjectId number);
void SpriteColorKey(ObjectId number, int32_t red, int32_t green, int32_t blue);
HRESULT SpriteDraw(ObjectId number, int32_t x, int32_t y);
