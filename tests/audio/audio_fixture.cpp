/*
 * Gives the audio tests their files, level measurements, output pulls and resets.
 * StartRuntimeForTests must run before a case uses the platform, and ResetSoundAndMusic puts the
 * shared SoundDevice and Music globals back between cases. PullAudio normally waits for a mixing
 * thread to fill the stream, then drains it through the headless host.
 */
#include "audio/audio_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include <unistd.h>

#include "audio/music.h"
#include "audio/sound.h"
#include "platform/midas/midas.h"
#include "platform/host/host.h"
#include "platform/win32/modules.h"
#include "runtime/memory.h"

namespace {

constexpr int kPullFrames = 512;

}  // namespace

std::string WriteTestFile(const std::string& name, const std::vector<uint8_t>& bytes) {
    // Each test runs in a process of its own, and ctest runs several at once: keep names apart.
    const std::string path = testing::TempDir() + std::to_string(getpid()) + "_" + name;
    std::ofstream output(path, std::ios::binary | std::ios::trunc);
    output.write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
    return path;
}

double Rms(const std::vector<int16_t>& samples, int first, int last) {
    double sum = 0;
    // Frames are stereo pairs, so frame n starts at sample 2n. Both channels count: one frame of 3
    // and 4 gives the root of 25 / 2, about 3.54.
    for (int i = first * 2; i < last * 2; ++i) {
        sum += static_cast<double>(samples[i]) * samples[i];
    }
    // An empty range gives 0 instead of dividing by zero.
    return last > first ? std::sqrt(sum / ((last - first) * 2)) : 0.0;
}

std::vector<int16_t> PullAudio(DirectSoundStream* stream, int frames, bool mixedByPulls) {
    std::vector<int16_t> samples;
    samples.reserve(static_cast<size_t>(frames) * 2);
    // Pulls whole blocks: 1000 frames take two blocks, 1024 frames, and the surplus 24 are
    // consumed from the stream and then cut off by the final resize.
    for (int pulled = 0; pulled < frames; pulled += kPullFrames) {
        // The deadline is set anew for each block, so a long pull is not limited to five seconds
        // in total.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!mixedByPulls && stream->FramesQueued() < kPullFrames &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!mixedByPulls) {
            // A failed check is recorded but does not stop the loop, so the result still has the
            // requested length.
            EXPECT_GE(stream->FramesQueued(), kPullFrames)
                << "the mixer stopped feeding the stream";
        }
        const std::vector<int16_t> block = host::HeadlessAudioPull(kPullFrames);
        samples.insert(samples.end(), block.begin(), block.end());
    }
    samples.resize(static_cast<size_t>(frames) * 2);
    return samples;
}

void StartRuntimeForTests() {
    // The static initialiser runs once, however often the fixtures call this.
    static const bool started = [] {
        host::UseHeadless();
        ProgramHeapCreate();
        ObjectHeapCreate();
        PlatformRegisterStandardModules();
        return true;
    }();
    (void)started;
}

void ResetSoundAndMusic() {
    // A case that failed half-way may have left the real library running.
    MIDASclose();
    if (SoundDevice.primaryBuffer != nullptr)
        SoundDevice.primaryBuffer->Release();
    if (SoundDevice.directSound != nullptr)
        SoundDevice.directSound->Release();
    // The program's reference to DSOUND.DLL, unless SoundShutdown gave it up.
    if (SoundDevice.library != nullptr && PlatformModuleReferences("DSOUND.DLL") > 0) {
        FreeLibrary(SoundDevice.library);
    }
    // Cleared only after the releases, which need the pointers held here.
    SoundDevice = {};
    Music = {};
    host::HeadlessSetAudioAvailable(true);
    PlatformRegisterStandardModules();
    // Undoes a case that made a library look absent; otherwise later cases would inherit the
    // missing module.
    PlatformSetModuleMissing("DSOUND.DLL", false);
    PlatformSetModuleMissing("midas11.dll", false);
}
