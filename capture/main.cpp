// sprite-capture: the demo, run without a screen, written as a video file with its music.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "capture/demo_run.h"
#include "capture/options.h"
#include "capture/video_file.h"
#include "platform/host/host.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

// The exit code of a capture that could not start, write or finish its file.
constexpr int kExitFailure = 1;
// For mistakes in the arguments or paths, found before the demo is started.
constexpr int kExitUsage = 2;
// As a shell reports a program ended by SIGINT; the file is complete up to the stop.
constexpr int kExitInterrupted = 130;
// Without music to measure, the length of a capture.
constexpr double kSecondsWithoutMusic = 60.0;

// Hands code back, so that main can report a failure and leave in one return statement.
int Fail(int code, const std::string& message) {
    std::fprintf(stderr, "sprite-capture: %s\n", message.c_str());
    return code;
}

// An absolute path passes unchanged; another gets the current folder put in front. It must
// therefore be called before DemoRun::Start, which changes the current folder. When getcwd fails
// the path stays as it was given.
std::string Absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/')
        return path;
    std::vector<char> folder(4096);
    if (getcwd(folder.data(), folder.size()) == nullptr)
        return path;
    return std::string(folder.data()) + "/" + path;
}

// Rounds to the nearest second before splitting, so that a carry reaches the minutes: 59.7 becomes
// 60 and prints as 1:00. The hours appear from 3600 seconds on, so 3725 prints as 1:02:05.
std::string Clock(double seconds) {
    const auto whole = static_cast<long>(seconds + 0.5);
    char text[32];
    if (whole >= 3600) {
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60,
                      whole % 60);
    } else {
        std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    }
    return text;
}

// Joins the demo's run to the video file. The sink's calls can return only a bool, so the text of
// a failure is kept here for main to read after the loop. The file is held by reference and must
// outlive the sink.
class FileSink final : public capture::CaptureSink {
  public:
    explicit FileSink(capture::VideoFile& file) : file_(file) {}
    bool Picture(const uint32_t* pixels, int pitchBytes) override {
        return file_.WritePicture(pixels, pitchBytes, &error_);
    }
    bool Sound(const int16_t* samples, int frames) override {
        return file_.WriteSound(samples, frames, &error_);
    }
    const std::string& Error() const { return error_; }

  private:
    capture::VideoFile& file_;
    std::string error_;
};

// One line on a terminal, redrawn a few times a second.
class Progress {
  public:
    explicit Progress(int64_t total, int framesPerSecond)
        : shown_(isatty(STDERR_FILENO) != 0),
          total_(total),
          rate_(framesPerSecond),
          start_(std::chrono::steady_clock::now()),
          last_(start_) {}

    void Update(int64_t done, bool force = false) {
        if (!shown_)
            return;
        const auto now = std::chrono::steady_clock::now();
        // Without force, a call within 250 ms of the last drawn line does nothing, so calling this
        // after each frame costs little.
        if (!force && now - last_ < std::chrono::milliseconds(250))
            return;
        last_ = now;
        const double elapsed = std::chrono::duration<double>(now - start_).count();
        // Video seconds made per second of real time: 600 frames at 60 per second are 10 seconds
        // of video, and made in 5 seconds they give 2.00x.
        const double speed = elapsed > 0 ? static_cast<double>(done) / rate_ / elapsed : 0.0;
        // Assumes that the remaining frames take as long on average as those done: 600 of 1800
        // frames in 5 seconds leave 5 * 1200 / 600 = 10 seconds. Before the first frame there is
        // no average, and 0 is shown.
        const double left =
            done > 0 ? elapsed * static_cast<double>(total_ - done) / static_cast<double>(done)
                     : 0.0;
        // The carriage return draws over the line before, and the blanks at the end cover what a
        // longer one left behind.
        std::fprintf(stderr, "\r%lld of %lld frames (%d%%), %.2fx real time, %s left   ",
                     static_cast<long long>(done), static_cast<long long>(total_),
                     static_cast<int>(100 * done / (total_ > 0 ? total_ : 1)), speed,
                     Clock(left).c_str());
        std::fflush(stderr);
    }

    void End() {
        if (shown_)
            std::fputc('\n', stderr);
    }

  private:
    bool shown_;
    int64_t total_;
    int rate_;
    // Must stay declared before last_: members are initialised in the order of their declaration,
    // and last_ starts as a copy of this one.
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point last_;
};

// Counts the calling thread only, so main has to call it on the thread that runs the frames.
double ThreadProcessorSeconds() {
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

// With SPRITE_STATS=1: the speed, and where the processor time went per frame: on the demo's
// thread, whose parts are timed, and on the others (the encoding thread and the encoders' own).
void PrintStatistics(const capture::DemoRun& run, const capture::VideoFile& file,
                     double wallSeconds, double demoThreadSeconds, int framesPerSecond) {
    const char* wanted = std::getenv("SPRITE_STATS");
    if (wanted == nullptr || std::strcmp(wanted, "1") != 0)
        return;
    // At least 1, so that a run stopped before its first picture does not divide by zero.
    const double frames = static_cast<double>(std::max<int64_t>(1, run.PicturesDone()));
    const capture::DemoRun::Times spent = run.Spent();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // User and system time of all the process's threads together; the demo thread's share is
    // subtracted below to get the others'.
    const double processor =
        static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
        static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    // Turns a total in seconds into milliseconds per frame: 9 seconds over 1800 frames are 9 *
    // 1000 / 1800 = 5 ms.
    const double ms = 1000.0 / frames;
    std::fprintf(stderr,
                 "sprite-capture: %lld frames in %.2f s: %.1f frames/s, %.2fx real time; "
                 "processor ms/frame: %.2f in all; on the demo's thread: frame %.2f, scale "
                 "%.2f, mixing %.2f, colour conversion %.2f, hand-over %.2f; on the other "
                 "threads (encoding and muxing): %.2f; peak memory %ld MB\n",
                 static_cast<long long>(run.PicturesDone()), wallSeconds, frames / wallSeconds,
                 frames / wallSeconds / framesPerSecond, processor * ms, spent.frame * ms,
                 spent.scale * ms, spent.mix * ms, file.ConversionSeconds() * ms,
                 (spent.picture + spent.sound - file.ConversionSeconds()) * ms,
                 (processor - demoThreadSeconds) * ms, usage.ru_maxrss / 1024);
}

}  // namespace

