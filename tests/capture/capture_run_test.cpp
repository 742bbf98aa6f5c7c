// The demo run behind the capture: one picture per frame, the sound in step with it to the
// sample, the picture letterboxed, the same seed giving the same run.
#include "capture/demo_run.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using capture::DemoRun;
using capture::DemoRunSettings;

TEST(CaptureStep, SoundFramesAddUpToTheFramesTime) {
    const struct {
        int rate;
        int fps;
    } cases[] = {{44100, 60}, {44100, 30}, {44100, 7}, {44100, 240}, {48000, 23}, {44100, 1}};
    for (const auto& c : cases) {
        int64_t total = 0;
        for (int64_t picture = 0; picture < 1000; ++picture) {
            const int frames = capture::SoundFramesForPicture(picture, c.rate, c.fps);
            // Never more than one frame away from the exact share.
            EXPECT_GE(frames, c.rate / c.fps) << c.fps;
            EXPECT_LE(frames, c.rate / c.fps + 1) << c.fps;
            total += frames;
            EXPECT_EQ(total, (picture + 1) * c.rate / c.fps) << c.rate << "/" << c.fps;
        }
    }
}

TEST(CaptureStep, PictureFitsWithItsAspectCentred) {
    const struct {
        int width, height;
        capture::PictureRectangle expected;
    } cases[] = {
        {1920, 1080, {240, 0, 1440, 1080}}, {800, 600, {0, 0, 800, 600}},
        {1280, 720, {160, 0, 960, 720}},    {640, 640, {0, 80, 640, 480}},
        {7680, 4320, {960, 0, 5760, 4320}}, {2, 2, {0, 0, 2, 1}},
    };
    for (const auto& c : cases) {
        const capture::PictureRectangle place = capture::FitPicture(c.width, c.height, 800, 600);
        EXPECT_EQ(place.x, c.expected.x) << c.width << "x" << c.height;
        EXPECT_EQ(place.y, c.expected.y) << c.width << "x" << c.height;
        EXPECT_EQ(place.width, c.expected.width) << c.width << "x" << c.height;
        EXPECT_EQ(place.height, c.expected.height) << c.width << "x" << c.height;
    }
}

// Keeps a digest of every picture and all the sound.
class RecordingSink final : public capture::CaptureSink {
  public:
    RecordingSink(int width, int height) : width_(width), height_(height) {}

    bool Picture(const uint32_t* pixels, int pitchBytes) override {
        uint64_t hash = 14695981039346656037ull;
        for (int y = 0; y < height_; ++y) {
            const uint32_t* row = pixels + static_cast<ptrdiff_t>(y) * (pitchBytes / 4);
            for (int x = 0; x < width_; ++x)
                hash = (hash ^ row[x]) * 1099511628211ull;
        }
        pictureHashes.push_back(hash);
        last.assign(pixels, pixels + static_cast<size_t>(height_) * (pitchBytes / 4));
        soundFramesAtPicture.push_back(static_cast<int64_t>(sound.size() / 2));
        return true;
    }
    bool Sound(const int16_t* samples, int frames) override {
        sound.insert(sound.end(), samples, samples + frames * 2);
        return true;
    }

    std::vector<uint64_t> pictureHashes;
    std::vector<int64_t> soundFramesAtPicture;
    std::vector<uint32_t> last;
    std::vector<int16_t> sound;

  private:
    int width_;
    int height_;
};

DemoRunSettings Settings(int fps, uint32_t seed) {
    DemoRunSettings settings;
    settings.dataFolder = SPRITE_SOURCE_DIR "/assets";
    settings.width = 160;
    settings.height = 90;
    settings.framesPerSecond = fps;
    settings.seed = seed;
    return settings;
}

