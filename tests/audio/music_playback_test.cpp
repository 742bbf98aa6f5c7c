// The whole chain as the demo drives it: sound device, music library, a module file, and the
// samples that reach the (headless) audio device.
#include <gtest/gtest.h>

#include <vector>

#include "audio/audio_fixture.h"
#include "audio/music.h"
#include "audio/sound.h"
#include "platform/midas/midas.h"
#include "platform/host/host.h"

namespace {

// Mixed on the library's own thread, or inside the device's pulls as in a web page.
class MusicPlaybackTest : public testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        StartRuntimeForTests();
        ResetSoundAndMusic();
        MIDASmixOnDevicePulls(GetParam());
        modulePath_ = WriteTestFile("song.mod", MakeSquareWaveModule());
        ASSERT_NE(SoundInit(), 0);
        ASSERT_NE(MusicInit(), 0);
        stream_ = DirectSoundStreamOf(SoundDevice.directSound);
        ASSERT_NE(stream_, nullptr);
    }
    void TearDown() override {
        SoundShutdown();
        MusicShutdown();
        ResetSoundAndMusic();
        MIDASmixOnDevicePulls(false);
    }

    std::vector<int16_t> Pull(int frames) { return PullAudio(stream_, frames, GetParam()); }
    // Plays out whatever was queued before the last change, ramp included.
    void PassQueuedAudio() { Pull(stream_->Capacity() + 1024); }

    std::string modulePath_;
    DirectSoundStream* stream_ = nullptr;
};

TEST_P(MusicPlaybackTest, ModuleIsHeardLoopsAndFollowsTheVolume) {
    ASSERT_NE(MusicLoad(0, modulePath_.c_str()), 0);
    MusicVolume(0, 1);
    ASSERT_NE(MusicPlay(0), 0u);
    PassQueuedAudio();
    // Full volume from the start, and still playing well past the song's end.
    const std::vector<int16_t> loud = Pull(3 * kSongFrames);
    EXPECT_GT(Rms(loud, 0, kSongFrames), 1000.0);
    EXPECT_GT(Rms(loud, 2 * kSongFrames, 3 * kSongFrames), 1000.0);

    MusicVolume(0, 25);
    PassQueuedAudio();
    const std::vector<int16_t> quiet = Pull(3 * kSongFrames);
    // Whole songs on both sides, so that the same notes are compared.
    EXPECT_NEAR(Rms(loud, 0, 3 * kSongFrames) / Rms(quiet, 0, 3 * kSongFrames), 4.0, 0.2);
    EXPECT_EQ(stream_->Underruns(), 0u);

    MusicStop();
    PassQueuedAudio();
    EXPECT_EQ(Rms(Pull(2048), 0, 2048), 0.0);
}

TEST_P(MusicPlaybackTest, SoundShutdownBeforeMusicShutdownKeepsTheMixerSafe) {
    ASSERT_NE(MusicLoad(-1, modulePath_.c_str()), 0);
    ASSERT_NE(MusicLoad(0, modulePath_.c_str()), 0);
    ASSERT_NE(MusicPlay(0), 0u);
    SoundShutdown();
    // Between the two shutdowns the mixer still plays through the object.
    EXPECT_GT(Rms(Pull(8192), 4096, 8192), 1000.0);
    MusicShutdown();
    EXPECT_FALSE(Music.modules.Initialised());
    // The sound device's own reference is all that is left of the object.
    EXPECT_EQ(SoundDevice.directSound->AddRef(), 3u);
    SoundDevice.directSound->Release();
}

INSTANTIATE_TEST_SUITE_P(Mixing, MusicPlaybackTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "OnDevicePulls" : "OnItsThread";
                         });

}  // namespace
