#include "display/sprite.h"

#include <cstdlib>
#include <cstring>

#include "display/multimedia_base.h"
#include "display/pixel_import.h"
#include "display/screen.h"
#include "imaging/image_decoder.h"
#include "runtime/memory.h"

ObjectTable<Sprite> SpriteTable = {};

namespace {

// A picture ready for the surface: its rows, and the work buffer they live in if any.
struct SpritePicture {
    SpritePixelSource source;
    uint8_t* workBuffer;
};

// (height + 1) rows of the 24-bit row length: the spare row takes reads just past the last row.
uint8_t* SpriteWorkBufferAlloc(int32_t width, int32_t height) {
    const int64_t bytes = (static_cast<int64_t>(height) + 1) * SpriteWorkRowStep(width);
    return static_cast<uint8_t*>(GlobalAlloc(GMEM_FIXED, static_cast<SIZE_T>(bytes)));
}

const uint8_t* SpriteWorkBufferEnd(const uint8_t* buffer, int32_t width, int32_t height) {
    return buffer + (static_cast<int64_t>(height) + 1) * SpriteWorkRowStep(width);
}

bool SpriteReadBmp(const uint8_t* data, size_t size, int32_t mode, SpritePicture* picture) {
    BmpHeader header;
    if (!SpriteBmpRead(data, size, &header)) {
        return false;
    }
    SpritePixelSource& source = picture->source;
    source = {data + header.offBits, data + size,     header.width,
              header.height,         header.bitCount, true};
    if (ScreenState.depth == 8 || mode == kSpriteModeMemory || header.bitCount > 8) {
        return true;
    }
    // A palette picture on a screen of more than 8 bits goes through 24-bit rows. Without the
    // buffer the file's rows stay, and the surface creation refuses their depth.
    uint8_t* buffer = SpriteWorkBufferAlloc(header.width, header.height);
    if (buffer == nullptr) {
        return true;
    }
    SpriteExpandPalette(data, size, buffer, static_cast<int32_t>(SpriteWorkRowStep(header.width)));
    picture->workBuffer = buffer;
    source = {buffer,       SpriteWorkBufferEnd(buffer, header.width, header.height),
              header.width, header.height,
              24,           true};
    return true;
}

bool SpriteDecode(const uint8_t* data, size_t size, SpritePicture* picture) {
    if (!ImageDecoderProbe(nullptr, data, size)) {
        return false;
    }
    const uint32_t width = ImageDecoderWidth();
    const uint32_t height = ImageDecoderHeight();
    if (width == 0 || height == 0 || width > kImageMaximumSide || height > kImageMaximumSide) {
        return false;
    }
    const auto w = static_cast<int32_t>(width);
    const auto h = static_cast<int32_t>(height);
    uint8_t* buffer = SpriteWorkBufferAlloc(w, h);
    if (buffer == nullptr) {
        return false;
    }
    picture->workBuffer = buffer;
    ImageDecoderDecode(buffer, static_cast<int32_t>(SpriteWorkRowStep(w)), 0);
    picture->source = {buffer, SpriteWorkBufferEnd(buffer, w, h), w, h, 24, false};
    return true;
}

// A memory sprite holds its 8-bit picture top row first, without the rows' padding.
void SpriteCopyMemoryRows(Sprite* record, const SpritePixelSource& source) {
    auto* block = static_cast<uint8_t*>(record->surface);
    const int64_t rowLength = SpriteRowLength(source.width, 8);
    for (int32_t r = 0; r < source.height; ++r) {
        std::memcpy(block + static_cast<int64_t>(r) * source.width,
                    source.rows + (source.height - 1 - r) * rowLength,
                    static_cast<size_t>(source.width));
    }
}

uintptr_t SpriteFillSurface(Sprite* record, const SpritePicture& picture) {
    if (record->mode == kSpriteModeMemory) {
        SpriteCopyMemoryRows(record, picture.source);
        return 1;
    }
    auto* surface = static_cast<IDirectDrawSurface7*>(record->surface);
    DDSURFACEDESC2& lock = ScreenState.lockDescriptor;
    if (surface->Lock(nullptr, &lock, DDLOCK_WAIT, nullptr) != DD_OK) {
        return 0;
    }
    SpritePixelImport(picture.source, lock.lpSurface, lock.lPitch);
    surface->Unlock(nullptr);
    surface->SetColorKey(DDCKEY_SRCBLT, &ScreenState.defaultColorKey);
    return 1;
}

}  // namespace

uintptr_t SpriteLoad(ObjectId number, const char* fileName, int32_t mode) {
    HANDLE file = CreateFileA(fileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 0;
    }
    const DWORD size = GetFileSize(file, nullptr);
    void* buffer = size == INVALID_FILE_SIZE ? nullptr : GlobalAlloc(GMEM_FIXED, size);
    if (buffer == nullptr) {
        CloseHandle(file);
        return 0;
    }
    // Only the bytes actually read count as the file.
    DWORD read = 0;
    if (!ReadFile(file, buffer, size, &read, nullptr)) {
        read = 0;
    }
    const uintptr_t result = SpriteLoadMemory(number, buffer, read, mode, fileName);
    GlobalFree(buffer);
    CloseHandle(file);
    return result;
}

