// The music library's state, shared by its calls (midas.cpp), its mixer (mixer.cpp) and its
// module files (module_file.cpp). The calls come from one thread; the mixing thread meets them
// only under the library's lock, which it holds for one block of mixing at a time.
#pragma once

#include <libopenmpt/libopenmpt.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/dsound/dsound.h"
#include "platform/midas/midas.h"
#include "platform/midas/testing.h"
#include "platform/os/os.h"

namespace midas {

constexpr int kChannels = 2;
// Frames mixed at a time, both by the thread and by MIDASrender.
constexpr int kBlockFrames = kMidasBlockFrames;
// What the thread keeps queued ahead of the device: about 46 ms at 44100 Hz, so a busy machine
// may hold the thread back that long before the device runs dry, and a volume change is still
// heard within 100 ms with the device's own buffer and the ramp.
constexpr int kQueuedFrames = 8 * kBlockFrames;
constexpr int kFullVolume = 64;
constexpr int kRampMilliseconds = 5;
constexpr DWORD kDefaultMixRate = 44100;
constexpr DWORD kLowestMixRate = 8000;
constexpr DWORD kHighestMixRate = 192000;
// The thread sleeps until the device's pulls ask for more; it looks by itself only when none
// has asked for this long. Shorter than the queue lasts, so that even a request never made
// would cost no sound. A polling rate asked for at the start sets a shorter look.
constexpr std::chrono::microseconds kLongestFallbackWait{25000};
constexpr std::chrono::microseconds kShortestFallbackWait{1000};

struct PlayerDeleter {
    void operator()(openmpt_module* player) const { openmpt_module_destroy(player); }
};
using PlayerPointer = std::unique_ptr<openmpt_module, PlayerDeleter>;

struct LoadedModule {
    std::vector<char> file;
    // The player made to check the file at loading, kept for the first start: reading a module
    // is the costliest part of starting it.
    PlayerPointer unplayed;
};

struct Play {
    MIDASmodulePlayHandle handle;
    LoadedModule* module;
    openmpt_module* player;
    // A song played without looping stays silent after its end until it is stopped.
    bool ended;
    // The gain in use and the one it ramps towards, 0 to 1 (volume / 64).
    float gain;
    float targetGain;
    float rampStep;
    int rampFramesLeft;
};

// A lock whose holder runs at the priority of its highest waiter: the mixing thread, raised above
// the rest, must not wait on a caller that a busy machine has set aside while it holds the lock.
class InheritingMutex {
  public:
    InheritingMutex() {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
        pthread_mutex_init(&mutex_, &attributes);
        pthread_mutexattr_destroy(&attributes);
    }
    ~InheritingMutex() { pthread_mutex_destroy(&mutex_); }
    InheritingMutex(const InheritingMutex&) = delete;
    InheritingMutex& operator=(const InheritingMutex&) = delete;
    void lock() { pthread_mutex_lock(&mutex_); }
    void unlock() { pthread_mutex_unlock(&mutex_); }
    bool try_lock() { return pthread_mutex_trylock(&mutex_) == 0; }

  private:
    pthread_mutex_t mutex_;
};

// Linear interpolation from the mix rate to the device's rate, over a queue of mixed frames.
struct RateConverter {
    std::vector<float> source;
    int sourceFrames = 0;
    // Where the next output frame lies, in frames from source[0].
    double position = 0;

    void Reset() {
        source.clear();
        sourceFrames = 0;
        position = 0;
    }
};

// A web page has no threads to mix on.
#if defined(__EMSCRIPTEN__)
constexpr bool kMixOnPullsByDefault = true;
#else
constexpr bool kMixOnPullsByDefault = false;
#endif

// Wakes the mixing thread from the device's pulls, and from a request to stop.
class RefillSignal final : public DirectSoundRefillListener {
  public:
    void RefillWanted() override { semaphore_.Release(); }
    bool Wait(std::chrono::microseconds limit) { return semaphore_.Acquire(limit); }

  private:
    os::Semaphore semaphore_;
};

struct Library {
    // Options, read by MIDASinit.
    bool started = false;
    DWORD outputMode = MIDAS_MODE_16BIT_STEREO;
    DWORD mixRate = kDefaultMixRate;
    DWORD filterMode = MIDAS_FILTER_NONE;
    DWORD soundMode = 0;
    HWND window = nullptr;
    IDirectSound* offeredObject = nullptr;

    // While initialised: the object, with one reference of ours, and its stream.
    bool initialised = false;
    IDirectSound* directSound = nullptr;
    DirectSoundStream* stream = nullptr;

    InheritingMutex lock;
    std::vector<std::unique_ptr<LoadedModule>> modules;
    std::vector<std::unique_ptr<Play>> plays;
    MIDASmodulePlayHandle lastHandle = 0;
    // The mix rate taken at MIDASinit; the option may change under a running mixer.
    int mixingRate = kDefaultMixRate;
    int rampFrames = 1;
    RateConverter converter;
    std::vector<float> mix;
    std::vector<float> playOutput;

    std::thread mixer;
    // Mixing inside the device's pulls instead of on the thread, and whether it runs.
    bool mixOnPulls = kMixOnPullsByDefault;
    bool pulling = false;
    std::atomic<bool> stopRequested{false};
    RefillSignal refill;
    std::chrono::microseconds fallbackWait = kLongestFallbackWait;
    // Set by tests; zero for none.
    std::chrono::microseconds fallbackWaitForTests{0};
    // What the thread did, for tests and measurements: its returns from waiting, its passes
    // that mixed (a first fill or an answer to a request), and the blocks mixed.
    std::atomic<uint64_t> wakeups{0};
    std::atomic<uint64_t> refills{0};
    std::atomic<uint64_t> blocks{0};
};

// Never destroyed: a mixing thread still running at exit must not meet a destroyed library.
Library& State();

// ---- The mixer (mixer.cpp) ------------------------------------------------------------------

// Fills frames (at most one block) of output at the device's rate; under the lock.
void MixBlock(Library& library, int16_t* samples, int frames);
// Keeps the device's stream filled from a thread of its own, or inside the device's pulls when
// library.mixOnPulls; after MIDASinit. False when the thread cannot start.
bool StartMixer(Library& library, DWORD pollRate);
bool MixerRunning(const Library& library);
void StopMixer(Library& library);

// ---- Module files (module_file.cpp) ---------------------------------------------------------

// A player of the module in file; null when libopenmpt does not read it.
openmpt_module* CreatePlayer(const std::vector<char>& file);
// The same, given up at once when the user asks the program to end meanwhile: null with the
// last error ERROR_OPERATION_ABORTED, the file's bytes gone with the abandoned load.
openmpt_module* CreatePlayerUnlessStopped(std::vector<char>* file);
// Reads a whole module file under the rules of every data file: a regular file, no larger than
// the largest modules made, and only as many bytes as its size promised. The last error tells
// why a file was refused.
bool ReadModuleFile(const char* fileName, std::vector<char>* file);
// Whether the module in file ends before the patterns and samples that its own header counts,
// for the layouts known here (XM, and MOD with 31 samples): libopenmpt plays what is missing as
// silence and says nothing. False for every other file, and where the header's claims cannot
// be followed.
bool ModuleCutShort(const std::vector<char>& file);

}  // namespace midas
