// The module-music library on libopenmpt. A loaded module keeps its file in memory; every start
// of a module gets a player of its own, made from that file; one background thread mixes the
// players into the output stream of the DirectSound object it was handed. The calls come from
// one thread; the mixing thread meets them only under the library's lock, which it holds for one
// block of mixing at a time, and players are destroyed only after they left the mix.
#include "platform/midas/midas.h"

#include <libopenmpt/libopenmpt.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/dsound/dsound.h"

namespace {

constexpr int kChannels = 2;
// Frames mixed at a time, both by the thread and by MIDASrender.
constexpr int kBlockFrames = 256;
// What the thread keeps queued ahead of the device: about 46 ms at 44100 Hz, so a busy machine
// may hold the thread back that long before the device runs dry, and a volume change is still
// heard within 100 ms with the device's own buffer and the ramp.
constexpr int kQueuedFrames = 8 * kBlockFrames;
constexpr int kFullVolume = 64;
constexpr int kRampMilliseconds = 5;
constexpr DWORD kDefaultMixRate = 44100;
constexpr DWORD kLowestMixRate = 8000;
constexpr DWORD kHighestMixRate = 192000;
constexpr std::chrono::microseconds kDefaultPollInterval{2000};
constexpr std::chrono::microseconds kShortestPollInterval{1000};
constexpr std::chrono::microseconds kLongestPollInterval{5000};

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
    std::mutex stopLock;
    std::condition_variable stopSignal;
    bool stopRequested = false;
    std::chrono::microseconds pollInterval = kDefaultPollInterval;
};

// Never destroyed: a mixing thread still running at exit must not meet a destroyed library.
Library& State() {
    static Library* library = new Library();
    return *library;
}

// ---- Mixing (under the lock) ----------------------------------------------------------------

// Adds frames frames of every playing module at the mix rate to mix, which is zeroed first.
void MixPlays(Library& library, float* mix, int frames) {
    std::fill(mix, mix + frames * kChannels, 0.0f);
    float* output = library.playOutput.data();
    for (const std::unique_ptr<Play>& play : library.plays) {
        if (play->ended)
            continue;
        const int rendered = static_cast<int>(openmpt_module_read_interleaved_float_stereo(
            play->player, library.mixingRate, static_cast<size_t>(frames), output));
        if (rendered < frames)
            play->ended = true;
        for (int frame = 0; frame < rendered; ++frame) {
            if (play->rampFramesLeft > 0) {
                play->gain += play->rampStep;
                if (--play->rampFramesLeft == 0)
                    play->gain = play->targetGain;
            }
            mix[frame * 2] += output[frame * 2] * play->gain;
            mix[frame * 2 + 1] += output[frame * 2 + 1] * play->gain;
        }
    }
}

int16_t ToSample(float value) {
    const float scaled = std::clamp(value * 32767.0f, -32768.0f, 32767.0f);
    return static_cast<int16_t>(std::lrint(scaled));
}

// Fills frames (at most one block) of output at the device's rate.
void MixBlock(Library& library, int16_t* samples, int frames) {
    float* mix = library.mix.data();
    const int deviceRate = library.stream->Rate();
    if (library.mixingRate == deviceRate) {
        MixPlays(library, mix, frames);
        for (int sample = 0; sample < frames * kChannels; ++sample) {
            samples[sample] = ToSample(mix[sample]);
        }
        return;
    }
    RateConverter& converter = library.converter;
    const double step = static_cast<double>(library.mixingRate) / deviceRate;
    for (int frame = 0; frame < frames; ++frame) {
        auto index = static_cast<int>(converter.position);
        if (index + 1 >= converter.sourceFrames) {
            // Keep the frames still needed, then mix another block behind them.
            const int kept = std::max(0, converter.sourceFrames - index);
            converter.source.erase(converter.source.begin(),
                                   converter.source.begin() + (converter.sourceFrames - kept) * 2);
            converter.position -= converter.sourceFrames - kept;
            converter.sourceFrames = kept;
            index = static_cast<int>(converter.position);
            converter.source.resize(static_cast<size_t>(kept + kBlockFrames) * kChannels);
            MixPlays(library, converter.source.data() + kept * kChannels, kBlockFrames);
            converter.sourceFrames += kBlockFrames;
        }
        const auto fraction = static_cast<float>(converter.position - index);
        for (int channel = 0; channel < kChannels; ++channel) {
            const float from = converter.source[index * 2 + channel];
            const float to = converter.source[(index + 1) * 2 + channel];
            samples[frame * 2 + channel] = ToSample(from + (to - from) * fraction);
        }
        converter.position += step;
    }
}

