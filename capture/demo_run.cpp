#include "capture/demo_run.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/music.h"
#include "demo/demo.h"
#include "demo/scene.h"
#include "platform/midas/midas.h"
#include "platform/host/host.h"
#include "platform/win32/modules.h"
#include "platform/win32/testing.h"
#include "runtime/memory.h"

namespace capture {

namespace {

// The rate of the display the demo runs on, whatever the video's: the demo's own.
constexpr int kDemoHertz = 100;
// The performance counter's rate.
constexpr int64_t kCounterHertz = 10000000;
constexpr int64_t kCounterPerMillisecond = kCounterHertz / 1000;

// The processor time of the calling thread: unlike the wall clock, not inflated by whatever
// else runs on the machine.
struct ThreadClock {
    using time_point = double;
    static double now() {
        timespec time{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
    }
};

double SecondsSince(double start) {
    return ThreadClock::now() - start;
}

// The presentations of the demo, scaled by the display's own code into a frame of the video's
// size, and the clock that they move on.
class Recorder final : public host::HeadlessPresenter {
  public:
    void Configure(const DemoRunSettings& settings) {
        settings_ = settings;
        frame_.assign(static_cast<size_t>(settings.width) * static_cast<size_t>(settings.height),
                      0);
        picture_ = {0, 0, 0, 0};
        start_ = static_cast<int64_t>(settings.seed) * kCounterPerMillisecond;
        lastReading_ = start_;
        pictures_ = 0;
        demoFrames_ = 0;
        length_ = 0;
        soundLength_ = 0;
        soundHanded_ = 0;
        soundFrames_ = 0;
        sinkFailed_ = false;
        sink_ = nullptr;
        times_ = {};
    }

    void SetSink(CaptureSink* sink) { sink_ = sink; }

    bool Begin(int width, int height, host::PresentTarget* target) override {
        if (!PictureDue()) {
            // No video frame starts while this one shows: its time and sound pass unseen.
            Presented();
            return false;
        }
        const PictureRectangle place = FitPicture(settings_.width, settings_.height, width, height);
        if (place.x != picture_.x || place.y != picture_.y || place.width != picture_.width ||
            place.height != picture_.height) {
            // The bars stay black; the picture covers the rest in every frame.
            std::fill(frame_.begin(), frame_.end(), 0u);
            picture_ = place;
        }
        target->pixels =
            frame_.data() + static_cast<ptrdiff_t>(place.y) * settings_.width + place.x;
        target->pitchBytes = settings_.width * 4;
        target->width = place.width;
        target->height = place.height;
        begun_ = ThreadClock::now();
        return true;
    }

    void End() override {
        times_.scale += SecondsSince(begun_);
        const int64_t due = PicturesDueBy(demoFrames_ + 1);
        if (sink_ != nullptr && !sinkFailed_) {
            // At a video rate above the demo's, one demo frame is several video frames.
            for (; pictures_ < due; ++pictures_) {
                const auto start = ThreadClock::now();
                const bool taken = sink_->Picture(frame_.data(), settings_.width * 4);
                times_.picture += SecondsSince(start);
                if (!taken) {
                    sinkFailed_ = true;
                    break;
                }
            }
        } else if (sink_ == nullptr) {
            // Shown outside a frame of the run: its time passes as for any other.
            pictures_ = std::max(pictures_, due);
        }
        Presented();
    }

    // The video's length in pictures; its sound then ends with the last picture, to the sample.
    void SetLength(int64_t pictures) {
        length_ = pictures;
        soundLength_ = pictures * kSoundRate / settings_.framesPerSecond;
    }
    bool Complete() const {
        return length_ > 0 && pictures_ >= length_ && soundHanded_ >= soundLength_;
    }

    DemoRun::Times& Spent() { return times_; }

    // The counter: the start plus the time of the demo frames presented. A reading that finds
    // the clock where the one before left it moves it on by one count, so that a wait which the
    // frames' own steps do not end (a first frame) still ends.
    int64_t Reading() {
        lastReading_ = std::max(DemoTime(), lastReading_ + 1);
        return lastReading_;
    }

    DWORD TickCount() const { return static_cast<DWORD>(DemoTime() / kCounterPerMillisecond); }

    int64_t Pictures() const { return pictures_; }
    int64_t SoundFrames() const { return soundFrames_; }
    bool SinkFailed() const { return sinkFailed_; }

  private:
    int64_t DemoTime() const { return start_ + demoFrames_ * kCounterHertz / kDemoHertz; }

    // Video pictures that start before demo frame number frames: picture k starts at k / fps.
    int64_t PicturesDueBy(int64_t frames) const {
        const int64_t due = (frames * settings_.framesPerSecond + kDemoHertz - 1) / kDemoHertz;
        return length_ > 0 ? std::min(due, length_) : due;
    }
    bool PictureDue() const { return PicturesDueBy(demoFrames_ + 1) > pictures_; }

    // The demo frame has shown for its time: the clock moves on, and its sound is mixed, inside
    // the device's pull, at the volume this frame set.
    void Presented() {
        const int64_t frame = demoFrames_++;
        if (sink_ == nullptr || sinkFailed_)
            return;
        auto start = ThreadClock::now();
        const int frames = SoundFramesForPicture(frame, kSoundRate, kDemoHertz);
        const std::vector<int16_t> sound = host::HeadlessAudioPull(frames);
        soundFrames_ += frames;
        times_.mix += SecondsSince(start);
        int handed = frames;
        if (length_ > 0)
            handed = static_cast<int>(std::clamp<int64_t>(soundLength_ - soundHanded_, 0, frames));
        soundHanded_ += handed;
        start = ThreadClock::now();
        const bool soundTaken = handed == 0 || sink_->Sound(sound.data(), handed);
        times_.sound += SecondsSince(start);
        if (!soundTaken)
            sinkFailed_ = true;
    }

