// The module-music library's calls as the runtime makes them (midas11.dll).
#pragma once

#include "platform/win32/win32.h"

using MIDASmodule = void*;
using MIDASmodulePlayHandle = DWORD;

constexpr int MIDAS_OPTION_MIXRATE = 1;
constexpr int MIDAS_OPTION_OUTPUTMODE = 2;
constexpr int MIDAS_OPTION_DSOUND_MODE = 5;
constexpr int MIDAS_OPTION_DSOUND_HWND = 6;
constexpr int MIDAS_OPTION_DSOUND_OBJECT = 7;
constexpr int MIDAS_OPTION_FILTER_MODE = 10;
constexpr DWORD MIDAS_MODE_16BIT_STEREO = 10;
constexpr DWORD MIDAS_FILTER_NONE = 0;
constexpr DWORD MIDAS_DSOUND_FORCE_STREAM = 3;

// Values that are handles (the window, the DirectSound object) travel as pointer-sized integers.
BOOL MIDASstartup();
BOOL MIDASsetOption(int option, uintptr_t value);
BOOL MIDASinit();
BOOL MIDASstartBackgroundPlay(DWORD pollRate);
MIDASmodule MIDASloadModule(const char* fileName);
BOOL MIDASfreeModule(MIDASmodule module);
MIDASmodulePlayHandle MIDASplayModule(MIDASmodule module, BOOL loopSong);
BOOL MIDASsetMusicVolume(MIDASmodulePlayHandle playHandle, DWORD volume);
BOOL MIDASstopModule(MIDASmodulePlayHandle playHandle);
BOOL MIDASstopBackgroundPlay();
BOOL MIDASclose();

// The stand-in's own: the largest module file that MIDASloadModule reads. The largest modules
// made are tens of megabytes; a larger file is refused as no module.
constexpr DWORD kMidasLargestModuleBytes = DWORD{64} << 20;

// The stand-in's own: mixes frames of output (interleaved 16-bit stereo at the output stream's
// rate) exactly as the background thread does, without its pacing and without the stream. For
// benchmarks and tests; after MIDASinit.
BOOL MIDASrender(int16_t* samples, int frames);

// The stand-in's own: whether MIDASstartBackgroundPlay mixes inside the output device's pulls
// instead of on a thread of its own, as in a web page, which has no threads (the default there;
// elsewhere the thread is).
void MIDASmixOnDevicePulls(bool onPulls);

// The stand-in's own: the length in seconds of one pass of the song that a play handle plays,
// from its start to its end; 0 when no such play exists.
double MIDASsongSeconds(MIDASmodulePlayHandle playHandle);

using MIDASstartupFunction = BOOL (*)();
using MIDASsetOptionFunction = BOOL (*)(int, uintptr_t);
using MIDASinitFunction = BOOL (*)();
using MIDASstartBackgroundPlayFunction = BOOL (*)(DWORD);
using MIDASloadModuleFunction = MIDASmodule (*)(const char*);
using MIDASfreeModuleFunction = BOOL (*)(MIDASmodule);
using MIDASplayModuleFunction = MIDASmodulePlayHandle (*)(MIDASmodule, BOOL);
using MIDASsetMusicVolumeFunction = BOOL (*)(MIDASmodulePlayHandle, DWORD);
using MIDASstopModuleFunction = BOOL (*)(MIDASmodulePlayHandle);
using MIDASstopBackgroundPlayFunction = BOOL (*)();
using MIDAScloseFunction = BOOL (*)();
