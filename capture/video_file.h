// A video file with one picture stream and one sound stream, written through FFmpeg's libraries:
// X8R8G8B8 pictures converted to 4:2:0 and encoded, 16-bit stereo sound converted to the sound
// encoder's rate and format and encoded, both muxed as they come. The encoding runs on a thread
// of its own, at most one picture behind the caller; nothing else is queued beyond what the
// encoders themselves hold, so memory stays the same however long the file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "capture/options.h"

namespace capture {

struct VideoFileSettings {
    std::string path;
    Container container = Container::kWebm;
    int width = 0;
    int height = 0;
    int framesPerSecond = 0;
    int crf = 0;
    // The rate of the sound handed in.
    int soundRate = 44100;
    // Replace a file that exists; otherwise one that exists is an error.
    bool replace = false;
};

// The exit code of a capture that a request to stop ended, as a shell reports SIGINT.
constexpr int kExitInterrupted = 130;

// For a second request to stop, from the signal handler: removes the temporary file of the open
// capture, if any, says so in one line and ends the process with kExitInterrupted.
[[noreturn]] void EndAtOnce();

class VideoFile {
  public:
    VideoFile();
    ~VideoFile();
    VideoFile(const VideoFile&) = delete;
    VideoFile& operator=(const VideoFile&) = delete;

    // Readies both encoders, then creates a new temporary file beside path and writes its
    // header. Nothing is put under path until Finish succeeds. False with error set to one line
    // when any step fails; the temporary file is then removed again.
    bool Open(const VideoFileSettings& settings, std::string* error);

    // One picture of width x height X8R8G8B8 pixels, rows pitchBytes apart; it shows for
    // 1 / framesPerSecond seconds after the one before. Copied: the caller may reuse its memory.
    // A failure of the encoding thread is reported by the next call.
    bool WritePicture(const uint32_t* pixels, int pitchBytes, std::string* error);
    // frames frames of interleaved 16-bit stereo at the sound rate, following what came before.
    bool WriteSound(const int16_t* samples, int frames, std::string* error);

    // Drains the encoders, writes the trailer, makes the file durable and only then puts it in
    // place under path, replacing what was there. On any failure (an earlier one included) the
    // temporary file is removed and path is left as it was.
    bool Finish(std::string* error);
    // Removes the temporary file; path is left as it was. The destructor does this for a file
    // that was not finished.
    void Abandon();
    // The same from a signal handler: async-signal-safe. Says whether a temporary file was
    // removed, or the output had just been put in place complete, or there was neither.
    enum class SignalOutcome { kRemoved, kComplete, kNone };
    static SignalOutcome AbandonFromSignal();
    // The bytes written, once Finish has succeeded.
    int64_t Size() const;

    // The names of the encoders in use, as FFmpeg calls them.
    std::string PictureEncoderName() const;
    std::string SoundEncoderName() const;
    int SoundEncoderRate() const;
    // Seconds of wall time on the encoding thread so far, and of the caller's processor time
    // converting pictures to 4:2:0.
    double EncodingSeconds() const;
    double ConversionSeconds() const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace capture
