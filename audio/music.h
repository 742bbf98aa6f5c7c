// Music modules played by the module-music library (midas11.dll, reached by name at run time)
// over the sound device's DirectSound object; one module plays at a time.
#pragma once

#include "platform/midas/midas.h"
#include "platform/win32/win32.h"
#include "runtime/object_table.h"

// One table entry; present while module is non-zero. The module handle is pointer-sized here.
struct MusicModule {
    MIDASmodule module;
    // The play handle of the module's last start; 0 when it was never started.
    MIDASmodulePlayHandle playHandle;
};

// The library's calls, looked up by name when MusicInit finds the library.
struct MidasFunctions {
    MIDASstartupFunction startup;
    MIDASsetOptionFunction setOption;
    MIDASinitFunction init;
    MIDASstartBackgroundPlayFunction startBackgroundPlay;
    MIDASloadModuleFunction loadModule;
    MIDASfreeModuleFunction freeModule;
    MIDASplayModuleFunction playModule;
    MIDASsetMusicVolumeFunction setMusicVolume;
    MIDASstopModuleFunction stopModule;
    MIDASstopBackgroundPlayFunction stopBackgroundPlay;
    MIDAScloseFunction close;
};

struct MusicState {
    ObjectTable<MusicModule> modules;
    // The play handle of the module that is playing; 0 when none.
    MIDASmodulePlayHandle currentPlayHandle;
    // Non-zero once the library was found: it must then be closed at shutdown.
    HMODULE midasLibrary;
    MidasFunctions midas;
};
extern MusicState Music;

// Non-zero when the library runs with background play. Follows SoundInit.
BOOL MusicInit();
// The module handle for numbers 0 and up, the new record's address for -1; 0 on failure.
ObjectId MusicLoad(ObjectId number, const char* fileName);
// The new play handle, or 0.
MIDASmodulePlayHandle MusicPlay(ObjectId number);
// volume 0 to 100, applied only to a module that has been started.
void MusicVolume(ObjectId number, int32_t volume);
void MusicStop();
void MusicFree(ObjectId number);
void MusicShutdown();