uintptr_t SpriteLoadMemory(ObjectId number, const void* data, size_t size, int32_t mode,
                           const char* name) {
    Sprite* record = SpriteTable.Acquire(number);
    if (record == nullptr) {
        return 0;
    }
    const bool dynamic = number == -1;
    if (dynamic) {
        number = reinterpret_cast<ObjectId>(record);
    }
    // The old sprite goes even if the new picture then fails.
    SpriteFree(number);

    const auto* bytes = static_cast<const uint8_t*>(data);
    SpritePicture picture = {};
    bool read;
    if (size >= 2 && bytes[0] == 'B' && bytes[1] == 'M') {
        read = SpriteReadBmp(bytes, size, mode, &picture);
    } else {
        read = SpriteDecode(bytes, size, &picture);
    }
    uintptr_t result = 0;
    if (read && SpriteCreateSurface(record, picture.source.width, picture.source.height,
                                    picture.source.bitsPerPixel, mode) != nullptr) {
        record->fileName = strdup(name);
        if (SpriteFillSurface(record, picture)) {
            result = dynamic ? static_cast<uintptr_t>(number)
                             : reinterpret_cast<uintptr_t>(record->surface);
        }
    }
    if (picture.workBuffer != nullptr) {
        GlobalFree(picture.workBuffer);
    }
    return result;
}

void* SpriteCreateSurface(Sprite* record, int32_t width, int32_t height, int32_t depth,
                          int32_t mode) {
    record->surface = nullptr;
    record->width = static_cast<int16_t>(width);
    record->height = static_cast<int16_t>(height);
    record->depth = static_cast<int16_t>(depth);
    record->mode = static_cast<int16_t>(mode);
    record->fileName = nullptr;
    record->clipX = 0;
    record->clipY = 0;
    record->clipWidth = static_cast<int16_t>(width);
    record->clipHeight = static_cast<int16_t>(height);

    if (mode == kSpriteModeMemory) {
        if (depth == 0 || depth == 8 || depth == kSpriteDepthMemory) {
            record->surface =
                HeapAlloc(ProgramHeap, 0, static_cast<SIZE_T>(width) * static_cast<SIZE_T>(height));
            record->depth = kSpriteDepthMemory;
        }
        return record->surface;
    }
    // Only 16 bits and more convert between depths.
    if (depth != 0 && depth != ScreenState.depth && (depth < 16 || ScreenState.depth < 16)) {
        return nullptr;
    }
    IDirectDraw7* directDraw = MultimediaBase.directDraw;
    if (directDraw == nullptr) {
        return nullptr;
    }
    DDSURFACEDESC2 description;
    std::memset(&description, 0, sizeof description);
    description.dwSize = sizeof description;
    description.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH;
    description.dwWidth = static_cast<DWORD>(width);
    description.dwHeight = static_cast<DWORD>(height);
    switch (mode) {
        case kSpriteModeSystemMemory:
            description.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
            break;
        case kSpriteModeTexture:
            description.ddsCaps.dwCaps = DDSCAPS_TEXTURE;
            break;
        default:
            description.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
            break;
    }
    IDirectDrawSurface7* surface = nullptr;
    if (directDraw->CreateSurface(&description, &surface, nullptr) == DD_OK) {
        record->surface = surface;
    }
    return record->surface;
}

int32_t SpriteFree(ObjectId number) {
    Sprite* sprite = SpriteTable.Find(number);
    if (sprite == nullptr) {
        return 0;
    }
    if (sprite->depth == kSpriteDepthMemory) {
        HeapFree(ProgramHeap, 0, sprite->surface);
    } else {
        static_cast<IDirectDrawSurface7*>(sprite->surface)->Release();
    }
    std::free(sprite->fileName);
    sprite->fileName = nullptr;
    SpriteTable.Release(number);
    return 1;
}

void SpriteColorKey(ObjectId number, int32_t red, int32_t green, int32_t blue) {
    const DWORD color = ScreenColor(red, green, blue);
    DDCOLORKEY key = {color, color};
    if (number == -1) {
        ScreenState.defaultColorKey = key;
        return;
    }
    Sprite* sprite = SpriteTable.Find(number);
    if (sprite == nullptr || sprite->depth == kSpriteDepthMemory) {
        return;
    }
    static_cast<IDirectDrawSurface7*>(sprite->surface)->SetColorKey(DDCKEY_SRCBLT, &key);
}

HRESULT SpriteDraw(ObjectId number, int32_t x, int32_t y) {
    Sprite* sprite = SpriteTable.Find(number);
    IDirectDrawSurface7* target = ScreenState.currentTarget;
    if (sprite == nullptr || !ScreenState.active || sprite->depth == kSpriteDepthMemory ||
        target == nullptr) {
        return DD_OK;
    }
    const int32_t screenWidth = ScreenState.width;
    const int32_t screenHeight = ScreenState.height;
    int32_t w = sprite->width;
    int32_t h = sprite->height;
    if (x >= screenWidth || y >= screenHeight || x <= -w || y <= -h) {
        return DD_OK;
    }
    if (x + w > screenWidth) {
        w = screenWidth - x;
    }
    if (y + h > screenHeight) {
        h = screenHeight - y;
    }
    int32_t left = 0;
    int32_t top = 0;
    if (x < 0) {
        left = -x;
        x = 0;
    }
    if (y < 0) {
        top = -y;
        y = 0;
    }
    RECT area = {sprite->clipX + left, sprite->clipY + top, sprite->clipX + w, sprite->clipY + h};
    const HRESULT result =
        target->BltFast(static_cast<DWORD>(x), static_cast<DWORD>(y),
                        static_cast<IDirectDrawSurface7*>(sprite->surface), &area, DDBLTFAST_WAIT);
    if (result == DDERR_SURFACELOST && sprite->fileName != nullptr) {
        // The reload frees the sprite and its name; it is drawn again from the next call on.
        char* name = strdup(sprite->fileName);
        const int32_t mode = sprite->mode;
        if (name != nullptr) {
            SpriteLoad(number, name, mode);
            std::free(name);
        }
    }
    return result;
}