Play* FindPlay(Library& library, MIDASmodulePlayHandle handle) {
    for (const std::unique_ptr<Play>& play : library.plays) {
        if (play->handle == handle)
            return play.get();
    }
    return nullptr;
}

// Takes out of the mix every play that matches; the caller destroys the players unlocked.
template <typename Match>
std::vector<PlayerPointer> TakePlays(Library& library, Match match) {
    std::vector<PlayerPointer> taken;
    auto& plays = library.plays;
    for (auto play = plays.begin(); play != plays.end();) {
        if (match(**play)) {
            taken.emplace_back((*play)->player);
            play = plays.erase(play);
        } else {
            ++play;
        }
    }
    return taken;
}

// ---- The mixing thread ----------------------------------------------------------------------

// Asks for the prompt scheduling sound needs: a real-time class where the system grants it,
// else a raised priority; without either right the thread runs as it is.
void RaiseMixerPriority() {
#if defined(SYS_gettid)
    sched_param parameters{};
    parameters.sched_priority = sched_get_priority_min(SCHED_RR);
    if (pthread_setschedparam(pthread_self(), SCHED_RR, &parameters) == 0)
        return;
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), -10);
#endif
}

// Keeps kQueuedFrames, and at least one device pull more than the device takes at once.
void MixerLoop(Library& library) {
    RaiseMixerPriority();
    DirectSoundStream& stream = *library.stream;
    std::vector<int16_t> block(kBlockFrames * kChannels);
    std::unique_lock<std::mutex> waiting(library.stopLock);
    while (!library.stopRequested) {
        waiting.unlock();
        const int depth = std::min(stream.Capacity() - kBlockFrames,
                                   std::max(stream.FramesPerPull() + kBlockFrames, kQueuedFrames));
        while (stream.FramesQueued() < depth) {
            {
                std::lock_guard<InheritingMutex> hold(library.lock);
                MixBlock(library, block.data(), kBlockFrames);
            }
            stream.Write(block.data(), kBlockFrames);
        }
        waiting.lock();
        library.stopSignal.wait_for(waiting, library.pollInterval,
                                    [&library] { return library.stopRequested; });
    }
}

// Keeps what the pull takes queued, mixed in blocks as the thread would.
class PullMixer final : public DirectSoundPullProducer {
  public:
    explicit PullMixer(Library& library) : library_(library), block_(kBlockFrames * kChannels) {}

    void ProduceFor(int frames) override {
        DirectSoundStream& stream = *library_.stream;
        const int depth = std::min(stream.Capacity() - kBlockFrames, frames);
        while (stream.FramesQueued() < depth) {
            {
                std::lock_guard<InheritingMutex> hold(library_.lock);
                MixBlock(library_, block_.data(), kBlockFrames);
            }
            stream.Write(block_.data(), kBlockFrames);
        }
    }

  private:
    Library& library_;
    std::vector<int16_t> block_;
};

bool MixerRunning(const Library& library) {
    return library.mixer.joinable() || library.pulling;
}

void StopMixer(Library& library) {
    if (library.pulling) {
        library.stream->SetPullProducer(nullptr);
        library.pulling = false;
        library.stream->Finish();
        return;
    }
    if (!library.mixer.joinable())
        return;
    {
        std::lock_guard<std::mutex> hold(library.stopLock);
        library.stopRequested = true;
    }
    library.stopSignal.notify_all();
    library.mixer.join();
    library.stream->Finish();
}

openmpt_module* CreatePlayer(const std::vector<char>& file) {
    int error = OPENMPT_ERROR_OK;
    return openmpt_module_create_from_memory2(file.data(), file.size(), &openmpt_log_func_silent,
                                              nullptr, &openmpt_error_func_ignore, nullptr, &error,
                                              nullptr, nullptr);
}

// Reads a whole module file under the rules of every data file: a regular file, no larger than
// the largest modules made, and only as many bytes as its size promised. The last error tells
// why a file was refused.
bool ReadModuleFile(const char* fileName, std::vector<char>* file) {
    HANDLE handle = CreateFileA(fileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    DWORD sizeHigh = 0;
    const DWORD size = GetFileSize(handle, &sizeHigh);
    DWORD error = ERROR_SUCCESS;
    if (size == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) {
        error = GetLastError();
    } else if (sizeHigh != 0 || size > kMidasLargestModuleBytes) {
        error = ERROR_FILE_TOO_LARGE;
    } else {
        try {
            file->resize(size);
        } catch (const std::bad_alloc&) {
            error = ERROR_NOT_ENOUGH_MEMORY;
        }
    }
    DWORD read = 0;
    if (error == ERROR_SUCCESS && !ReadFile(handle, file->data(), size, &read, nullptr))
        error = GetLastError();
    CloseHandle(handle);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return false;
    }
    // A file that shrank meanwhile is what is left of it.
    file->resize(read);
    return true;
}

}  // namespace

