// sprite-capture: the demo, run without a screen, written as a video file with its music.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdarg>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "capture/demo_run.h"
#include "capture/options.h"
#include "capture/output_file.h"
#include "capture/video_file.h"
#include "platform/host/host.h"
#include "platform/win32/win32.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// As a shell reports a program ended by SIGINT; the file is complete up to the stop.
constexpr int kExitInterrupted = capture::kExitInterrupted;
// Without music to measure, the length of a capture.
constexpr double kSecondsWithoutMusic = 60.0;

// Hands code back, so that main can report a failure and leave in one return statement.
int Fail(int code, const std::string& message) {
    std::fprintf(stderr, "sprite-capture: %s\n", message.c_str());
    return code;
}

// FFmpeg's errors, held until the end: a failure's line gives the first as its reason, and a
// capture that succeeds shows them as they were. Bounded, as a faulty encoder may repeat one.
std::mutex loggedLock;
std::vector<std::string> logged;
constexpr size_t kLoggedLines = 20;

void HoldLogLine(void* object, int level, const char* format, va_list arguments) {
    if (level > AV_LOG_ERROR)
        return;
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    // Called from FFmpeg's C code, which no exception may cross; without memory the line is lost.
    try {
        std::string line = text;
        while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
            line.pop_back();
        const AVClass* kind = object != nullptr ? *static_cast<AVClass**>(object) : nullptr;
        if (kind != nullptr && kind->item_name != nullptr)
            line = std::string(kind->item_name(object)) + ": " + line;
        std::lock_guard<std::mutex> hold(loggedLock);
        if (logged.size() < kLoggedLines)
            logged.push_back(line);
    } catch (const std::bad_alloc&) {
    }
}

std::string FirstLogged() {
    std::lock_guard<std::mutex> hold(loggedLock);
    return logged.empty() ? "" : " (" + logged.front() + ")";
}

void ShowLogged() {
    std::lock_guard<std::mutex> hold(loggedLock);
    for (const std::string& line : logged)
        std::fprintf(stderr, "sprite-capture: %s\n", line.c_str());
    logged.clear();
}

// An encoder that finds no memory says so in its own words, if at all.
std::string MemoryLimitHint() {
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return "";
    return " (the address space is limited to " + std::to_string(limit.rlim_cur >> 20) +
           " MB: ulimit -v)";
}

// The hint is for the failures that a lack of memory may be behind.
std::string WithMemoryHint(const std::string& error) {
    const bool memory =
        error.find("encod") != std::string::npos || error.find("memory") != std::string::npos;
    return memory ? error + MemoryLimitHint() : error;
}

