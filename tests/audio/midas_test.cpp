// The module-music stand-in on libopenmpt: loading, looping, volume with its ramp, the mix rate,
// and the mixing thread's hold on the DirectSound object.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_fixture.h"
#include "platform/dsound/dsound.h"
#include "platform/midas/library.h"
#include "platform/midas/midas.h"
#include "platform/midas/testing.h"
#include "platform/host/host.h"

namespace {

// Each test gets a fresh DirectSound object and a small module file; the library itself is started
// by the test, usually through Start. Tests then either call Render, which mixes on the calling
// thread, or start background play and pull from the stream.
class MidasTest : public testing::Test {
  protected:
    void SetUp() override {
        StartRuntimeForTests();
        host::HeadlessSetAudioAvailable(true);
        ASSERT_EQ(DirectSoundCreate(nullptr, &object_, nullptr), DS_OK);
        modulePath_ = WriteTestFile("square.mod", MakeSquareWaveModule());
    }
    void TearDown() override {
        // Closing the library ends its mixing thread and drops its own reference to the
        // DirectSound object. The release below is then the last one, so the device closes and the
        // next SetUp can open it.
        MIDASclose();
        if (object_ != nullptr)
            object_->Release();
    }

    // Starts the library on the test's device, at mixRate.
    void Start(uintptr_t mixRate = 44100) {
        // The options must be in place before MIDASinit, which needs the DirectSound object. A
        // failed assertion here returns from Start only; the test that called it goes on.
        ASSERT_TRUE(MIDASstartup());
        ASSERT_TRUE(MIDASsetOption(MIDAS_OPTION_OUTPUTMODE, MIDAS_MODE_16BIT_STEREO));
        ASSERT_TRUE(MIDASsetOption(MIDAS_OPTION_MIXRATE, mixRate));
        ASSERT_TRUE(
            MIDASsetOption(MIDAS_OPTION_DSOUND_OBJECT, reinterpret_cast<uintptr_t>(object_)));
        ASSERT_TRUE(MIDASinit());
    }
    // Mixes directly into memory, without the stream or a thread, so the samples do not depend on
    // timing.
    static std::vector<int16_t> Render(int frames) {
        std::vector<int16_t> samples(static_cast<size_t>(frames) * 2);
        EXPECT_TRUE(MIDASrender(samples.data(), frames));
        return samples;
    }