BOOL MIDASstartup() {
    Library& library = State();
    if (library.initialised)
        return FALSE;
    library.outputMode = MIDAS_MODE_16BIT_STEREO;
    library.mixRate = kDefaultMixRate;
    library.filterMode = MIDAS_FILTER_NONE;
    library.soundMode = 0;
    library.window = nullptr;
    library.offeredObject = nullptr;
    library.started = true;
    return TRUE;
}

BOOL MIDASsetOption(int option, uintptr_t value) {
    Library& library = State();
    switch (option) {
        case MIDAS_OPTION_OUTPUTMODE:
            // The device takes 16-bit stereo only.
            if (value != MIDAS_MODE_16BIT_STEREO)
                return FALSE;
            library.outputMode = static_cast<DWORD>(value);
            return TRUE;
        case MIDAS_OPTION_MIXRATE:
            if (value < kLowestMixRate || value > kHighestMixRate)
                return FALSE;
            library.mixRate = static_cast<DWORD>(value);
            return TRUE;
        case MIDAS_OPTION_FILTER_MODE:
            library.filterMode = static_cast<DWORD>(value);
            return TRUE;
        case MIDAS_OPTION_DSOUND_HWND:
            library.window = reinterpret_cast<HWND>(value);
            return TRUE;
        case MIDAS_OPTION_DSOUND_MODE:
            library.soundMode = static_cast<DWORD>(value);
            return TRUE;
        case MIDAS_OPTION_DSOUND_OBJECT:
            library.offeredObject = reinterpret_cast<IDirectSound*>(value);
            return TRUE;
        default:
            return FALSE;
    }
}

BOOL MIDASinit() {
    Library& library = State();
    if (library.initialised)
        return TRUE;
    if (!library.started || library.offeredObject == nullptr)
        return FALSE;
    DirectSoundStream* stream = DirectSoundStreamOf(library.offeredObject);
    if (stream == nullptr)
        return FALSE;
    // Our own reference keeps the device playing until MIDASclose, whatever its creator does.
    library.offeredObject->AddRef();
    library.directSound = library.offeredObject;
    library.stream = stream;
    std::lock_guard<InheritingMutex> hold(library.lock);
    library.mixingRate = static_cast<int>(library.mixRate);
    library.rampFrames = std::max(1, library.mixingRate * kRampMilliseconds / 1000);
    library.converter.Reset();
    library.mix.assign(kBlockFrames * kChannels, 0.0f);
    library.playOutput.assign(kBlockFrames * kChannels, 0.0f);
    library.initialised = true;
    return TRUE;
}

BOOL MIDASstartBackgroundPlay(DWORD pollRate) {
    Library& library = State();
    if (!library.initialised)
        return FALSE;
    if (MixerRunning(library))
        return TRUE;
    if (library.mixOnPulls) {
        // The library is one and never goes, and so is its mixer.
        static PullMixer pullMixer(library);
        library.stream->SetPullProducer(&pullMixer);
        library.pulling = true;
        return TRUE;
    }
    // pollRate is in polls per second; 0 asks for the default.
    library.pollInterval = kDefaultPollInterval;
    if (pollRate != 0) {
        library.pollInterval = std::clamp(std::chrono::microseconds(1000000 / pollRate),
                                          kShortestPollInterval, kLongestPollInterval);
    }
    library.stopRequested = false;
    library.mixer = std::thread(MixerLoop, std::ref(library));
    return TRUE;
}

