// One picture of the capture as the headless host made it, before any encoding: for comparing a
// video's decoded frame with its original.
// Usage: capture_frame DATA WIDTHxHEIGHT FPS SEED FRAME OUT.ppm   (FRAME counts from 0)
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "capture/demo_run.h"
#include "capture/tool_start.h"

namespace {

// Copies the one picture numbered wanted_ and lets the others and the sound pass; main reads the
// copy through Kept() once the run has stopped.
class FrameKeeper final : public capture::CaptureSink {
  public:
    FrameKeeper(int width, int height, long wanted)
        : width_(width), height_(height), wanted_(wanted) {}
    bool Picture(const uint32_t* pixels, int pitchBytes) override {
        // seen_ rises on every call, matching or not, so with FRAME 2 the third picture is kept.
        if (seen_++ == wanted_) {
            for (int y = 0; y < height_; ++y) {
                // The pitch is in bytes and the pointer steps in 4-byte pixels. Copying width_
                // pixels a row leaves out any padding, so picture_ is tightly packed.
                const uint32_t* row = pixels + static_cast<ptrdiff_t>(y) * (pitchBytes / 4);
                picture_.insert(picture_.end(), row, row + width_);
            }
        }
        return true;
    }
    bool Sound(const int16_t*, int) override { return true; }
    const std::vector<uint32_t>& Kept() const { return picture_; }

  private:
    int width_;
    int height_;
    long wanted_;
    long seen_ = 0;
    std::vector<uint32_t> picture_;
};

}  // namespace

int main(int argc, char** argv) {
    std::optional<capture::DemoRunSettings> settings;
    // The arguments are read only when all six are there; a wrong count leaves settings empty and
    // ends in the usage message.
    if (argc == 7)
        settings = capture::ToolSettings(argv[1], argv[2], argv[3]);
    if (!settings) {
        std::fprintf(stderr, "usage: %s DATA WIDTHxHEIGHT FPS SEED FRAME OUT.ppm\n", argv[0]);
        return 2;
    }
    const int width = settings->width;
    const int height = settings->height;
    settings->seed = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
    const long frame = std::atol(argv[5]);
    capture::DemoRun run;
    std::FILE* out = capture::StartWriting(run, *settings, argv[6]);
    if (out == nullptr)
        return 1;
    FrameKeeper keeper(width, height, frame);
    // FRAME counts from 0, so picture 0 needs one picture done. A false from Frame ends the loop
    // early, and Kept() may then be empty.
    while (run.PicturesDone() <= frame && run.Frame(keeper)) {
    }
    run.Stop();
    if (keeper.Kept().empty()) {
        std::fprintf(stderr, "frame %ld was not reached\n", frame);
        return 1;
    }
    std::fprintf(out, "P6\n%d %d\n255\n", width, height);
    for (const uint32_t pixel : keeper.Kept()) {
        // PPM wants red, green, blue: 0xFF102030 gives 10 20 30 in hex, the casts dropping the
        // higher bits.
        const unsigned char rgb[3] = {static_cast<unsigned char>(pixel >> 16),
                                      static_cast<unsigned char>(pixel >> 8),
                                      static_cast<unsigned char>(pixel)};
        std::fwrite(rgb, 1, 3, out);
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
