// The capture's pictures and sound as they reach its encoders, without encoding them: planar
// 4:2:0 frames (the capture's own conversion) on the standard output and 16-bit stereo at
// 44100 Hz into a file, so that FFmpeg can encode the same frames alone for a comparison.
// Usage: capture_raw DATA WIDTHxHEIGHT FPS SECONDS SOUND.raw > frames.yuv
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "capture/demo_run.h"
#include "capture/picture_conversion.h"
#include "capture/tool_start.h"

namespace {

// Converts each picture into one reused buffer and writes it whole, while sound goes out
// unchanged. A short write of either returns false.
class RawWriter final : public capture::CaptureSink {
  public:
    // Luma takes width * height bytes and each chroma plane a quarter of that: 320x240 needs 76800
    // + 2 * 19200 = 115200. The files stay the caller's to close.
    RawWriter(int width, int height, std::FILE* pictures, std::FILE* sound)
        : width_(width),
          height_(height),
          planes_(static_cast<size_t>(width) * height * 3 / 2),
          pictures_(pictures),
          sound_(sound) {}
    bool Picture(const uint32_t* pixels, int pitchBytes) override {
        uint8_t* luma = planes_.data();
        // The planes lie back to back, luma, blue, red, so that one fwrite puts out the frame.
        uint8_t* blue = luma + static_cast<size_t>(width_) * height_;
        uint8_t* red = blue + static_cast<size_t>(width_ / 2) * (height_ / 2);
        capture::ConvertToYuv420(pixels, pitchBytes, width_, height_,
                                 {luma, width_, blue, width_ / 2, red, width_ / 2});
        return std::fwrite(planes_.data(), 1, planes_.size(), pictures_) == planes_.size();
    }
    bool Sound(const int16_t* samples, int frames) override {
        // A sound frame is a left and right pair: 100 frames are 200 samples.
        const auto count = static_cast<size_t>(frames) * 2;
        return std::fwrite(samples, sizeof(int16_t), count, sound_) == count;
    }

  private:
    int width_;
    int height_;
    std::vector<uint8_t> planes_;
    std::FILE* pictures_;
    std::FILE* sound_;
};

}  // namespace

int main(int argc, char** argv) {
    std::optional<capture::DemoRunSettings> settings;
    if (argc == 6)
        settings = capture::ToolSettings(argv[1], argv[2], argv[3]);
    // Chroma is halved both ways, so sizes must be even: at 5x4 the buffer would hold 30 bytes but
    // the planes fill only 28.
    if (!settings || settings->width <= 0 || settings->height <= 0 || settings->width % 2 != 0 ||
        settings->height % 2 != 0) {
        std::fprintf(stderr, "usage: %s DATA WIDTHxHEIGHT FPS SECONDS SOUND.raw > frames.yuv\n",
                     argv[0]);
        return 2;
    }
    const int width = settings->width;
    const int height = settings->height;
    const double seconds = std::atof(argv[4]);
    // atof gives 0 for text that is no number, so that is refused here too, before the sound file
    // is opened.
    if (settings->framesPerSecond <= 0 || seconds <= 0) {
        std::fprintf(stderr, "%s: FPS and SECONDS must be above 0\n", argv[0]);
        return 2;
    }
    capture::DemoRun run;
    std::FILE* sound = capture::StartWriting(run, *settings, argv[5]);
    if (sound == nullptr)
        return 1;
    // Part of a frame counts as a whole one: 2.01 s at 30 is 60.3, so 61. The 1e-9 keeps a product
    // a rounding error above 60 from becoming 61.
    run.SetLength(static_cast<int64_t>(std::ceil(seconds * settings->framesPerSecond - 1e-9)));
    RawWriter writer(width, height, stdout, sound);
    bool written = true;
    while (written && !run.Complete())
        written = run.Frame(writer);
    run.Stop();
    // Buffered data can still fail to reach its file here. The close comes first so that it
    // happens even after a failed write.
    if (std::fclose(sound) != 0 || std::fflush(stdout) != 0 || !written) {
        std::fprintf(stderr, "%s: the frames or the sound could not all be written\n", argv[0]);
        return 1;
    }
    return 0;
}
