#include "audio/sound.h"

#include "display/multimedia_base.h"

SoundDeviceState SoundDevice = {};

BOOL SoundInit() {
    // The description's size is that of this build's record (40 bytes with 64-bit pointers).
    SoundDevice.bufferDescription.dwSize = sizeof(DSBUFFERDESC);
    SoundDevice.bufferDescription.dwBufferBytes = 0;
    SoundDevice.bufferDescription.dwReserved = 0;
    SoundDevice.bufferDescription.lpwfxFormat = nullptr;
    if (!MultimediaBaseInit()) {
        return 0;
    }
    if (SoundDevice.directSound != nullptr) {
        return 1;
    }
    SoundDevice.library = LoadLibraryA("DSOUND.DLL");
    if (SoundDevice.library == nullptr) {
        return 0;
    }
    auto create = reinterpret_cast<DirectSoundCreateFunction>(
        GetProcAddress(SoundDevice.library, "DirectSoundCreate"));
    if (create == nullptr) {
        return 0;
    }
    if (create(nullptr, &SoundDevice.directSound, nullptr) != DS_OK) {
        return 0;
    }
    SoundDevice.soundWindow = MultimediaWindow;
    if (SoundDevice.directSound->SetCooperativeLevel(SoundDevice.soundWindow, DSSCL_PRIORITY) !=
        DS_OK) {
        return 0;
    }
    SoundDevice.bufferDescription.dwFlags = DSBCAPS_PRIMARYBUFFER;
    if (SoundDevice.directSound->CreateSoundBuffer(&SoundDevice.bufferDescription,
                                                   &SoundDevice.primaryBuffer, nullptr) != DS_OK) {
        return 0;
    }
    return 1;
}

void SoundShutdown() {
    // The handle stays recorded, as the object does: the music library holds the object until
    // it is closed, and the device goes with the object's last reference.
    if (SoundDevice.library != nullptr) {
        FreeLibrary(SoundDevice.library);
    }
}
