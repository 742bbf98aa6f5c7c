// The demo's own start-up and frame loop on the headless host, on a clock of its own: each
// presented frame is one video frame and moves the clock on by exactly 1 / framesPerSecond, so
// the demo's pacing never waits and its timing is exact. The music is mixed in step, inside the
// sound device's pulls: after N frames exactly N / framesPerSecond seconds of it (to the sample,
// the remainder carried), at the volume the frame loop set. No audio device is opened.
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

// The sound frames that go with picture number picture (from 0): the whole frames between its
// start and the next picture's, so that after N pictures exactly floor(N * rate / fps) are made.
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
    // True when the data folder holds at least one of the demo's files.
    static bool DataPresent();

    // Runs one frame of the demo and hands its picture and sound to sink. False when the frame
    // loop ended (the user asked to stop) or the sink failed; the frame in progress is always
    // finished first.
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