    IDirectSound* object_ = nullptr;
    std::string modulePath_;
};

// Waits until done() holds, looking every millisecond; false when it still did not after ten
// seconds (a stalled mixer), so that a test fails instead of hanging.
template <typename Condition>
bool WaitUntil(Condition done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// What the mixing thread keeps queued once the largest pull so far took largestPull frames.
int QueueDepth(const DirectSoundStream* stream, int largestPull) {
    return std::min(stream->Capacity() - kMidasBlockFrames,
                    std::max(largestPull + kMidasBlockFrames, 2048));
}

// Runs call on a thread of its own and expects it to return TRUE. One that has not returned
// after 30 seconds fails the test and ends the process, which could not be torn down.
void ExpectReturnsTrue(const char* what, BOOL (*call)()) {
    auto result = std::make_shared<std::promise<BOOL>>();
    std::future<BOOL> answer = result->get_future();
    std::thread([result, call] { result->set_value(call()); }).detach();
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << what << " did not return";
        std::fflush(stdout);
        std::_Exit(1);
    }
    EXPECT_TRUE(answer.get()) << what;
}

// Sign changes of the left channel per second of output: the pitch, near enough.
double CrossingsPerSecond(const std::vector<int16_t>& samples, int rate) {
    // Counts on left samples only, hence the step of 2. A tone crosses twice per period, so a 441
    // Hz square wave gives about 882. Tests compare two such figures, so the factor of two does
    // not matter. Needs at least one frame.
    int crossings = 0;
    for (size_t i = 2; i < samples.size(); i += 2) {
        if ((samples[i - 2] < 0) != (samples[i] < 0))
            ++crossings;
    }
    return crossings * static_cast<double>(rate) / (samples.size() / 2);
}

TEST_F(MidasTest, LoadRefusesMissingDamagedAndUnknownFiles) {
    Start();
    std::vector<uint8_t> noise(5000);
    // A fixed seed gives the same noise on every run with a given C library, so a failure can be
    // repeated.
    std::srand(7);
    for (uint8_t& byte : noise)
        byte = static_cast<uint8_t>(std::rand());
    // A valid module cut to its first 600 bytes: it begins correctly but lacks the rest of its
    // data.
    std::vector<uint8_t> cut = MakeSquareWaveModule();
    cut.resize(600);
    const std::vector<uint8_t> text = {'h', 'e', 'l', 'l', 'o', '\n'};
    EXPECT_EQ(MIDASloadModule(nullptr), nullptr);
    EXPECT_EQ(MIDASloadModule((testing::TempDir() + "no such module.xm").c_str()), nullptr);
    EXPECT_EQ(MIDASloadModule(WriteTestFile("empty.xm", {}).c_str()), nullptr);
    EXPECT_EQ(MIDASloadModule(WriteTestFile("noise.xm", noise).c_str()), nullptr);
    EXPECT_EQ(MIDASloadModule(WriteTestFile("cut.mod", cut).c_str()), nullptr);
    EXPECT_EQ(MIDASloadModule(WriteTestFile("text.xm", text).c_str()), nullptr);
    // The intact module loads after all the refusals, which shows that the library was working and
    // that the files were the reason.
    EXPECT_NE(MIDASloadModule(modulePath_.c_str()), nullptr);
}

// A module that ends before what its header counts, cut at any place, and none that holds it all,
// with or without bytes after it.
TEST(ModuleCutShortTest, IsTheModuleThatEndsBeforeWhatItsHeaderCounts) {
    std::ifstream input(SPRITE_SOURCE_DIR "/assets/ms.xm", std::ios::binary);
    const std::vector<char> xm((std::istreambuf_iterator<char>(input)),
                               std::istreambuf_iterator<char>());
    ASSERT_GT(xm.size(), 60000u);
    const std::vector<uint8_t> made = MakeSquareWaveModule();
    const std::vector<char> mod(made.begin(), made.end());
    struct Case {
        const char* what;
        const std::vector<char>& whole;
        size_t kept;  // bytes kept (more than the file: zeros after it)
        bool cut;
    };
    const Case cases[] = {
        {"whole XM", xm, xm.size(), false},
        {"XM and more", xm, xm.size() + 100, false},
        {"XM less its last byte", xm, xm.size() - 1, true},
        {"XM cut in its samples", xm, xm.size() / 2, true},
        {"XM cut in its patterns", xm, 2000, true},
        {"XM cut in its header", xm, 100, true},
        {"whole MOD", mod, mod.size(), false},
        {"MOD and more", mod, mod.size() + 7, false},
        {"MOD less its last byte", mod, mod.size() - 1, true},
        {"MOD cut in its pattern", mod, 1084 + 100, true},
    };
    for (const Case& c : cases) {
        std::vector<char> file(c.whole.begin(), c.whole.begin() + std::min(c.kept, c.whole.size()));
        file.resize(c.kept, 0);
        EXPECT_EQ(midas::ModuleCutShort(file), c.cut) << c.what;
    }
    std::vector<char> noise(5000);
    std::srand(7);
    for (char& byte : noise)
        byte = static_cast<char>(std::rand());
    EXPECT_FALSE(midas::ModuleCutShort(noise));
    EXPECT_FALSE(midas::ModuleCutShort({}));
}

// The user is told of a module cut short in one line that names it, and of no other.
TEST_F(MidasTest, LoadSaysSoOfAModuleCutShort) {
    std::ifstream input(SPRITE_SOURCE_DIR "/assets/ms.xm", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(input)),
                               std::istreambuf_iterator<char>());
    const std::string whole = WriteTestFile("whole.xm", bytes);
    bytes.resize(bytes.size() / 2);
    const std::string cut = WriteTestFile("cut.xm", bytes);
    testing::internal::CaptureStderr();
    MIDASmodule wholeModule = MIDASloadModule(whole.c_str());
    const std::string saidOfWhole = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStderr();
    MIDASmodule cutModule = MIDASloadModule(cut.c_str());
    const std::string saidOfCut = testing::internal::GetCapturedStderr();
    EXPECT_NE(wholeModule, nullptr);
    EXPECT_NE(cutModule, nullptr);
    EXPECT_EQ(saidOfWhole, "");
    EXPECT_EQ(saidOfCut, "sprite: " + cut + " (" + std::to_string(bytes.size()) +
                             " bytes): cut short: what is missing plays as silence\n");
    MIDASfreeModule(wholeModule);
    MIDASfreeModule(cutModule);
}

