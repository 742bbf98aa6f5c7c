#include "audio/music.h"

#include <cstdio>

#include "audio/sound.h"
#include "display/multimedia_base.h"

MusicState Music = {};

namespace {

template <typename Function>
bool Resolve(HMODULE library, const char* name, Function* function) {
    *function = reinterpret_cast<Function>(GetProcAddress(library, name));
    return *function != nullptr;
}

// Looks up every call the runtime makes; false when one is missing.
bool ResolveMidas(HMODULE library, MidasFunctions* midas) {
    bool found = Resolve(library, "MIDASstartup", &midas->startup);
    found &= Resolve(library, "MIDASsetOption", &midas->setOption);
    found &= Resolve(library, "MIDASinit", &midas->init);
    found &= Resolve(library, "MIDASstartBackgroundPlay", &midas->startBackgroundPlay);
    found &= Resolve(library, "MIDASloadModule", &midas->loadModule);
    found &= Resolve(library, "MIDASfreeModule", &midas->freeModule);
    found &= Resolve(library, "MIDASplayModule", &midas->playModule);
    found &= Resolve(library, "MIDASsetMusicVolume", &midas->setMusicVolume);
    found &= Resolve(library, "MIDASstopModule", &midas->stopModule);
    found &= Resolve(library, "MIDASstopBackgroundPlay", &midas->stopBackgroundPlay);
    found &= Resolve(library, "MIDASclose", &midas->close);
    return found;
}

// One line on the standard error stream for a module file that exists but cannot be played; a
// missing file, or a load refused because the program is ending, stays silent.
void MusicReport(const char* fileName, DWORD error) {
    const char* reason = nullptr;
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_OPERATION_ABORTED:
            return;
        case ERROR_BAD_FORMAT:
            reason = "not a module that can be played, or a damaged one";
            break;
        case ERROR_FILE_TOO_LARGE:
            reason = "too large for a module";
            break;
        case ERROR_NOT_ENOUGH_MEMORY:
            reason = "not enough memory";
            break;
        case ERROR_ACCESS_DENIED:
            reason = "not a regular file, or not readable";
            break;
        default:
            reason = "cannot be read";
            break;
    }
    std::fprintf(stderr, "sprite: %s: left out: %s\n", fileName != nullptr ? fileName : "", reason);
}

}  // namespace

BOOL MusicInit() {
    Music.currentPlayHandle = 0;
    // Before any test, so that MusicShutdown finds a table even after a failed start.
    Music.modules.Init(10, 10, /*clearsAll*/ true);
    if (!MultimediaBaseInit()) {
        return 0;
    }
    Music.midasLibrary = LoadLibraryA("midas11.dll");
    if (Music.midasLibrary == nullptr) {
        return 0;
    }
    // A presence test only. The calls are looked up while the library is held; the stand-in's
    // modules are never unmapped, so their addresses stay good after FreeLibrary.
    const bool complete = ResolveMidas(Music.midasLibrary, &Music.midas);
    FreeLibrary(Music.midasLibrary);
    if (!complete) {
        // All or nothing, as an import table would be.
        Music.midas = {};
        return 0;
    }
    const MidasFunctions& midas = Music.midas;
    if (!midas.startup()) {
        return 0;
    }
    midas.setOption(MIDAS_OPTION_OUTPUTMODE, MIDAS_MODE_16BIT_STEREO);
    midas.setOption(MIDAS_OPTION_MIXRATE, 44100);
    midas.setOption(MIDAS_OPTION_FILTER_MODE, MIDAS_FILTER_NONE);
    midas.setOption(MIDAS_OPTION_DSOUND_HWND, reinterpret_cast<uintptr_t>(SoundDevice.soundWindow));
    midas.setOption(MIDAS_OPTION_DSOUND_MODE, MIDAS_DSOUND_FORCE_STREAM);
    midas.setOption(MIDAS_OPTION_DSOUND_OBJECT,
                    reinterpret_cast<uintptr_t>(SoundDevice.directSound));
    if (!midas.init()) {
        return 0;
    }
    if (!midas.startBackgroundPlay(0)) {
        return 0;
    }
    return 1;
}

ObjectId MusicLoad(ObjectId number, const char* fileName) {
    // Without the library there is nothing to load with.
    if (Music.midas.loadModule == nullptr) {
        return 0;
    }
    MIDASmodule module = Music.midas.loadModule(fileName);
    if (module == nullptr) {
        MusicReport(fileName, GetLastError());
        return 0;
    }
    MusicModule* entry = Music.modules.Acquire(number);
    if (entry == nullptr) {
        // A number the table cannot hold: the module would be lost, so it goes back at once.
        Music.midas.freeModule(module);
        return 0;
    }
    if (number != -1) {
        MusicFree(number);
    }
    entry->module = module;
    if (number == -1) {
        return reinterpret_cast<ObjectId>(entry);
    }
    return reinterpret_cast<ObjectId>(module);
}

void MusicFree(ObjectId number) {
    MusicModule* entry = Music.modules.Find(number);
    if (entry == nullptr) {
        return;
    }
    Music.midas.freeModule(entry->module);
    Music.modules.Release(number);
}

void MusicVolume(ObjectId number, int32_t volume) {
    MusicModule* entry = Music.modules.Find(number);
    if (entry == nullptr || entry->playHandle == 0) {
        return;
    }
    // The product wraps as 32-bit arithmetic does; the division truncates toward zero.
    const auto product = static_cast<int32_t>(static_cast<uint32_t>(volume) * 64u);
    Music.midas.setMusicVolume(entry->playHandle, static_cast<DWORD>(product / 100));
}

MIDASmodulePlayHandle MusicPlay(ObjectId number) {
    MusicModule* entry = Music.modules.Find(number);
    if (entry == nullptr) {
        return 0;
    }
    MusicStop();
    SetForegroundWindow(SoundDevice.soundWindow);
    const MIDASmodulePlayHandle handle = Music.midas.playModule(entry->module, 1);
    Music.currentPlayHandle = handle;
    entry->playHandle = handle;
    return handle;
}

void MusicStop() {
    if (Music.currentPlayHandle != 0) {
        Music.midas.stopModule(Music.currentPlayHandle);
        Music.currentPlayHandle = 0;
    }
}

void MusicShutdown() {
    MusicStop();
    // The chain first (FreeAll reads each next link before its record goes), then 0 .. capacity-1.
    Music.modules.FreeAll(MusicFree);
    if (Music.modules.Initialised()) {
        Music.modules.Destroy();
    }
    if (Music.midasLibrary != nullptr) {
        if (Music.midas.stopBackgroundPlay != nullptr) {
            Music.midas.stopBackgroundPlay();
        }
        if (Music.midas.close != nullptr) {
            Music.midas.close();
        }
    }
}
