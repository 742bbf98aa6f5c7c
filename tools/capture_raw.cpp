// The capture's pictures and sound as they reach its encoders, without encoding them: planar
// 4:2:0 frames (the capture's own conversion) on the standard output and 16-bit stereo at
// 44100 Hz into a file, so that FFmpeg can encode the same frames alone for a comparison.
// Usage: capture_raw DATA WIDTHxHEIGHT FPS SECONDS SOUND.raw > frames.yuv
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture/demo_run.h"
#include "capture/picture_conversion.h"

namespace {

class RawWriter final : public capture::CaptureSink {
  public:
    RawWriter(int width, int height, std::FILE* pictures, std::FILE* sound)
        : width_(width),
          height_(height),
          planes_(static_cast<size_t>(width) * height * 3 / 2),
          pictures_(pictures),
          sound_(sound) {}
    bool Picture(const uint32_t* pixels, int pitchBytes) override {
        uint8_t* luma = planes_.data();
        uint8_t* blue = luma + static_cast<size_t>(width_) * height_;
        uint8_t* red = blue + static_cast<size_t>(width_ / 2) * (height_ / 2);
        capture::ConvertToYuv420(pixels, pitchBytes, width_, height_,
                                 {luma, width_, blue, width_ / 2, red, width_ / 2});
        return std::fwrite(planes_.data(), 1, planes_.size(), pictures_) == planes_.size();
    }
    bool Sound(const int16_t* samples, int frames) override {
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
    int width = 0;
    int height = 0;
    if (argc != 6 || std::sscanf(argv[2], "%dx%d", &width, &height) != 2 || width <= 0 ||
        height <= 0 || width % 2 != 0 || height % 2 != 0) {
        std::fprintf(stderr, "usage: %s DATA WIDTHxHEIGHT FPS SECONDS SOUND.raw > frames.yuv\n",
                     argv[0]);
        return 2;
    }
    capture::DemoRunSettings settings;
    settings.dataFolder = argv[1];
    settings.width = width;
    settings.height = height;
    settings.framesPerSecond = std::atoi(argv[3]);
    const double seconds = std::atof(argv[4]);
    if (settings.framesPerSecond <= 0 || seconds <= 0) {
        std::fprintf(stderr, "%s: FPS and SECONDS must be above 0\n", argv[0]);
        return 2;
    }
    // Named before the demo enters its data folder.
    std::FILE* sound = std::fopen(argv[5], "wb");
    if (sound == nullptr) {
        std::perror(argv[5]);
        return 1;
    }
    capture::DemoRun run;
    std::string error;
    if (!run.Start(settings, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    run.SetLength(static_cast<int64_t>(std::ceil(seconds * settings.framesPerSecond - 1e-9)));
    RawWriter writer(width, height, stdout, sound);
    bool written = true;
    while (written && !run.Complete())
        written = run.Frame(writer);
    run.Stop();
    if (std::fclose(sound) != 0 || std::fflush(stdout) != 0 || !written) {
        std::fprintf(stderr, "%s: the frames or the sound could not all be written\n", argv[0]);
        return 1;
    }
    return 0;
}
