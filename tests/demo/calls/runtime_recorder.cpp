// The recording runtime: every operation that the demo's code calls and the tests follow, under
// its own name, so that the demo's library links against this instead of the real runtime.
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
#include "random_model.h"
#include "runtime/memory.h"
#include "runtime/message_box.h"
#include "runtime/random.h"

RecorderScript Script;
MultimediaBaseState MultimediaBase;

namespace {

// Grows only while Script.sink is empty; calls taken by a sink never appear here.
std::vector<RuntimeCall> calls;

// The call keeps the name as a string_view, so it must outlive the record; the functions here pass
// string literals. Arguments that are not given stay 0: SpriteDraw(2, -80, 500) is recorded as {2,
// -80, 500, 0}.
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
    // Recorded before the script is consulted, so a failing init still shows up in the sequence of
    // calls.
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
    return MultimediaBase.instance;
}

// Leaves both heaps and the random generator as they are. The whole Script is replaced, so a sink
// or keyDown set earlier is gone afterwards.
void RecorderReset() {
    calls.clear();
    Script = RecorderScript{};
    MultimediaBase = MultimediaBaseState{};
    FallingSprites = ElementList{};
}

// ---- Heaps and text: recorded, and made for real (at any size), since the scene keeps its list
// there; the seed as the generator's model seeds --------------------------------------------------

HANDLE ProgramHeapCreate() {
    Record("ProgramHeapCreate");
    // A scripted failure returns before the assignment below, so ProgramHeap keeps the value it
    // had.
    if (Script.failing.count("ProgramHeapCreate") != 0)
        return nullptr;
    // A maximum size of 0 gives a heap that can grow, so no test depends on a size limit.
    ProgramHeap = HeapCreate(0, 0, 0);
    return ProgramHeap;
}
void ProgramHeapDestroy() {
    Record("ProgramHeapDestroy");
    // The null check and the reset below make a second call, or one after a failed creation,
    // harmless: it is recorded and does nothing else.
    if (ProgramHeap != nullptr)
        HeapDestroy(ProgramHeap);
    ProgramHeap = nullptr;
}
HANDLE ObjectHeapCreate() {
    Record("ObjectHeapCreate");
    if (Script.failing.count("ObjectHeapCreate") != 0)
        return nullptr;
    ObjectHeap = HeapCreate(0, 0, 0);
    return ObjectHeap;
}
void ObjectHeapDestroy() {
    Record("ObjectHeapDestroy");
    if (ObjectHeap != nullptr)
        HeapDestroy(ObjectHeap);
    ObjectHeap = nullptr;
}
bool TextAccumulatorCreate() {
    Record("TextAccumulatorCreate");
    if (Script.failing.count("TextAccumulatorCreate") != 0)
        return false;
    // Taken from the program heap, so ProgramHeapCreate has to come first; the memory goes away
    // with that heap.
    TextAccumulator.buffer =
        static_cast<char*>(HeapAlloc(ProgramHeap, HEAP_ZERO_MEMORY, kTextAccumulatorSize));
    // An end equal to the start means that no text has been gathered yet.
    TextAccumulator.end = TextAccumulator.buffer;
    return TextAccumulator.buffer != nullptr;
}
void RandomGeneratorSeed(uint32_t seed) {
    Record("RandomGeneratorSeed", {seed});
    // Overwrites the state of the global generator with that of a model seeded the same way, so
    // equal seeds give equal draws.
    ModelRandom(seed).CopyTo(&RandomGenerator);
}

// ---- Platform ---------------------------------------------------------------------------------

DWORD GetTickCount() {
    Record("GetTickCount");
    return Script.tickCount;
}
void ExitProcess(UINT exitCode) {
    Record("ExitProcess", {exitCode});
    // The real function never returns, so the code after the call must not run here either. The
    // exception unwinds to the test and carries the exit code; the call is already recorded by
    // then.
    throw ProcessExit{exitCode};
}
int MessageBoxLocked(const char* title, const char* text, UINT flags) {
    // Title and text share the one text field: "Error" and "No sound" become "Error|No sound".
    Record("MessageBoxLocked", {flags}, std::string(title) + "|" + text);
    return IDOK;
}

// ---- Start-up and teardown --------------------------------------------------------------------

