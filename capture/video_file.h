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

class VideoFile {
  public:
    VideoFile();
    ~VideoFile();
    VideoFile(const VideoFile&) = delete;
    VideoFile& operator=(const VideoFile&) = delete;

    // Readies both encoders, then creates the new file beside path (an OutputFile) and writes
    // its header. Nothing is put under path until Finish succeeds. False with error set to one
    // line when any step fails; the new file is then removed again.
    bool Open(const VideoFileSettings& settings, std::string* error);

    // One picture of width x height X8R8G8B8 pixels, rows pitchBytes apart; it shows for
    // 1 / framesPerSecond seconds after the one before. Copied: the caller may reuse its memory.
    // A failure of the encoding thread is reported by the next call.
    bool WritePicture(const uint32_t* pixels, int pitchBytes, std::string* error);
    // frames frames of interleaved 16-bit stereo at the sound rate, following what came before.
    bool WriteSound(const int16_t* samples, int frames, std::string* error);

    // Drains the encoders, writes the trailer, makes the file durable and only then puts it in
    // place under path, replacing what was there. On a failure to write, the new file is
    // removed and path is left as it was; a complete file that cannot be put in place is kept
    // (Kept) and error says where.
    bool Finish(std::string* error);
    bool Kept() const;
    // Where the complete video is, once Finish has succeeded or it is kept.
    std::string Place() const;
    // Removes the new file; path is left as it was. The destructor does this for a file that
    // was not finished.
    void Abandon();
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