MIDASmodule MIDASloadModule(const char* fileName) {
    if (fileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto module = std::make_unique<LoadedModule>();
    if (!ReadModuleFile(fileName, &module->file))
        return nullptr;
    // Damaged or unknown files are refused here, not at their first start.
    module->unplayed.reset(CreatePlayer(module->file));
    if (module->unplayed == nullptr) {
        SetLastError(ERROR_BAD_FORMAT);
        return nullptr;
    }
    Library& library = State();
    std::lock_guard<InheritingMutex> hold(library.lock);
    library.modules.push_back(std::move(module));
    SetLastError(ERROR_SUCCESS);
    return library.modules.back().get();
}

BOOL MIDASfreeModule(MIDASmodule module) {
    Library& library = State();
    std::unique_ptr<LoadedModule> freed;
    std::vector<PlayerPointer> players;
    {
        std::lock_guard<InheritingMutex> hold(library.lock);
        auto found = std::find_if(library.modules.begin(), library.modules.end(),
                                  [module](const auto& held) { return held.get() == module; });
        if (found == library.modules.end())
            return FALSE;
        players = TakePlays(library, [module](const Play& play) { return play.module == module; });
        freed = std::move(*found);
        library.modules.erase(found);
    }
    return TRUE;
}

MIDASmodulePlayHandle MIDASplayModule(MIDASmodule module, BOOL loopSong) {
    Library& library = State();
    if (!library.initialised)
        return 0;
    LoadedModule* loaded = nullptr;
    PlayerPointer player;
    {
        std::lock_guard<InheritingMutex> hold(library.lock);
        for (const auto& held : library.modules) {
            if (held.get() == module)
                loaded = held.get();
        }
        if (loaded != nullptr)
            player = std::move(loaded->unplayed);
    }
    if (loaded == nullptr)
        return 0;
    // Made unlocked: reading a module takes far longer than the mixer may wait.
    if (player == nullptr)
        player.reset(CreatePlayer(loaded->file));
    if (player == nullptr)
        return 0;
    openmpt_module_set_repeat_count(player.get(), loopSong ? -1 : 0);

    auto play = std::make_unique<Play>();
    play->module = loaded;
    play->gain = 1.0f;
    play->targetGain = 1.0f;
    std::lock_guard<InheritingMutex> hold(library.lock);
    if (++library.lastHandle == 0)
        ++library.lastHandle;
    play->handle = library.lastHandle;
    play->player = player.release();
    library.plays.push_back(std::move(play));
    return library.lastHandle;
}

BOOL MIDASsetMusicVolume(MIDASmodulePlayHandle playHandle, DWORD volume) {
    Library& library = State();
    // The volume is a signed number; outside 0 to 64 it is held at the nearer end.
    const int32_t level = std::clamp(static_cast<int32_t>(volume), 0, kFullVolume);
    std::lock_guard<InheritingMutex> hold(library.lock);
    Play* play = FindPlay(library, playHandle);
    if (play == nullptr)
        return FALSE;
    const float target = static_cast<float>(level) / kFullVolume;
    if (target != play->targetGain) {
        // Always the same ramp length, so that any change is heard equally soon and never clicks.
        play->targetGain = target;
        play->rampFramesLeft = library.rampFrames;
        play->rampStep = (target - play->gain) / static_cast<float>(library.rampFrames);
    }
    return TRUE;
}

BOOL MIDASstopModule(MIDASmodulePlayHandle playHandle) {
    Library& library = State();
    std::vector<PlayerPointer> players;
    {
        std::lock_guard<InheritingMutex> hold(library.lock);
        players = TakePlays(library,
                            [playHandle](const Play& play) { return play.handle == playHandle; });
    }
    return players.empty() ? FALSE : TRUE;
}

BOOL MIDASstopBackgroundPlay() {
    Library& library = State();
    if (!MixerRunning(library))
        return FALSE;
    StopMixer(library);
    return TRUE;
}

BOOL MIDASclose() {
    Library& library = State();
    if (!library.started)
        return FALSE;
    StopMixer(library);
    std::vector<PlayerPointer> players;
    std::vector<std::unique_ptr<LoadedModule>> modules;
    {
        std::lock_guard<InheritingMutex> hold(library.lock);
        players = TakePlays(library, [](const Play&) { return true; });
        modules.swap(library.modules);
    }
    if (library.directSound != nullptr) {
        library.directSound->Release();
    }
    library.directSound = nullptr;
    library.stream = nullptr;
    library.initialised = false;
    library.started = false;
    return TRUE;
}

BOOL MIDASrender(int16_t* samples, int frames) {
    Library& library = State();
    if (!library.initialised || samples == nullptr || frames < 0)
        return FALSE;
    for (int done = 0; done < frames; done += kBlockFrames) {
        std::lock_guard<InheritingMutex> hold(library.lock);
        MixBlock(library, samples + done * kChannels, std::min(kBlockFrames, frames - done));
    }
    return TRUE;
}

void MIDASmixOnDevicePulls(bool onPulls) {
    State().mixOnPulls = onPulls;
}

double MIDASsongSeconds(MIDASmodulePlayHandle playHandle) {
    Library& library = State();
    std::lock_guard<InheritingMutex> hold(library.lock);
    const Play* play = FindPlay(library, playHandle);
    return play != nullptr ? openmpt_module_get_duration_seconds(play->player) : 0.0;
}
