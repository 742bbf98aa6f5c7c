// The demo run behind the capture: the demo at its own 100 Hz sampled at the video's rate, the
// sound in step with it to the sample, the picture letterboxed, the same seed giving the same
// run.
#include "capture/demo_run.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using capture::DemoRun;
using capture::DemoRunSettings;

// Checks the capture's arithmetic directly, then whole runs by what they hand over. RunDemo forks,
// drives a DemoRun into a RecordingSink and sends the filled Recording back through a temporary
// file, which the parent reads in the order it was written. The run tests then compare picture
// hashes, sound counts, loudness and the last picture's pixels. A forked child inherits whatever
// its parent has already started, so the one test that calls Start in the parent process stands
// last.
TEST(CaptureStep, SoundFramesAddUpToTheFramesTime) {
    const struct {
        int rate;
        int fps;
    } cases[] = {{44100, 60}, {44100, 30}, {44100, 7}, {44100, 240}, {48000, 23}, {44100, 1}};
    // Rates that don't divide evenly are the point here. At 44100/240 the exact share is 183.75,
    // so the first four pictures bring 183, 184, 184 and 184 frames, 735 in all.
    for (const auto& c : cases) {
        int64_t total = 0;
        for (int64_t picture = 0; picture < 1000; ++picture) {
            const int frames = capture::SoundFramesForPicture(picture, c.rate, c.fps);
            // Never more than one frame away from the exact share.
            EXPECT_GE(frames, c.rate / c.fps) << c.fps;
            EXPECT_LE(frames, c.rate / c.fps + 1) << c.fps;
            total += frames;
            // The running total must equal the exact time rounded down, so rounding never
            // accumulates. Multiplying before dividing keeps the fraction, and picture being
            // 64-bit makes the whole product 64-bit.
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
    // The source is 800x600. For 1920x1080 the height limits: 1080 * 800 / 600 = 1440 wide,
    // leaving (1920 - 1440) / 2 = 240 on the left. For 640x640 the width limits, giving 480 high
    // and 80 above. For 2x2 the height of 1.5 and the offset of 0.5 both round down.
    for (const auto& c : cases) {
        const capture::PictureRectangle place = capture::FitPicture(c.width, c.height, 800, 600);
        EXPECT_EQ(place.x, c.expected.x) << c.width << "x" << c.height;
        EXPECT_EQ(place.y, c.expected.y) << c.width << "x" << c.height;
        EXPECT_EQ(place.width, c.expected.width) << c.width << "x" << c.height;
        EXPECT_EQ(place.height, c.expected.height) << c.width << "x" << c.height;
    }
}

// What a run handed over: a digest of every picture, the last picture, and all the sound.
struct Recording {
    std::vector<uint64_t> pictureHashes;
    // Entry n is the number of stereo frames received before picture n, so entry 0 is 0 when the
    // picture comes first.
    std::vector<int64_t> soundFramesAtPicture;
    // Holds whole rows at the sink's pitch, padding included, and is overwritten by each picture.
    std::vector<uint32_t> last;
    std::vector<int16_t> sound;
    double songSeconds = 0;
    bool started = false;
    bool everyFrameRan = false;
};

// Writes into the caller's Recording through a reference, so that object must outlive the sink.
// Both callbacks report success, so a failed frame never originates here.
class RecordingSink final : public capture::CaptureSink {
  public:
    RecordingSink(int width, int height, Recording* recording)
        : width_(width), height_(height), recording_(*recording) {}

    bool Picture(const uint32_t* pixels, int pitchBytes) override {
        // An FNV-1a style hash that takes a whole 32-bit pixel per step. The multiplication after
        // each XOR makes the result depend on the order of the pixels, not just their values.
        uint64_t hash = 14695981039346656037ull;
        for (int y = 0; y < height_; ++y) {
            // Rows are pitchBytes / 4 pixels apart, but just width_ of them are hashed, so padding
            // can't make equal pictures differ.
            const uint32_t* row = pixels + static_cast<ptrdiff_t>(y) * (pitchBytes / 4);
            for (int x = 0; x < width_; ++x)
                hash = (hash ^ row[x]) * 1099511628211ull;
        }
        recording_.pictureHashes.push_back(hash);
        recording_.last.assign(pixels, pixels + static_cast<size_t>(height_) * (pitchBytes / 4));
        // The samples are interleaved stereo, two to a frame, hence the halving.
        recording_.soundFramesAtPicture.push_back(
            static_cast<int64_t>(recording_.sound.size() / 2));
        return true;
    }
    bool Sound(const int16_t* samples, int frames) override {
        recording_.sound.insert(recording_.sound.end(), samples, samples + frames * 2);
        return true;
    }

  private:
    int width_;
    int height_;
    Recording& recording_;
};

// The size is small and wider than 4:3, so the picture gets side bars: 120x90 placed at x = 20.
DemoRunSettings Settings(int fps, uint32_t seed) {
    DemoRunSettings settings;
    settings.dataFolder = SPRITE_SOURCE_DIR "/assets";
    settings.width = 160;
    settings.height = 90;
    settings.framesPerSecond = fps;
    settings.seed = seed;
    return settings;
}

// Writes the element count and then the raw bytes, so T must be trivially copyable. Get reads the
// same layout back.
template <typename T>
void Put(std::FILE* file, const std::vector<T>& values) {
    const uint64_t count = values.size();
    std::fwrite(&count, sizeof count, 1, file);
    std::fwrite(values.data(), sizeof(T), values.size(), file);
}

template <typename T>
bool Get(std::FILE* file, std::vector<T>* values) {
    uint64_t count = 0;
    // The limit of 2^28 elements keeps a garbage count from turning into a huge resize. The count
    // is looked at only if it was read whole.
    if (std::fread(&count, sizeof count, 1, file) != 1 || count > (uint64_t{1} << 28))
        return false;
    values->resize(count);
    // An empty vector works too: fread of zero elements returns 0, which equals count.
    return std::fread(values->data(), sizeof(T), count, file) == count;
}

// Runs the demo for a video of pictures pictures in a child process of its own (the demo starts
// once in a process) and brings back what it handed over.
Recording RunDemo(const DemoRunSettings& settings, int pictures) {
    Recording recording;
    std::FILE* file = std::tmpfile();
    if (file == nullptr) {
        ADD_FAILURE() << "no temporary file";
        return recording;
    }
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        Recording made;
        RecordingSink sink(settings.width, settings.height, &made);
        DemoRun run;
        std::string error;
        made.started = run.Start(settings, &error);
        made.songSeconds = run.SongSeconds();
        made.everyFrameRan = made.started;
        run.SetLength(pictures);
        // The demo's frames that the video's length takes, and one more for the sound's end.
        const int64_t demoFrames =
            static_cast<int64_t>(pictures) * 100 / settings.framesPerSecond + 2;
        for (int64_t n = 0; n < demoFrames && made.started && !run.Complete(); ++n)
            made.everyFrameRan = run.Frame(sink) && made.everyFrameRan;
        made.everyFrameRan = made.everyFrameRan && run.Complete() && run.PicturesDone() == pictures;
        run.Stop();
        const uint8_t flags[2] = {made.started, made.everyFrameRan};
        std::fwrite(flags, 1, 2, file);
        std::fwrite(&made.songSeconds, sizeof made.songSeconds, 1, file);
        Put(file, made.pictureHashes);
        Put(file, made.soundFramesAtPicture);
        Put(file, made.last);
        Put(file, made.sound);
        std::fflush(file);
        _exit(0);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run ended badly";
    std::rewind(file);
    uint8_t flags[2] = {};
    const bool read =
        std::fread(flags, 1, 2, file) == 2 &&
        std::fread(&recording.songSeconds, sizeof recording.songSeconds, 1, file) == 1 &&
        Get(file, &recording.pictureHashes) && Get(file, &recording.soundFramesAtPicture) &&
        Get(file, &recording.last) && Get(file, &recording.sound);
    std::fclose(file);
    EXPECT_TRUE(read) << "nothing came back from the run";
    recording.started = flags[0] != 0;
    recording.everyFrameRan = flags[1] != 0;
    EXPECT_TRUE(recording.started);
    EXPECT_TRUE(recording.everyFrameRan);
    return recording;
}

// The mean square of the samples. Both from and count are in samples, not stereo frames, and count
// must not be zero. Samples past the end count as silence, since the divisor stays the full count.
double Loudness(const std::vector<int16_t>& sound, size_t from, size_t count) {
    double sum = 0;
    for (size_t i = from; i < from + count && i < sound.size(); ++i)
        sum += static_cast<double>(sound[i]) * sound[i];
    return sum / static_cast<double>(count);
}

TEST(CaptureRun, EachFrameBringsItsShareOfSound) {
    for (const int fps : {60, 25, 120}) {
        // A length that is no whole number of the demo's frames, so that the sound's end falls
        // within one.
        const int frames = 91;
        const Recording sink = RunDemo(Settings(fps, 0), frames);
        ASSERT_EQ(sink.pictureHashes.size(), static_cast<size_t>(frames)) << fps;
        // The sound ends with the last picture, to the sample.
        EXPECT_EQ(sink.sound.size() / 2, static_cast<size_t>(frames * 44100 / fps)) << fps;
        // Picture n shows the demo frame on view at n / fps; the sound of the demo's frames
        // before that one came before it, 1/100 s of it each.
        for (int n = 0; n < frames; ++n) {
            EXPECT_EQ(sink.soundFramesAtPicture[n], static_cast<int64_t>(n) * 100 / fps * 441)
                << fps << " " << n;
        }
        EXPECT_GT(sink.songSeconds, 10.0);
    }
}

TEST(CaptureRun, TheVideosRateSamplesTheDemoAtItsOwnSpeed) {
    // Three seconds of video at three rates: at each moment the same picture, and the same
    // sound throughout, as the demo runs at its own 100 Hz whatever the video's rate.
    const Recording at100 = RunDemo(Settings(100, 0), 300);
    const Recording at50 = RunDemo(Settings(50, 0), 150);
    const Recording at20 = RunDemo(Settings(20, 0), 60);
    const Recording at200 = RunDemo(Settings(200, 0), 600);
    ASSERT_EQ(at100.pictureHashes.size(), 300u);
    ASSERT_EQ(at50.pictureHashes.size(), 150u);
    ASSERT_EQ(at20.pictureHashes.size(), 60u);
    ASSERT_EQ(at200.pictureHashes.size(), 600u);
    for (size_t k = 0; k < 150; ++k)
        EXPECT_EQ(at50.pictureHashes[k], at100.pictureHashes[2 * k]) << k;
    for (size_t k = 0; k < 60; ++k)
        EXPECT_EQ(at20.pictureHashes[k], at100.pictureHashes[5 * k]) << k;
    // Above the demo's rate, each of its frames is shown twice.
    for (size_t k = 0; k < 600; ++k)
        EXPECT_EQ(at200.pictureHashes[k], at100.pictureHashes[k / 2]) << k;
    EXPECT_EQ(at50.sound, at100.sound);
    EXPECT_EQ(at20.sound, at100.sound);
    EXPECT_EQ(at200.sound, at100.sound);
    // The demo moves in that time, so that picture for picture is a real comparison.
    size_t changes = 0;
    for (size_t k = 1; k < 60; ++k)
        changes += at20.pictureHashes[k] != at20.pictureHashes[k - 1] ? 1 : 0;
    EXPECT_GT(changes, 30u);
}

TEST(CaptureRun, MusicRisesFromSilence) {
    // The module starts at the library's own volume, which the first frame's 0 ramps down
    // within that frame's sound; the volume then reaches the first audible step (1 of 64) in
    // frame 19 of the demo's, 1/100 s each.
    const Recording sink = RunDemo(Settings(60, 0), 240);
    const size_t perFrame = 441 * 2;
    EXPECT_EQ(Loudness(sink.sound, perFrame, 17 * perFrame), 0.0);
    const double early = Loudness(sink.sound, 40 * perFrame, 40 * perFrame);
    const double later = Loudness(sink.sound, 300 * perFrame, 40 * perFrame);
    EXPECT_GT(early, 0.0);
    EXPECT_GT(later, early * 4);
}

TEST(CaptureRun, SameSeedSameRunOtherSeedOtherRun) {
    const Recording first = RunDemo(Settings(60, 7), 120);
    const Recording again = RunDemo(Settings(60, 7), 120);
    const Recording other = RunDemo(Settings(60, 8), 120);
    EXPECT_EQ(first.pictureHashes, again.pictureHashes);
    EXPECT_EQ(first.sound, again.sound);
    // Only the final pictures have to differ between seeds; the sound isn't compared.
    EXPECT_NE(first.pictureHashes.back(), other.pictureHashes.back());
}

TEST(CaptureRun, BarsStayBlackAndThePictureFillsTheRest) {
    DemoRunSettings settings = Settings(60, 0);
    // Late enough that the fade has lit the white screen.
    const Recording sink = RunDemo(settings, 600);
    const capture::PictureRectangle place = capture::FitPicture(160, 90, 800, 600);
    int litInside = 0;
    for (int y = 0; y < 90; ++y) {
        for (int x = 0; x < 160; ++x) {
            // The top byte is masked off, so only the colour counts as black or lit. Indexing with
            // 160 pixels a row relies on a pitch of exactly 640 bytes.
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
    // The picture covers 120 * 90 = 10800 pixels, so more than 5400 must be lit. This catches a
    // run that is black everywhere and would pass the bar check.
    EXPECT_GT(litInside, place.width * place.height / 2);
}

TEST(CaptureRun, AMissingDataFolderIsAnErrorAndOneRunIsAll) {
    DemoRunSettings settings = Settings(60, 0);
    settings.dataFolder = "/nonexistent-capture-data";
    DemoRun run;
    std::string error;
    EXPECT_FALSE(run.Start(settings, &error));
    EXPECT_NE(error.find("/nonexistent-capture-data"), std::string::npos) << error;
    DemoRun again;
    // These settings are valid, so the refusal comes from the limit of one start per process. A
    // failed start uses it up, even for another DemoRun object.
    EXPECT_FALSE(again.Start(Settings(60, 0), &error));
    EXPECT_NE(error.find("once"), std::string::npos) << error;
}

}  // namespace
