// DirectSound as the sound device uses it: the object, its cooperative level and the primary
// buffer, and the output stream that the music library mixes into.
#pragma once

#include "platform/win32/win32.h"

constexpr HRESULT DS_OK = 0;
constexpr HRESULT DSERR_GENERIC = E_FAIL;
constexpr HRESULT DSERR_INVALIDPARAM = E_INVALIDARG;
constexpr HRESULT DSERR_NODRIVER = static_cast<HRESULT>(0x88780078);
constexpr HRESULT DSERR_ALLOCATED = static_cast<HRESULT>(0x8878000A);

constexpr DWORD DSSCL_NORMAL = 1;
constexpr DWORD DSSCL_PRIORITY = 2;
constexpr DWORD DSBCAPS_PRIMARYBUFFER = 0x00000001;

struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
};

struct DSBUFFERDESC {
    DWORD dwSize;
    DWORD dwFlags;
    DWORD dwBufferBytes;
    DWORD dwReserved;
    WAVEFORMATEX* lpwfxFormat;
    GUID guid3DAlgorithm;
};

struct IDirectSoundBuffer : IUnknown {
    virtual HRESULT GetFormat(WAVEFORMATEX* format, DWORD size, DWORD* written) = 0;
};

struct IDirectSound : IUnknown {
    virtual HRESULT SetCooperativeLevel(HWND window, DWORD level) = 0;
    virtual HRESULT CreateSoundBuffer(const DSBUFFERDESC* description, IDirectSoundBuffer** buffer,
                                      IUnknown* outer) = 0;
};

// Exported by DSOUND.DLL; the runtime reaches it through LoadLibraryA and GetProcAddress.
HRESULT DirectSoundCreate(GUID* device, IDirectSound** object, IUnknown* outer);
using DirectSoundCreateFunction = HRESULT (*)(GUID*, IDirectSound**, IUnknown*);

// ---- Interface identifiers (values of our own; only compared) -------------------------------

inline constexpr GUID IID_IDirectSound = {
    0x5350D001, 0x0001, 0x0007, {'D', 'S', 'O', 'U', 'N', 'D', 0, 0}};
inline constexpr GUID IID_IDirectSoundBuffer = {
    0x5350D002, 0x0001, 0x0007, {'D', 'S', 'B', 'U', 'F', 0, 0, 0}};

constexpr WORD WAVE_FORMAT_PCM = 1;

// ---- The output stream ----------------------------------------------------------------------

// Writes into a stream from inside the device's pulls, where no thread of its own can (a web
// page): asked first in every pull, with the frames the pull takes.
struct DirectSoundPullProducer {
    virtual void ProduceFor(int frames) = 0;

  protected:
    ~DirectSoundPullProducer() = default;
};

// Told on the device's thread after each pull that leaves fewer frames queued than the mark it
// was set with, so that a producer sleeps until there is room to fill instead of polling. It
// must return at once: a pull waits for it.
struct DirectSoundRefillListener {
    virtual void RefillWanted() = 0;

  protected:
    ~DirectSoundRefillListener() = default;
};

// Interleaved 16-bit stereo frames on their way to the audio device. One producer (the music
// library's mixing thread) writes and the device's callback drains; neither side ever blocks,
// and a pull that finds too little is padded with silence.
struct DirectSoundStream {
    virtual int Rate() const = 0;
    virtual int Capacity() const = 0;
    virtual int FramesFree() const = 0;
    virtual int FramesQueued() const = 0;
    // Largest number of frames the device has asked for at once; 0 before its first pull.
    // A producer must keep at least this much queued or the next pull falls short.
    virtual int FramesPerPull() const = 0;
    // Queues up to frames frames; returns how many were taken.
    virtual int Write(const int16_t* samples, int frames) = 0;
    // Pulls that fell short once the producer had started writing, until it said it finished.
    virtual uint64_t Underruns() const = 0;
    // The producer stops writing: the stream runs dry on purpose, until the next Write.
    virtual void Finish() = 0;
    // The producer asked at each pull, or null for none. Changed only where no pull runs at the
    // same time: before the device plays, or on the thread of its pulls.
    virtual void SetPullProducer(DirectSoundPullProducer* producer) = 0;
    // The listener told after each pull that leaves fewer than markFrames queued, or null for
    // none. May change while the device pulls; a listener once set must outlive the stream's
    // pulls, as the one in flight may still tell it.
    virtual void SetRefillListener(DirectSoundRefillListener* listener, int markFrames) = 0;

  protected:
    ~DirectSoundStream() = default;
};

// The output stream of a DirectSound object made by DirectSoundCreate; null for any other object.
DirectSoundStream* DirectSoundStreamOf(IDirectSound* object);
