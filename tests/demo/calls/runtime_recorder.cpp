// Compiled with every runtime operation that the demo calls renamed to Recorded<name> (see
// tests/CMakeLists.txt), as demo.cpp and scene.cpp are in this library.
#include "runtime_recorder.h"

#include "audio/music.h"
#include "audio/sound.h"
#include "demo/scene.h"
#include "display/gamma_fade.h"
#include "display/multimedia_base.h"
#include "display/quad_sprite.h"
#include "display/screen.h"
#include "display/sprite.h"
#include "imaging/image_decoder.h"
#include "input/keyboard.h"
#include "real_runtime.h"
#include "runtime/memory.h"
#include "runtime/message_box.h"
#include "runtime/random.h"

RecorderScript Script;
MultimediaBaseState RecordedMultimediaBase;

namespace {

std::vector<RuntimeCall> calls;

void Record(const char* name, std::array<int64_t, 4> numbers = {}, std::string text = {}) {
    RuntimeCall call{name, numbers, std::move(text)};
    if (Script.sink) {
        Script.sink(std::move(call));
    } else {
        calls.push_back(std::move(call));
    }
}

// Records the call and answers as the script says: 1, or 0 for a failing one.
BOOL RecordInit(const char* name) {
    Record(name);
    return Script.failing.count(name) != 0 ? FALSE : TRUE;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const RuntimeCall& call) {
    out << call.name << "(" << call.numbers[0] << ", " << call.numbers[1] << ", " << call.numbers[2]
        << ", " << call.numbers[3];
    if (!call.text.empty())
        out << ", \"" << call.text << "\"";
    return out << ")";
}

std::vector<RuntimeCall>& RecordedCalls() {
    return calls;
}

void* RecordedBaseInstance() {
    return RecordedMultimediaBase.instance;
}

void RecorderReset() {
    calls.clear();
    Script = RecorderScript{};
    RecordedMultimediaBase = MultimediaBaseState{};
    FallingSprites = ElementList{};
}

// ---- Heaps and text: recorded, then done for real, since the scene keeps its list there -----

HANDLE RecordedProgramHeapCreate() {
    Record("ProgramHeapCreate");
    return Script.failing.count("ProgramHeapCreate") != 0 ? nullptr : RealProgramHeapCreate();
}
void RecordedProgramHeapDestroy() {
    Record("ProgramHeapDestroy");
    RealProgramHeapDestroy();
}
HANDLE RecordedObjectHeapCreate() {
    Record("ObjectHeapCreate");
    return Script.failing.count("ObjectHeapCreate") != 0 ? nullptr : RealObjectHeapCreate();
}
void RecordedObjectHeapDestroy() {
    Record("ObjectHeapDestroy");
    RealObjectHeapDestroy();
}
bool RecordedTextAccumulatorCreate() {
    Record("TextAccumulatorCreate");
    return Script.failing.count("TextAccumulatorCreate") == 0 && RealTextAccumulatorCreate();
}
void RecordedRandomGeneratorSeed(uint32_t seed) {
    Record("RandomGeneratorSeed", {seed});
    RealRandomGeneratorSeed(seed);
}

// ---- Platform ---------------------------------------------------------------------------------

DWORD RecordedGetTickCount() {
    Record("GetTickCount");
    return Script.tickCount;
}
void RecordedExitProcess(UINT exitCode) {
    Record("ExitProcess", {exitCode});
    throw ProcessExit{exitCode};
}
int RecordedMessageBoxLocked(const char* title, const char* text, UINT flags) {
    Record("MessageBoxLocked", {flags}, std::string(title) + "|" + text);
    return IDOK;
}

// ---- Start-up and teardown --------------------------------------------------------------------

void RecordedImageDecoderRegistryInit() {
    Record("ImageDecoderRegistryInit");
}
int32_t RecordedJpegDecoderRegister() {
    Record("JpegDecoderRegister");
    return 1;
}
void RecordedPngDecoderRegister() {
    Record("PngDecoderRegister");
}
BOOL RecordedScreenInit() {
    return RecordInit("ScreenInit");
}
BOOL RecordedKeyboardInit() {
    return RecordInit("KeyboardInit");
}
BOOL RecordedQuadSpriteInit() {
    return RecordInit("QuadSpriteInit");
}
BOOL RecordedSoundInit() {
    return RecordInit("SoundInit");
}
BOOL RecordedScreenOpen(int32_t width, int32_t height, int32_t depth, const char* title) {
    Record("ScreenOpen", {width, height, depth}, title);
    return Script.failing.count("ScreenOpen") != 0 ? FALSE : TRUE;
}
void RecordedScreenRefreshRate(int32_t hertz) {
    Record("ScreenRefreshRate", {hertz});
}
BOOL RecordedScreenFrameRate(int32_t framesPerSecond) {
    Record("ScreenFrameRate", {framesPerSecond});
    return TRUE;
}
BOOL RecordedMusicInit() {
    return RecordInit("MusicInit");
}
ObjectId RecordedMusicLoad(ObjectId number, const char* fileName) {
    Record("MusicLoad", {number}, fileName);
    return number;
}
MIDASmodulePlayHandle RecordedMusicPlay(ObjectId number) {
    Record("MusicPlay", {number});
    return 1;
}
void RecordedMusicVolume(ObjectId number, int32_t volume) {
    Record("MusicVolume", {number, volume});
}
uintptr_t RecordedSpriteLoad(ObjectId number, const char* fileName, int32_t mode) {
    Record("SpriteLoad", {number, mode}, fileName);
    return 1;
}
void RecordedSpriteColorKey(ObjectId number, int32_t red, int32_t green, int32_t blue) {
    Record("SpriteColorKey", {number, red, green, blue});
}
QuadSprite* RecordedQuadSpriteCreate(ObjectId number, ObjectId spriteNumber) {
    Record("QuadSpriteCreate", {number, spriteNumber});
    return nullptr;
}
void RecordedQuadSpriteFilter(int32_t filter) {
    Record("QuadSpriteFilter", {filter});
}
void RecordedSoundShutdown() {
    Record("SoundShutdown");
}
void RecordedMusicShutdown() {
    Record("MusicShutdown");
}
void RecordedKeyboardShutdown() {
    Record("KeyboardShutdown");
}
void RecordedQuadSpriteFreeAll() {
    Record("QuadSpriteFreeAll");
}
void RecordedQuadSpriteShutdown() {
    Record("QuadSpriteShutdown");
}
void RecordedScreenShutdown() {
    Record("ScreenShutdown");
}

// ---- The frame --------------------------------------------------------------------------------

BOOL RecordedGammaFade(int32_t red, int32_t green, int32_t blue, int32_t save) {
    Record("GammaFade", {red, green, blue, save});
    return TRUE;
}
HRESULT RecordedScreenClear(int32_t red, int32_t green, int32_t blue) {
    Record("ScreenClear", {red, green, blue});
    return 0;
}
HRESULT RecordedSpriteDraw(ObjectId number, int32_t x, int32_t y) {
    Record("SpriteDraw", {number, x, y});
    return 0;
}
BOOL RecordedQuadSceneBegin() {
    Record("QuadSceneBegin");
    return TRUE;
}
void RecordedQuadSceneEnd() {
    Record("QuadSceneEnd");
}
void RecordedQuadSpriteResize(ObjectId number, int32_t width, int32_t height) {
    Record("QuadSpriteResize", {number, width, height});
}
void RecordedQuadSpriteRotate(ObjectId number, int32_t angle, int32_t add) {
    Record("QuadSpriteRotate", {number, angle, add});
}
HRESULT RecordedQuadSpriteDraw(ObjectId number, int32_t x, int32_t y, int32_t alpha) {
    Record("QuadSpriteDraw", {number, x, y, alpha});
    return 0;
}
void RecordedScreenFlip() {
    Record("ScreenFlip");
}
BOOL RecordedKeyboardPoll() {
    Record("KeyboardPoll");
    return TRUE;
}
int32_t RecordedKeyboardIsDown(int32_t key) {
    Record("KeyboardIsDown", {key});
    return Script.keyDown && Script.keyDown() ? 0x80 : 0;
}