void ImageDecoderRegistryInit() {
    Record("ImageDecoderRegistryInit");
}
int32_t JpegDecoderRegister() {
    Record("JpegDecoderRegister");
    return 1;
}
void PngDecoderRegister() {
    Record("PngDecoderRegister");
}
BOOL ScreenInit() {
    return RecordInit("ScreenInit");
}
BOOL KeyboardInit() {
    return RecordInit("KeyboardInit");
}
BOOL QuadSpriteInit() {
    return RecordInit("QuadSpriteInit");
}
BOOL SoundInit() {
    return RecordInit("SoundInit");
}
BOOL ScreenOpen(int32_t width, int32_t height, int32_t depth, const char* title) {
    Record("ScreenOpen", {width, height, depth}, title);
    // Follows the same rule as RecordInit, which cannot be used here because it records no
    // arguments.
    return Script.failing.count("ScreenOpen") != 0 ? FALSE : TRUE;
}
void ScreenRefreshRate(int32_t hertz) {
    Record("ScreenRefreshRate", {hertz});
}
BOOL ScreenFrameRate(int32_t framesPerSecond) {
    Record("ScreenFrameRate", {framesPerSecond});
    return TRUE;
}
BOOL MusicInit() {
    return RecordInit("MusicInit");
}
ObjectId MusicLoad(ObjectId number, const char* fileName) {
    Record("MusicLoad", {number}, fileName);
    return number;
}
MIDASmodulePlayHandle MusicPlay(ObjectId number) {
    Record("MusicPlay", {number});
    return 1;
}
void MusicVolume(ObjectId number, int32_t volume) {
    Record("MusicVolume", {number, volume});
}
uintptr_t SpriteLoad(ObjectId number, const char* fileName, int32_t mode) {
    Record("SpriteLoad", {number, mode}, fileName);
    return 1;
}
void SpriteColorKey(ObjectId number, int32_t red, int32_t green, int32_t blue) {
    Record("SpriteColorKey", {number, red, green, blue});
}
QuadSprite* QuadSpriteCreate(ObjectId number, ObjectId spriteNumber) {
    Record("QuadSpriteCreate", {number, spriteNumber});
    // No quad exists behind the number, so the result must not be dereferenced. The other quad
    // functions only record the number they are given.
    return nullptr;
}
void QuadSpriteFilter(int32_t filter) {
    Record("QuadSpriteFilter", {filter});
}
void SoundShutdown() {
    Record("SoundShutdown");
}
void MusicShutdown() {
    Record("MusicShutdown");
}
void KeyboardShutdown() {
    Record("KeyboardShutdown");
}
void QuadSpriteFreeAll() {
    Record("QuadSpriteFreeAll");
}
void QuadSpriteShutdown() {
    Record("QuadSpriteShutdown");
}
void ScreenShutdown() {
    Record("ScreenShutdown");
}

// ---- The frame --------------------------------------------------------------------------------

BOOL GammaFade(int32_t red, int32_t green, int32_t blue, int32_t save) {
    Record("GammaFade", {red, green, blue, save});
    return TRUE;
}
HRESULT ScreenClear(int32_t red, int32_t green, int32_t blue) {
    Record("ScreenClear", {red, green, blue});
    return 0;
}
HRESULT SpriteDraw(ObjectId number, int32_t x, int32_t y) {
    Record("SpriteDraw", {number, x, y});
    return 0;
}
BOOL QuadSceneBegin() {
    Record("QuadSceneBegin");
    return TRUE;
}
void QuadSceneEnd() {
    Record("QuadSceneEnd");
}
void QuadSpriteResize(ObjectId number, int32_t width, int32_t height) {
    Record("QuadSpriteResize", {number, width, height});
}
void QuadSpriteRotate(ObjectId number, int32_t angle, int32_t add) {
    Record("QuadSpriteRotate", {number, angle, add});
}
HRESULT QuadSpriteDraw(ObjectId number, int32_t x, int32_t y, int32_t alpha) {
    Record("QuadSpriteDraw", {number, x, y, alpha});
    return 0;
}
void ScreenFlip() {
    Record("ScreenFlip");
}
BOOL KeyboardPoll() {
    Record("KeyboardPoll");
    return TRUE;
}
int32_t KeyboardIsDown(int32_t key) {
    Record("KeyboardIsDown", {key});
    // The script is not told which key is meant, so it answers alike for every key, and without a
    // keyDown function all keys are up. 0x80 is the bit that DirectInput sets for a pressed key.
    return Script.keyDown && Script.keyDown() ? 0x80 : 0;
}