// A module file may be as large as the largest modules made, and not a byte larger, whatever
// the low 32 bits of a larger size say.
TEST_F(MidasTest, LoadTakesFilesUpToTheLargestModuleSize) {
    const std::vector<uint8_t> module = MakeSquareWaveModule();
    constexpr off_t kFourGiB = off_t{1} << 32;
    for (const off_t size : {off_t{kMidasLargestModuleBytes}, off_t{kMidasLargestModuleBytes} + 1,
                             kFourGiB - 1, kFourGiB, kFourGiB + static_cast<off_t>(module.size()),
                             kFourGiB + off_t{kMidasLargestModuleBytes}}) {
        const std::string path = WriteTestFile("padded.mod", module);
        ASSERT_EQ(truncate(path.c_str(), size), 0);
        SCOPED_TRACE(size);
        MIDASmodule loaded = MIDASloadModule(path.c_str());
        if (size <= off_t{kMidasLargestModuleBytes}) {
            EXPECT_NE(loaded, nullptr);
            EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
            MIDASfreeModule(loaded);
        } else {
            EXPECT_EQ(loaded, nullptr);
            EXPECT_EQ(GetLastError(), ERROR_FILE_TOO_LARGE);
        }
        std::remove(path.c_str());
    }
}

// The music library takes a second or more over the largest module file and cannot be
// interrupted; a request to end meanwhile is honoured at once, the load refused as given up.
// The player's making waits at a gate that opens only after the load has returned (or after ten
// seconds), so the load is under way when the request comes on any machine.
TEST(MidasStopDeathTest, LoadGivesWayToARequestToEnd) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            alarm(30);
            host::UseHeadless();
            host::CatchTerminationSignals();
            std::mutex lock;
            std::condition_variable changed;
            bool making = false;
            bool open = false;
            MidasSetPlayerMakingHook([&] {
                std::unique_lock<std::mutex> hold(lock);
                making = true;
                changed.notify_all();
                changed.wait_for(hold, std::chrono::seconds(10), [&] { return open; });
            });
            std::chrono::steady_clock::time_point asked{};
            std::thread asker([&] {
                std::unique_lock<std::mutex> hold(lock);
                if (!changed.wait_for(hold, std::chrono::seconds(10), [&] { return making; }))
                    return;
                asked = std::chrono::steady_clock::now();
                raise(SIGTERM);
            });
            const bool refused = MIDASloadModule(SPRITE_SOURCE_DIR "/assets/ms.xm") == nullptr;
            const DWORD error = GetLastError();
            const auto returned = std::chrono::steady_clock::now();
            {
                std::lock_guard<std::mutex> hold(lock);
                open = true;
                changed.notify_all();
            }
            asker.join();
            const auto took =
                std::chrono::duration_cast<std::chrono::milliseconds>(returned - asked).count();
            std::fprintf(stderr, "under way %d refused %d error %u %lld ms after the request\n",
                         asked != std::chrono::steady_clock::time_point{} ? 1 : 0, refused ? 1 : 0,
                         error, static_cast<long long>(took));
            // Within a second on an idle machine; the bound leaves room for a busy one.
            std::_Exit(asked != std::chrono::steady_clock::time_point{} && refused &&
                               error == ERROR_OPERATION_ABORTED && took < 2000
                           ? 0
                           : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Whatever stands under a module's name, loading ends at once with a refusal that tells why:
// nothing may block, throw, or read without end. The child process is bounded by an alarm.
TEST(MidasFileDeathTest, LoadRefusesWhatIsNoModuleFile) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // Each death test runs this body again in a child process of its own: the child takes the
    // parent's folder from the environment and makes it anew, so no child leaves one behind
    // that a later process with the same id would trip over.
    const char* inherited = std::getenv("MIDAS_FILES_FOLDER");
    const std::string folder = inherited != nullptr
                                   ? std::string(inherited)
                                   : testing::TempDir() + "midas_files_" + std::to_string(getpid());
    setenv("MIDAS_FILES_FOLDER", folder.c_str(), 1);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder + "/folder.xm");
    ASSERT_EQ(mkfifo((folder + "/pipe.xm").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", (folder + "/zero.xm").c_str()), 0);
    ASSERT_EQ(symlink("/dev/urandom", (folder + "/random.xm").c_str()), 0);
    ASSERT_EQ(symlink("/proc/self/mem", (folder + "/memory.xm").c_str()), 0);
    const struct {
        const char* name;
        DWORD error;
    } cases[] = {
        {"absent.xm", ERROR_FILE_NOT_FOUND}, {"folder.xm", ERROR_ACCESS_DENIED},
        {"pipe.xm", ERROR_ACCESS_DENIED},    {"zero.xm", ERROR_ACCESS_DENIED},
        {"random.xm", ERROR_ACCESS_DENIED},  {"memory.xm", ERROR_BAD_FORMAT},
    };
    for (const auto& entry : cases) {
        const std::string path = folder + "/" + entry.name;
        EXPECT_EXIT(
            {
                alarm(10);
                const bool refused = MIDASloadModule(path.c_str()) == nullptr;
                const DWORD error = GetLastError();
                std::fprintf(stderr, "refused %d error %u\n", refused ? 1 : 0, error);
                std::_Exit(refused && error == entry.error ? 0 : 1);
            },
            testing::ExitedWithCode(0), "")
            << entry.name;
    }
    std::filesystem::remove_all(folder);
    unsetenv("MIDAS_FILES_FOLDER");
}

TEST_F(MidasTest, InitNeedsTheStandInsDirectSoundObject) {
    ASSERT_TRUE(MIDASstartup());
    // Refused because no DirectSound object has been set yet.
    EXPECT_FALSE(MIDASinit());
    struct Foreign final : IDirectSound {
        HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
        ULONG AddRef() override { return 1; }
        ULONG Release() override { return 1; }
        HRESULT SetCooperativeLevel(HWND, DWORD) override { return DS_OK; }
        HRESULT CreateSoundBuffer(const DSBUFFERDESC*, IDirectSoundBuffer**, IUnknown*) override {
            return DS_OK;
        }
    } foreign;
    MIDASsetOption(MIDAS_OPTION_DSOUND_OBJECT, reinterpret_cast<uintptr_t>(&foreign));
    EXPECT_FALSE(MIDASinit());
    // After a failed init neither background play nor a module can start; 0 is the handle that
    // means no playback.
    EXPECT_FALSE(MIDASstartBackgroundPlay(0));
    EXPECT_EQ(MIDASplayModule(MIDASloadModule(modulePath_.c_str()), TRUE), 0u);
}

TEST_F(MidasTest, OptionsOutsideWhatTheDeviceTakesAreRefused) {
    ASSERT_TRUE(MIDASstartup());
    // The refusals cover an unsupported output mode, mix rates below and above the accepted range,
    // and an unknown option number. The last three options must be accepted, and a window handle
    // of 0 is allowed.
    EXPECT_FALSE(MIDASsetOption(MIDAS_OPTION_OUTPUTMODE, 3));
    EXPECT_FALSE(MIDASsetOption(MIDAS_OPTION_MIXRATE, 100));
    EXPECT_FALSE(MIDASsetOption(MIDAS_OPTION_MIXRATE, 1000000));
    EXPECT_FALSE(MIDASsetOption(99, 1));
    EXPECT_TRUE(MIDASsetOption(MIDAS_OPTION_FILTER_MODE, MIDAS_FILTER_NONE));
    EXPECT_TRUE(MIDASsetOption(MIDAS_OPTION_DSOUND_MODE, MIDAS_DSOUND_FORCE_STREAM));
    EXPECT_TRUE(MIDASsetOption(MIDAS_OPTION_DSOUND_HWND, 0));
}

TEST_F(MidasTest, LoopedSongGoesOnPastItsEndAndAnUnloopedOneFallsSilent) {
    Start();
    MIDASmodule module = MIDASloadModule(modulePath_.c_str());
    ASSERT_NE(module, nullptr);
    // Nothing playing: silence.
    EXPECT_EQ(Rms(Render(1000), 0, 1000), 0.0);

    const MIDASmodulePlayHandle looped = MIDASplayModule(module, TRUE);
    ASSERT_NE(looped, 0u);
    const std::vector<int16_t> three = Render(3 * kSongFrames);
    EXPECT_GT(Rms(three, 0, kSongFrames), 1000.0);
    // The third pass is measured from 2000 frames in, well after the song's end has been passed
    // twice. An unlooped song would be silent there.
    EXPECT_GT(Rms(three, 2 * kSongFrames + 2000, 3 * kSongFrames), 1000.0);
    EXPECT_TRUE(MIDASstopModule(looped));
    // A stopped handle is dead, so stopping it again reports failure.
    EXPECT_FALSE(MIDASstopModule(looped));

    const MIDASmodulePlayHandle once = MIDASplayModule(module, FALSE);
    ASSERT_NE(once, 0u);
    // A new playback gets a new handle, so the stopped one cannot reach it by accident.
    EXPECT_NE(once, looped);
    const std::vector<int16_t> single = Render(3 * kSongFrames);
    EXPECT_GT(Rms(single, 0, kSongFrames - 1000), 1000.0);
    // The library fades out for about 0.1 s after the end.
    EXPECT_EQ(Rms(single, kSongFrames + 5000, 3 * kSongFrames), 0.0);
}

TEST_F(MidasTest, VolumeRampsLinearlyOverFiveMillisecondsToItsNewLevel) {
    Start();
    MIDASmodule module = MIDASloadModule(modulePath_.c_str());
    ASSERT_NE(module, nullptr);
    constexpr int kBefore = 3000;
    constexpr int kAfter = 6000;
    // Integer division makes this 220 frames, not 220.5.
    constexpr int kRamp = 44100 * 5 / 1000;
    // Every start renders the same samples, so a start at full volume is the reference.
    MIDASmodulePlayHandle play = MIDASplayModule(module, TRUE);
    const std::vector<int16_t> reference = Render(kBefore + kAfter);
    MIDASstopModule(play);

    play = MIDASplayModule(module, TRUE);
    std::vector<int16_t> quieter = Render(kBefore);
    // Volume 16 of 64 is a quarter. It is set between two renders, so the ramp begins exactly at
    // frame kBefore.
    EXPECT_TRUE(MIDASsetMusicVolume(play, 16));
    const std::vector<int16_t> after = Render(kAfter);
    quieter.insert(quieter.end(), after.begin(), after.end());
    // Until the change both playbacks must match sample for sample; otherwise dividing one by the
    // other below would say nothing about the volume.
    EXPECT_EQ(std::vector<int16_t>(quieter.begin(), quieter.begin() + kBefore * 2),
              std::vector<int16_t>(reference.begin(), reference.begin() + kBefore * 2));
    for (int frame = kBefore; frame < kBefore + kAfter; ++frame) {
        const int16_t full = reference[frame * 2];
        // Near zero, rounding to whole samples would swamp the ratio. At 2000 or more, the
        // tolerance of 0.01 is at least 20 sample steps.
        if (std::abs(full) < 2000)
            continue;
        // The first frame after the change has already taken one step. The 110th is at ramp 0.5,
        // where the expected gain is 0.625; from the 220th on, the gain stays at 0.25.
        const double ramp = std::min(1.0, (frame - kBefore + 1) / static_cast<double>(kRamp));
        const double expected = 1.0 - 0.75 * ramp;
        ASSERT_NEAR(quieter[frame * 2] / static_cast<double>(full), expected, 0.01)
            << "frame " << frame - kBefore << " after the change";
    }
    // With the ramp left out, full volume against a quarter gives a level ratio of 4.
    EXPECT_NEAR(Rms(reference, kBefore + kRamp, kBefore + kAfter) /
                    Rms(quieter, kBefore + kRamp, kBefore + kAfter),
                4.0, 0.05);
}

TEST_F(MidasTest, VolumeIsASignedNumberHeldBetweenZeroAndSixtyFour) {
    Start();
    MIDASmodule module = MIDASloadModule(modulePath_.c_str());
    MIDASmodulePlayHandle play = MIDASplayModule(module, TRUE);
    // The reference level is taken at the volume a playback starts with; the first and last cases
    // show that this is the maximum.
    const std::vector<int16_t> full = Render(4000);
    MIDASstopModule(play);
    struct Case {
        DWORD volume;
        double ratio;
    };
    // 1000 is held to 64, giving ratio 1. 0xFFFFFFFF reads as -1 and 0x80000000 as the lowest
    // 32-bit integer, so both are held to 0; read as unsigned they would come out at full volume.
    // 32 is half of 64.
    for (const Case& test : {Case{1000, 1.0}, Case{0xFFFFFFFF, 0.0}, Case{0x80000000, 0.0},
                             Case{32, 0.5}, Case{64, 1.0}}) {
        SCOPED_TRACE(test.volume);
        play = MIDASplayModule(module, TRUE);
        MIDASsetMusicVolume(play, test.volume);
        const std::vector<int16_t> heard = Render(4000);
        MIDASstopModule(play);
        // Measuring from frame 1000 skips the 220-frame ramp. The tolerance is absolute, in sample
        // units, so it also works where the expected level is 0.
        EXPECT_NEAR(Rms(heard, 1000, 4000), test.ratio * Rms(full, 1000, 4000), 2.0);
    }
    // The last playback has been stopped and 0 is no playback, so neither accepts a volume.
    EXPECT_FALSE(MIDASsetMusicVolume(play, 64));
    EXPECT_FALSE(MIDASsetMusicVolume(0, 64));
}

TEST_F(MidasTest, MixRateOtherThanTheDevicesKeepsThePitch) {
    Start();
    MIDASmodule module = MIDASloadModule(modulePath_.c_str());
    MIDASplayModule(module, TRUE);
    // The pitch at the device's own rate is the reference for the converted rates.
    const double native = CrossingsPerSecond(Render(kSongFrames), 44100);
    // The library is closed before each restart at another rate. The fixture's own reference keeps
    // the DirectSound object open meanwhile, so Start can hand over the same one.
    MIDASclose();
    for (uintptr_t rate : {22050u, 32000u, 48000u}) {
        SCOPED_TRACE(rate);
        Start(rate);
        MIDASplayModule(MIDASloadModule(modulePath_.c_str()), TRUE);
        const std::vector<int16_t> converted = Render(kSongFrames);
        // Rendered output is at 44100 Hz whatever the mix rate. Without conversion, a 22050 Hz mix
        // would sound at twice the pitch, far outside the 2 % allowed here. The level check after
        // it rules out silence.
        EXPECT_NEAR(CrossingsPerSecond(converted, 44100), native, native * 0.02);
        EXPECT_GT(Rms(converted, 0, kSongFrames), 1000.0);
        MIDASclose();
    }
}

TEST_F(MidasTest, FreeingAPlayingModuleStopsIt) {
    Start();
    MIDASmodule module = MIDASloadModule(modulePath_.c_str());
    MIDASmodule other = MIDASloadModule(modulePath_.c_str());
    // Two playbacks of the same module and one of another show that freeing stops every playback
    // of the freed module and leaves the other alone.
    const MIDASmodulePlayHandle first = MIDASplayModule(module, TRUE);
    const MIDASmodulePlayHandle second = MIDASplayModule(module, TRUE);
    const MIDASmodulePlayHandle kept = MIDASplayModule(other, TRUE);
    EXPECT_TRUE(MIDASfreeModule(module));
    // The freed module is no longer known to the library, so freeing or playing it again is
    // refused.
    EXPECT_FALSE(MIDASfreeModule(module));
    EXPECT_FALSE(MIDASsetMusicVolume(first, 10));
    EXPECT_FALSE(MIDASsetMusicVolume(second, 10));
    EXPECT_FALSE(MIDASplayModule(module, TRUE));
    // Succeeds only if the other module's playback survived. With it stopped nothing is left, so
    // the render that follows must be silent.
    EXPECT_TRUE(MIDASstopModule(kept));
    EXPECT_EQ(Rms(Render(2000), 0, 2000), 0.0);
}

TEST_F(MidasTest, BackgroundPlayFeedsTheStreamWithoutGaps) {
    Start();
    DirectSoundStream* stream = DirectSoundStreamOf(object_);
    // From here the library's thread fills the stream while this test drains it, so PullAudio
    // waits for each block to be queued.
    ASSERT_TRUE(MIDASstartBackgroundPlay(0));
    MIDASmodule module = MIDASloadModule(modulePath_.c_str());
    const MIDASmodulePlayHandle play = MIDASplayModule(module, TRUE);
    // The silence queued before the start plays out first.
    const std::vector<int16_t> heard = PullAudio(stream, 4 * kSongFrames);
    // Only the last two of the four song lengths are measured, which leaves out the silence from
    // before the playback.
    EXPECT_GT(Rms(heard, 2 * kSongFrames, 4 * kSongFrames), 1000.0);
    EXPECT_EQ(stream->Underruns(), 0u);
    // The thread keeps tens of milliseconds queued, so that a volume change is still heard
    // within 100 ms with the device's buffer and the ramp; never the whole ring.
    EXPECT_LE(stream->FramesQueued(), 44100 * 60 / 1000);
    MIDASsetMusicVolume(play, 0);
    // Discards what was mixed before the change, and the ramp: at most 2646 queued frames and 220
    // of ramp, fewer than the 4096 pulled here. The next 4096 must then be exactly silent.
    PullAudio(stream, 4096);
    EXPECT_EQ(Rms(PullAudio(stream, 4096), 0, 4096), 0.0);
    EXPECT_TRUE(MIDASstopBackgroundPlay());
    // No thread is left to stop, so the second call reports failure.
    EXPECT_FALSE(MIDASstopBackgroundPlay());
}

using MidasThreadDeathTest = MidasTest;

// No thread may start (a limit on processes): the background play fails, as the program's
// music then does, instead of ending the process.
TEST_F(MidasThreadDeathTest, BackgroundPlayFailsWhenNoThreadMayStart) {
    Start();
    EXPECT_EXIT(
        {
            // Root is held to no such limit: the child becomes another user first.
            if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
                std::_Exit(3);
            rlimit none{};
            if (setrlimit(RLIMIT_NPROC, &none) != 0)
                std::_Exit(4);
            std::_Exit(MIDASstartBackgroundPlay(0) ? 1 : 0);
        },
        testing::ExitedWithCode(0), "");
}

// The thread sleeps until a pull asks: with no look of its own during the test, every wake-up
// is a pull's, and each mixes exactly what that pull took, in whole blocks.
TEST_F(MidasTest, TheMixingThreadMixesWhenAPullAsksAndOnlyWhatItTook) {
    Start();
    DirectSoundStream* stream = DirectSoundStreamOf(object_);
    MidasSetMixerFallbackWait(std::chrono::hours(1));
    ASSERT_TRUE(MIDASstartBackgroundPlay(0));
    MidasSetMixerFallbackWait(std::chrono::microseconds(0));
    MIDASplayModule(MIDASloadModule(modulePath_.c_str()), TRUE);
    ASSERT_TRUE(WaitUntil([&] { return stream->FramesQueued() >= QueueDepth(stream, 0); }));
    MidasMixerCounts counts = MidasMixerCountsNow();
    EXPECT_EQ(counts.wakeups, 0u);
    EXPECT_EQ(counts.refills, 1u);
    EXPECT_EQ(counts.blocks * kMidasBlockFrames, static_cast<uint64_t>(QueueDepth(stream, 0)));

    // Whole blocks, parts of blocks, and pulls that deepen the queue.
    const int pulls[] = {512, 512, 256, 1024, 300, 2048, 700, 512, 333};
    int largest = 0;
    uint64_t pulled = 0;
    for (size_t pull = 0; pull < std::size(pulls); ++pull) {
        SCOPED_TRACE(testing::Message() << "pull " << pull << " of " << pulls[pull] << " frames");
        host::HeadlessAudioPull(pulls[pull]);
        pulled += static_cast<uint64_t>(pulls[pull]);
        largest = std::max(largest, pulls[pull]);
        const int depth = QueueDepth(stream, largest);
        ASSERT_TRUE(WaitUntil([&] { return stream->FramesQueued() >= depth; }))
            << "the pull was not answered";
        counts = MidasMixerCountsNow();
        EXPECT_EQ(counts.wakeups, pull + 1);
        EXPECT_EQ(counts.refills, pull + 2);
        EXPECT_EQ(counts.blocks * kMidasBlockFrames - pulled,
                  static_cast<uint64_t>(stream->FramesQueued()));
        EXPECT_LT(stream->FramesQueued(), depth + kMidasBlockFrames);
    }
    EXPECT_EQ(stream->Underruns(), 0u);
    // The request to stop wakes the thread itself: it does not wait out its hour.
    ExpectReturnsTrue("MIDASstopBackgroundPlay", &MIDASstopBackgroundPlay);
}

// Where no pull comes (a stopped device), the thread still looks now and then, and finds
// nothing to mix.
TEST_F(MidasTest, WithoutPullsTheThreadLooksButMixesNothing) {
    Start();
    DirectSoundStream* stream = DirectSoundStreamOf(object_);
    MidasSetMixerFallbackWait(std::chrono::milliseconds(1));
    ASSERT_TRUE(MIDASstartBackgroundPlay(0));
    MidasSetMixerFallbackWait(std::chrono::microseconds(0));
    MIDASplayModule(MIDASloadModule(modulePath_.c_str()), TRUE);
    const int depth = QueueDepth(stream, 0);
    ASSERT_TRUE(WaitUntil([&] { return stream->FramesQueued() >= depth; }));
    const MidasMixerCounts first = MidasMixerCountsNow();
    ASSERT_TRUE(WaitUntil([&] { return MidasMixerCountsNow().wakeups >= first.wakeups + 50; }))
        << "the thread never looked by itself";
    const MidasMixerCounts later = MidasMixerCountsNow();
    EXPECT_EQ(later.refills, 1u);
    EXPECT_EQ(later.blocks, first.blocks);
    EXPECT_EQ(stream->FramesQueued(), depth);
    ExpectReturnsTrue("MIDASclose", &MIDASclose);
}

// What the thread feeds the device is exactly what MIDASrender gives, through volume ramps
// down and up and past the song's loop: the thread mixes only what pulls took, so a volume
// change between pulls lands on a known frame.
TEST_F(MidasTest, TheThreadsSoundIsTheRenderedSoundThroughRampsAndTheLoop) {
    constexpr int kPull = 512;
    constexpr int kQuieterAt = 8 * kPull;
    constexpr int kLouderAt = 40 * kPull;
    constexpr int kFrames = 64 * kPull;
    static_assert(kLouderAt < kSongFrames * 2 && 2 * kSongFrames < kFrames - 4 * kPull);
    // The volume changes, made before the frame named is mixed.
    const auto changeAt = [](int frame, MIDASmodulePlayHandle play) {
        if (frame == kQuieterAt)
            MIDASsetMusicVolume(play, 16);
        if (frame == kLouderAt)
            MIDASsetMusicVolume(play, 64);
    };
    Start();
    MIDASmodulePlayHandle play = MIDASplayModule(MIDASloadModule(modulePath_.c_str()), TRUE);
    std::vector<int16_t> rendered;
    for (int frame = 0; frame < kFrames; frame += kPull) {
        changeAt(frame, play);
        const std::vector<int16_t> block = Render(kPull);
        rendered.insert(rendered.end(), block.begin(), block.end());
    }
    ASSERT_GT(Rms(rendered, kFrames - 4 * kPull, kFrames), 1000.0) << "the song did not loop";
    MIDASclose();

    Start();
    DirectSoundStream* stream = DirectSoundStreamOf(object_);
    ASSERT_TRUE(MIDASstartBackgroundPlay(0));
    const int depth = QueueDepth(stream, kPull);
    ASSERT_TRUE(WaitUntil([&] { return stream->FramesQueued() >= depth; }));
    // The silence mixed before the start plays first.
    const int silence = stream->FramesQueued();
    play = MIDASplayModule(MIDASloadModule(modulePath_.c_str()), TRUE);
    std::vector<int16_t> heard;
    for (int pulled = 0; pulled < silence + kFrames; pulled += kPull) {
        // Everything mixed since the start lies ahead of what was pulled by the queue's depth.
        const int mixed = pulled + depth - silence;
        if (mixed >= 0)
            changeAt(mixed, play);
        const std::vector<int16_t> block = host::HeadlessAudioPull(kPull);
        heard.insert(heard.end(), block.begin(), block.end());
        ASSERT_TRUE(WaitUntil([&] { return stream->FramesQueued() >= depth; }))
            << "the pull at " << pulled << " was not answered";
    }
    EXPECT_EQ(stream->Underruns(), 0u);
    EXPECT_EQ(Rms(heard, 0, silence), 0.0);
    heard.erase(heard.begin(), heard.begin() + silence * 2);
    heard.resize(rendered.size());
    for (size_t sample = 0; sample < rendered.size(); ++sample)
        ASSERT_EQ(heard[sample], rendered[sample]) << "frame " << sample / 2;
}

TEST_F(MidasTest, TheLibraryKeepsTheDeviceUntilItIsClosed) {
    Start();
    DirectSoundStream* stream = DirectSoundStreamOf(object_);
    ASSERT_TRUE(MIDASstartBackgroundPlay(0));
    MIDASplayModule(MIDASloadModule(modulePath_.c_str()), TRUE);
    // The creator lets go while the mixing thread is running.
    object_->Release();
    // Keeps TearDown from releasing the reference just given up.
    object_ = nullptr;
    EXPECT_TRUE(host::AudioIsOpen());
    // The stream pointer outlives the creator's release because the library's own reference keeps
    // the device object alive. The first 4096 frames are skipped, as they may hold silence from
    // the start.
    EXPECT_GT(Rms(PullAudio(stream, 8192), 4096, 8192), 1000.0);
    // Closing ends the thread and drops the last reference, and the device closes with it. From
    // then on the stream pointer must not be used.
    EXPECT_TRUE(MIDASclose());
    EXPECT_FALSE(host::AudioIsOpen());
}

}  // namespace
