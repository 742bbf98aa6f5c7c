// The module-music library on libopenmpt. A loaded module keeps its file in memory; every start
// of a module gets a player of its own, made from that file; one background thread mixes the
// players into the output stream of the DirectSound object it was handed. The calls come from
// one thread; the mixing thread meets them only under the library's lock, which it holds for one
// block of mixing at a time, and players are destroyed only after they left the mix.
#include "platform/midas/midas.h"

#include <algorithm>
#include <cstdio>

#include "platform/midas/library.h"

using namespace midas;

namespace midas {

Library& State() {
    static Library* library = new Library();
    return *library;
}

}  // namespace midas

namespace {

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
    if (!MixerRunning(library) && !StartMixer(library, pollRate))
        return FALSE;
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
    SetLastError(ERROR_BAD_FORMAT);
    module->unplayed.reset(CreatePlayerUnlessStopped(&module->file));
    if (module->unplayed == nullptr)
        return nullptr;
    if (ModuleCutShort(module->file)) {
        std::fprintf(stderr,
                     "sprite: %s (%zu bytes): cut short: what is missing plays as silence\n",
                     fileName, module->file.size());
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