    DemoRunSettings settings_;
    std::vector<uint32_t> frame_;
    PictureRectangle picture_{0, 0, 0, 0};
    int64_t start_ = 0;
    int64_t lastReading_ = 0;
    int64_t pictures_ = 0;
    int64_t demoFrames_ = 0;
    // 0: no end set.
    int64_t length_ = 0;
    int64_t soundLength_ = 0;
    int64_t soundHanded_ = 0;
    int64_t soundFrames_ = 0;
    CaptureSink* sink_ = nullptr;
    bool sinkFailed_ = false;
    ThreadClock::time_point begun_;
    DemoRun::Times times_;
};

}  // namespace

int SoundFramesForPicture(int64_t picture, int rate, int framesPerSecond) {
    const int64_t before = picture * rate / framesPerSecond;
    const int64_t after = (picture + 1) * rate / framesPerSecond;
    return static_cast<int>(after - before);
}

struct DemoRun::State {
    Recorder recorder;
    bool running = false;
};

DemoRun::DemoRun() : state_(new State) {}

DemoRun::~DemoRun() {
    Stop();
    delete state_;
}

bool DemoRun::Start(const DemoRunSettings& settings, std::string* error) {
    State& s = *state_;
    static bool startedBefore = false;
    if (startedBefore) {
        *error = "the demo runs once in a process";
        return false;
    }
    startedBefore = true;
    // The twin must neither drain the sound on a thread of its own nor end the run by itself.
    unsetenv("SPRITE_HEADLESS");
    unsetenv("SPRITE_HEADLESS_QUIT_AFTER");
    unsetenv("SPRITE_HEADLESS_AUDIO_FILE");
    host::UseHeadless();
    host::HeadlessReset();
    // The display at the demo's own rate: each flip is one frame of its time.
    host::HeadlessSetRefreshRate(kDemoHertz);
    s.recorder.Configure(settings);
    host::HeadlessSetPresenter(&s.recorder);
    Recorder* recorder = &s.recorder;
    PlatformSetPerformanceCounterHook([recorder](LARGE_INTEGER* counter) {
        counter->QuadPart = recorder->Reading();
        return TRUE;
    });
    PlatformSetTickCountHook([recorder] { return recorder->TickCount(); });
    MIDASmixOnDevicePulls(true);
    PlatformRegisterStandardModules();
    s.running = true;
    if (chdir(settings.dataFolder.c_str()) != 0) {
        *error = "--data " + settings.dataFolder + ": cannot enter the folder";
        Stop();
        return false;
    }
    const int started = DemoStartUp(GetModuleHandleA(nullptr));
    if (started == kDemoOutOfMemory) {
        *error = "not enough memory to start";
        Stop();
        return false;
    }
    if (started != kDemoStarted) {
        *error = DemoFailureMessage(started);
        Stop();
        return false;
    }
    SceneSetUp();
    return true;
}

double DemoRun::SongSeconds() const {
    return state_->running ? MIDASsongSeconds(Music.currentPlayHandle) : 0.0;
}

bool DemoRun::MusicPresent() {
    return access("ms.xm", F_OK) == 0;
}

std::string DemoRun::OtherModules() {
    std::string list;
    DIR* folder = opendir(".");
    if (folder == nullptr)
        return list;
    int shown = 0;
    while (const dirent* entry = readdir(folder)) {
        std::string name = entry->d_name;
        std::string lower = name;
        for (char& c : lower)
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        const size_t dot = lower.find_last_of('.');
        const std::string kind = dot == std::string::npos ? "" : lower.substr(dot + 1);
        if (kind != "xm" && kind != "mod" && kind != "s3m" && kind != "it")
            continue;
        if (shown == 3) {
            list += ", ...";
            break;
        }
        list += (shown++ > 0 ? ", " : "") + name;
    }
    closedir(folder);
    return list;
}

bool DemoRun::Frame(CaptureSink& sink) {
    State& s = *state_;
    if (!s.running || s.recorder.SinkFailed())
        return false;
    s.recorder.SetSink(&sink);
    const DemoRun::Times before = s.recorder.Spent();
    const auto start = ThreadClock::now();
    const bool ended = SceneFrame();
    DemoRun::Times& spent = s.recorder.Spent();
    spent.frame += SecondsSince(start) - (spent.scale - before.scale) -
                   (spent.picture - before.picture) - (spent.mix - before.mix) -
                   (spent.sound - before.sound);
    s.recorder.SetSink(nullptr);
    return !ended && !s.recorder.SinkFailed();
}

void DemoRun::SetLength(int64_t pictures) {
    state_->recorder.SetLength(pictures);
}

bool DemoRun::Complete() const {
    return state_->recorder.Complete();
}

bool DemoRun::SinkFailed() const {
    return state_->recorder.SinkFailed();
}

DemoRun::Times DemoRun::Spent() const {
    return state_->recorder.Spent();
}

int64_t DemoRun::PicturesDone() const {
    return state_->recorder.Pictures();
}

int64_t DemoRun::SoundFramesDone() const {
    return state_->recorder.SoundFrames();
}

void DemoRun::Stop() {
    State& s = *state_;
    if (!s.running)
        return;
    s.running = false;
    RuntimeShutdown();
    ProgramHeapDestroy();
    host::HeadlessSetPresenter(nullptr);
    PlatformSetPerformanceCounterHook(nullptr);
    PlatformSetTickCountHook(nullptr);
    MIDASmixOnDevicePulls(false);
}

}  // namespace capture