// Runs the demo for frames frames.
RecordingSink RunDemo(const DemoRunSettings& settings, int frames, double* songSeconds = nullptr) {
    RecordingSink sink(settings.width, settings.height);
    DemoRun run;
    std::string error;
    EXPECT_TRUE(run.Start(settings, &error)) << error;
    if (songSeconds != nullptr)
        *songSeconds = run.SongSeconds();
    for (int n = 0; n < frames; ++n) {
        EXPECT_TRUE(run.Frame(sink));
    }
    EXPECT_EQ(run.PicturesDone(), frames);
    run.Stop();
    return sink;
}

double Loudness(const std::vector<int16_t>& sound, size_t from, size_t count) {
    double sum = 0;
    for (size_t i = from; i < from + count && i < sound.size(); ++i)
        sum += static_cast<double>(sound[i]) * sound[i];
    return sum / static_cast<double>(count);
}

TEST(CaptureRun, EachFrameBringsItsShareOfSound) {
    for (const int fps : {60, 25, 120}) {
        const int frames = 90;
        double songSeconds = 0;
        const RecordingSink sink = RunDemo(Settings(fps, 0), frames, &songSeconds);
        ASSERT_EQ(sink.pictureHashes.size(), static_cast<size_t>(frames)) << fps;
        EXPECT_EQ(sink.sound.size() / 2, static_cast<size_t>(frames * 44100 / fps)) << fps;
        // The sound of a picture comes after it, so before picture n there is n frames' worth.
        for (int n = 0; n < frames; ++n) {
            EXPECT_EQ(sink.soundFramesAtPicture[n], static_cast<int64_t>(n) * 44100 / fps);
        }
        EXPECT_GT(songSeconds, 10.0);
    }
}

TEST(CaptureRun, MusicRisesFromSilence) {
    // The volume reaches the library's first audible step (1 of 64) in frame 19.
    const RecordingSink sink = RunDemo(Settings(60, 0), 240);
    const size_t perFrame = 735 * 2;
    EXPECT_EQ(Loudness(sink.sound, 0, 17 * perFrame), 0.0);
    const double early = Loudness(sink.sound, 40 * perFrame, 40 * perFrame);
    const double later = Loudness(sink.sound, 200 * perFrame, 40 * perFrame);
    EXPECT_GT(early, 0.0);
    EXPECT_GT(later, early * 4);
}

TEST(CaptureRun, SameSeedSameRunOtherSeedOtherRun) {
    const RecordingSink first = RunDemo(Settings(60, 7), 120);
    const RecordingSink again = RunDemo(Settings(60, 7), 120);
    const RecordingSink other = RunDemo(Settings(60, 8), 120);
    EXPECT_EQ(first.pictureHashes, again.pictureHashes);
    EXPECT_EQ(first.sound, again.sound);
    EXPECT_NE(first.pictureHashes.back(), other.pictureHashes.back());
}

TEST(CaptureRun, BarsStayBlackAndThePictureFillsTheRest) {
    DemoRunSettings settings = Settings(60, 0);
    // Late enough that the fade has lit the white screen.
    const RecordingSink sink = RunDemo(settings, 600);
    const capture::PictureRectangle place = capture::FitPicture(160, 90, 800, 600);
    int litInside = 0;
    for (int y = 0; y < 90; ++y) {
        for (int x = 0; x < 160; ++x) {
            const uint32_t pixel = sink.last[static_cast<size_t>(y) * 160 + x] & 0xFFFFFFu;
            const bool inside = x >= place.x && x < place.x + place.width && y >= place.y &&
                                y < place.y + place.height;
            if (!inside) {
                ASSERT_EQ(pixel, 0u) << x << "," << y;
            } else if (pixel != 0) {
                ++litInside;
            }
        }
    }
    EXPECT_GT(litInside, place.width * place.height / 2);
}

TEST(CaptureRun, AMissingDataFolderIsAnError) {
    DemoRunSettings settings = Settings(60, 0);
    settings.dataFolder = "/nonexistent-capture-data";
    DemoRun run;
    std::string error;
    EXPECT_FALSE(run.Start(settings, &error));
    EXPECT_NE(error.find("/nonexistent-capture-data"), std::string::npos) << error;
}

}  // namespace