int main(int argc, char** argv) {
    // The encoders' own chatter (versions, settings) is not for the user; their errors are.
    av_log_set_level(AV_LOG_ERROR);
    std::vector<std::string> arguments(argv + 1, argv + argc);
    std::string error;
    const std::optional<capture::Options> parsed = capture::ParseOptions(arguments, &error);
    if (!parsed)
        return Fail(kExitUsage, error);
    capture::Options options = *parsed;
    if (options.help) {
        std::fputs(capture::UsageText(), stdout);
        return 0;
    }
    // Done while the current folder is still the user's, since relative paths are checked as they
    // were typed.
    error = capture::CheckPaths(options);
    if (!error.empty())
        return Fail(kExitUsage, error);
    // The demo reads its data from the current folder; the output stays where it was named.
    options.output = Absolute(options.output);

    // Comes before the start of the demo, so that a request to stop ends the frame loop through
    // Frame and the file is still finished.
    host::CatchTerminationSignals();
    capture::DemoRun run;
    capture::DemoRunSettings runSettings;
    runSettings.dataFolder = options.dataFolder;
    runSettings.width = options.width;
    runSettings.height = options.height;
    runSettings.framesPerSecond = options.framesPerSecond;
    runSettings.seed = options.seed;
    if (!run.Start(runSettings, &error))
        return Fail(kExitFailure, error);
    // Takes no folder, so it is asked after Start has made the data folder the current one.
    // Missing data is only a warning, and the capture goes on.
    if (!capture::DemoRun::DataPresent()) {
        std::fprintf(stderr,
                     "sprite-capture: warning: %s holds none of the demo's files; the video "
                     "shows the white screen fading in, without sound\n",
                     options.dataFolder.c_str());
    }

    // A length given by the user comes first, then the length of the music, then the fixed length.
    double seconds = kSecondsWithoutMusic;
    if (options.seconds) {
        seconds = *options.seconds;
    } else if (run.SongSeconds() > 0) {
        seconds = run.SongSeconds();
    }
    // A part of a frame at the end counts as a whole one: 10.01 seconds at 60 per second are
    // 600.6, hence 601 frames. The small subtraction keeps rounding errors from adding a frame:
    // 0.07 * 100 comes out just above 7 in floating point and must give 7, not 8. At least one
    // frame is made.
    const int64_t total = std::max<int64_t>(
        1, static_cast<int64_t>(std::ceil(seconds * options.framesPerSecond - 1e-9)));

    capture::VideoFile file;
    capture::VideoFileSettings fileSettings;
    fileSettings.path = options.output;
    fileSettings.container = options.container;
    fileSettings.width = options.width;
    fileSettings.height = options.height;
    fileSettings.framesPerSecond = options.framesPerSecond;
    fileSettings.crf = options.crf.value_or(capture::CrfRange(options.container).fallback);
    fileSettings.soundRate = capture::kSoundRate;
    fileSettings.replace = options.force;
    // The demo is already running here, so a failure has to stop it before leaving.
    if (!file.Open(fileSettings, &error)) {
        run.Stop();
        return Fail(kExitFailure, error);
    }

    FileSink sink(file);
    const auto started = std::chrono::steady_clock::now();
    Progress progress(total, options.framesPerSecond);
    bool stopped = false;
    while (run.PicturesDone() < total) {
        if (!run.Frame(sink)) {
            stopped = true;
            break;
        }
        progress.Update(run.PicturesDone());
    }
    // Forced, because the last frames may have fallen within the 250 ms in which nothing is drawn.
    progress.Update(run.PicturesDone(), true);
    progress.End();
    const int64_t done = run.PicturesDone();
    const double demoThreadSeconds = ThreadProcessorSeconds();
    const bool sinkFailed = run.SinkFailed();
    run.Stop();
    std::string finishError;
    // Finish is called after a stop or a failed sink too, not only after a full run.
    const bool finished = file.Finish(&finishError);
    PrintStatistics(
        run, file,
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
        demoThreadSeconds, options.framesPerSecond);
    // A failed sink also makes Frame return false and sets stopped, so it is tested first;
    // otherwise a write error would be reported as an interruption. Finish's result comes next,
    // because the message for a stop promises a complete file.
    if (sinkFailed)
        return Fail(kExitFailure, sink.Error());
    if (!finished)
        return Fail(kExitFailure, finishError);
    if (stopped) {
        std::fprintf(stderr,
                     "sprite-capture: stopped after %lld frames (%.2f s); %s is complete up to "
                     "there\n",
                     static_cast<long long>(done),
                     static_cast<double>(done) / options.framesPerSecond, options.output.c_str());
        return kExitInterrupted;
    }
    return 0;
}
