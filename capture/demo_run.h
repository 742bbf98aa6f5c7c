// The demo's own start-up and frame loop on the headless host, on a clock of its own: the demo
// runs as on a display of its own rate (100 Hz), each presented frame moving the clock on by
// exactly 1/100 s, so its pacing never waits and its timing is exact. The video samples it:
// picture k shows the demo frame on view at k / framesPerSecond. The music is mixed in step,
// inside the sound device's pulls, 1/100 s of it after each demo frame at the volume that
// frame set. No audio device is opened.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/host.h"

namespace capture {

// Receives the pictures and the sound as they are made.
class CaptureSink {
  public:
    // width x height X8R8G8B8 pixels, rows pitchBytes apart, the scaled picture in black bars.
    virtual bool Picture(const uint32_t* pixels, int pitchBytes) = 0;
    // Interleaved 16-bit stereo frames at kSoundRate: the sound that plays while the picture
    // before shows.
    virtual bool Sound(const int16_t* samples, int frames) = 0;

  protected:
    ~CaptureSink() = default;
};

// The rate of the demo's sound device.
constexpr int kSoundRate = 44100;

// The sound frames that go with frame number picture (from 0) at fps frames a second: the whole
// sound frames between its start and the next one's, so that after N frames exactly
// floor(N * rate / fps) are made.
int SoundFramesForPicture(int64_t picture, int rate, int framesPerSecond);

struct DemoRunSettings {
    std::string dataFolder = ".";
    int width = 800;
    int height = 600;
    int framesPerSecond = 60;
    // The tick count the demo reads at its start.
    uint32_t seed = 0;
};

// The picture's place in the frame is the desktop's letterbox.
using host::FitPicture;
using host::PictureRectangle;

// The run of the demo in this process. The demo's state is made for one start, as the program's
// is: a process runs it once.
class DemoRun {
  public:
    DemoRun();
    ~DemoRun();
    DemoRun(const DemoRun&) = delete;
    DemoRun& operator=(const DemoRun&) = delete;

    // Starts the demo in the data folder (the process's current folder from then on). False
    // with error set when a start-up step that the demo reports failed, or a run came before.
    bool Start(const DemoRunSettings& settings, std::string* error);
    // Seconds of one pass of the music; 0 when none plays.
    double SongSeconds() const;
    // True when it holds the demo's music, ms.xm.
    static bool MusicPresent();
    // The files of the data folder that look like music modules under other names, as a list
    // for a message; empty when there are none.
    static std::string OtherModules();

    // The video's length in pictures: no picture beyond it is handed over, and the sound then
    // ends with the last picture's time, to the sample.
    void SetLength(int64_t pictures);
    // With a length set: every picture and all the sound have been handed over.
    bool Complete() const;

    // Runs one frame of the demo and hands the sink the video pictures that start while it
    // shows (none, one or several), then its sound. False when the frame loop ended (the user
    // asked to stop) or the sink failed; the frame in progress is always finished first.
    bool Frame(CaptureSink& sink);
    bool SinkFailed() const;
    // Seconds of processor time of the calling thread so far: drawing the demo's frames
    // (without what follows), converting and scaling them for the video, in the sink's Picture,
    // mixing the sound, and in the sink's Sound.
    struct Times {
        double frame = 0;
        double scale = 0;
        double picture = 0;
        double mix = 0;
        double sound = 0;
    };
    Times Spent() const;
    int64_t PicturesDone() const;
    int64_t SoundFramesDone() const;

    // The demo's teardown; the process goes on.
    void Stop();

  private:
    struct State;
    State* state_;
};

}  // namespace capture
