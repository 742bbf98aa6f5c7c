// The sound device: DirectSound, loaded at run time, bound at priority level to the
// MultimediaWindow, with its primary buffer. The music modules play through its object.
#pragma once

#include "platform/dsound/dsound.h"
#include "platform/win32/win32.h"

struct SoundDeviceState {
    HMODULE library;
    IDirectSound* directSound;
    // The window DirectSound is bound to; the music library is handed it too.
    HWND soundWindow;
    IDirectSoundBuffer* primaryBuffer;
    DSBUFFERDESC bufferDescription;
};
extern SoundDeviceState SoundDevice;

BOOL SoundInit();
// Gives up the program's reference to DSOUND.DLL only: the music library still plays through
// the object until MusicShutdown has closed it.
void SoundShutdown();