std::string SizeText(int64_t bytes) {
    char text[32];
    if (bytes < 1000000) {
        std::snprintf(text, sizeof text, "%.0f kB", static_cast<double>(bytes) / 1e3);
    } else {
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    }
    return text;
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

int Capture(int argc, char** argv) {
    // The encoders' own chatter (versions, settings) is not for the user; their errors are.
    av_log_set_level(AV_LOG_ERROR);
    av_log_set_callback(&HoldLogLine);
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
    if (options.version) {
        std::puts("sprite-capture " SPRITE_VERSION);
        return 0;
    }
    if (options.dataFolder.empty()) {
        options.dataFolder = capture::ShippedDataFolder();
        struct stat shipped {};
        if (stat(options.dataFolder.c_str(), &shipped) != 0)
            return Fail(kExitUsage, "no FOLDER given, and the shipped data is not installed at " +
                                        options.dataFolder + " (see --help)");
    }
    // The demo reads its data from the current folder; the output stays where it was named.
    const std::optional<std::string> output = capture::AbsolutePath(options.output, &error);
    if (!output)
        return Fail(kExitUsage, error);
    options.output = *output;
    error = capture::CheckPaths(options);
    if (error.empty())
        error = capture::OutputRefusal(options.output, options.force);
    if (!error.empty())
        return Fail(kExitUsage, error);
    // As the launcher: a folder with some of the files plays, one with none is a mistake.
    if (!capture::HoldsDemoFiles(options.dataFolder))
        return Fail(kExitFailure, capture::NoDemoFilesLine(options.dataFolder));
    struct stat existing {};
    const std::string keptLine = lstat(options.output.c_str(), &existing) == 0
                                     ? "; " + options.output + " is as it was"
                                     : "; no file was written";

    host::SetSecondRequestAction(&capture::EndAtOnce);
    host::CatchTerminationSignals();
    capture::CatchOtherSignals();
    capture::DemoRun run;
    capture::DemoRunSettings runSettings;
    runSettings.dataFolder = options.dataFolder;
    runSettings.width = options.width;
    runSettings.height = options.height;
    runSettings.framesPerSecond = options.framesPerSecond;
    runSettings.seed = options.seed;
    if (!run.Start(runSettings, &error))
        return Fail(kExitFailure, error);
    if (!capture::DemoRun::MusicPresent()) {
        // As the demo does, it runs on without its music; the user hears of it before waiting.
        const std::string others = capture::DemoRun::OtherModules();
        std::fprintf(
            stderr,
            "sprite-capture: warning: %s has no ms.xm, the demo's music%s; the video "
            "is silent\n",
            options.dataFolder.c_str(),
            others.empty() ? "" : (" (the demo reads no other name: " + others + ")").c_str());
    }

    double seconds = kSecondsWithoutMusic;
    if (options.seconds) {
        seconds = *options.seconds;
    } else if (run.SongSeconds() > 0) {
        seconds = run.SongSeconds();
    }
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
    if (!file.Open(fileSettings, &error)) {
        run.Stop();
        return Fail(kExitFailure, WithMemoryHint(error + FirstLogged()) + keptLine);
    }

    FileSink sink(file);
    const auto started = std::chrono::steady_clock::now();
    Progress progress(total, options.framesPerSecond);
    bool stopped = false;
    run.SetLength(total);
    while (!run.Complete()) {
        if (!run.Frame(sink)) {
            stopped = true;
            break;
        }
        progress.Update(run.PicturesDone());
    }
    progress.Update(run.PicturesDone(), true);
    progress.End();
    const int64_t done = run.PicturesDone();
    if (stopped && !run.SinkFailed() && done > 0) {
        std::fprintf(stderr,
                     "sprite-capture: stopping after %lld frames; completing the file (a second "
                     "Ctrl-C abandons it)\n",
                     static_cast<long long>(done));
    }
    const double demoThreadSeconds = ThreadProcessorSeconds();
    const bool sinkFailed = run.SinkFailed();
    run.Stop();
    if (sinkFailed) {
        file.Abandon();
        return Fail(kExitFailure, WithMemoryHint(sink.Error() + FirstLogged()) + keptLine);
    }
    if (stopped && done == 0) {
        file.Abandon();
        return Fail(kExitInterrupted, "stopped before the first frame" + keptLine);
    }
    std::string finishError;
    if (!file.Finish(&finishError)) {
        // A complete video that could not take its name: the line says where it is instead.
        return Fail(kExitFailure, finishError + FirstLogged() + (file.Kept() ? "" : keptLine));
    }
    ShowLogged();
    PrintStatistics(
        run, file,
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
        demoThreadSeconds, options.framesPerSecond);
    if (stopped) {
        std::fprintf(stderr,
                     "sprite-capture: stopped after %lld frames (%.2f s); %s is complete up to "
                     "there\n",
                     static_cast<long long>(done),
                     static_cast<double>(done) / options.framesPerSecond, file.Place().c_str());
        return kExitInterrupted;
    }
    const double length = static_cast<double>(done) / options.framesPerSecond;
    std::printf(
        "sprite-capture: wrote %s: %.2f s%s (%lld frames at %d fps), %s\n", file.Place().c_str(),
        length, length >= 60 ? (" (" + Clock(length) + ")").c_str() : "",
        static_cast<long long>(done), options.framesPerSecond, SizeText(file.Size()).c_str());
    return 0;
}

// A limit on processor time whose soft and hard values are one (as `ulimit -t` sets them) kills
// the process without the warning signal; a second of it is kept for the warning's line.
static void KeepTimeForTheProcessorLimitsLine() {
    rlimit limit{};
    if (getrlimit(RLIMIT_CPU, &limit) != 0 || limit.rlim_max == RLIM_INFINITY ||
        limit.rlim_max < 2 || limit.rlim_cur < limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max - 1;
    setrlimit(RLIMIT_CPU, &limit);
}

int main(int argc, char** argv) {
    ProcessStartUp();
    // A file-size limit then fails the write, which is reported, instead of killing the process.
    signal(SIGXFSZ, SIG_IGN);
    KeepTimeForTheProcessorLimitsLine();
    try {
        return Capture(argc, argv);
    } catch (const std::bad_alloc&) {
        // What was made is gone with the objects that held it: no file is left.
        return Fail(kExitFailure,
                    "not enough memory" + MemoryLimitHint() + "; no video was written");
    } catch (const std::system_error& failure) {
        // A thread that could not start (a limit on processes); the same holds.
        return Fail(kExitFailure, std::string(failure.what()) + "; no video was written");
    }
}
