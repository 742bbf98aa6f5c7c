/*
 * Turns pictures and sound into one encoded, muxed file, with the slow work on a second thread.
 * Open builds the encoders, resampler, fifo and header and starts the worker; WritePicture
 * converts into one of two frames and queues it, WriteSound queues a copy, and Work sends both
 * through Send and Drain to the muxer. The queue, the free frames and the failure are shared under
 * one lock. The encoders, fifo and muxer have no lock: they belong to the worker until StopWorker
 * has joined it, and then to the caller, which is why Finish joins before it flushes.
 */
#include "capture/video_file.h"

#include "capture/options.h"
#include "capture/output_file.h"
#include "capture/picture_conversion.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace capture {

namespace {

// Processor time of the calling thread alone, so time spent blocked, or used by the encoders'
// threads, does not count. Only the difference between two calls on the same thread has a meaning.
double ThreadSeconds() {
    timespec time{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

std::string ErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// A failed write of the file, said so that the user knows which limit was met.
std::string WriteErrorText(int code) {
    // FFmpeg passes system errors on as negated errno values, so the test compares with
    // AVERROR(EFBIG) and not with EFBIG itself.
    if (code == AVERROR(EFBIG))
        return "the limit on a file's size (ulimit -f) was reached";
    return ErrorText(code);
}

// A thread that cannot be started is most often the limit on processes.
std::string ThreadLimitHint() {
    rlimit limit{};
    // An unreadable or unlimited setting gives an empty hint, so the caller can append the result
    // without a test.
    if (getrlimit(RLIMIT_NPROC, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return "";
    return " (the processes and threads of a user are limited to " +
           std::to_string(limit.rlim_cur) + ": ulimit -u)";
}

// What one container needs: the names by which FFmpeg finds the encoders and the muxer, and the
// names shown to the user in error messages. All point to string literals, so a copy stays valid
// for the life of the program.
struct Codecs {
    const char* picture;
    const char* pictureName;
    const char* sound;
    const char* soundName;
    const char* muxer;
};

// Matroska and WebM share their encoders and differ only in the muxer. The default case shares
// WebM's answer, so a value outside the enumeration still yields a complete set.
Codecs CodecsOf(Container container) {
    switch (container) {
        case Container::kMp4:
            return {"libx264", "H.264", "aac", "AAC", "mp4"};
        case Container::kMatroska:
            return {"libvpx-vp9", "VP9", "libopus", "Opus", "matroska"};
        case Container::kWebm:
        default:
            return {"libvpx-vp9", "VP9", "libopus", "Opus", "webm"};
    }
}

// Serves the error messages only: the output path is used as the caller gave it, and no extension
// is added to it.
const char* ExtensionOf(Container container) {
    switch (container) {
        case Container::kMp4:
            return ".mp4";
        case Container::kMatroska:
            return ".mkv";
        case Container::kWebm:
        default:
            return ".webm";
    }
}

// The encoder's own rate when it takes the one given, else 48 kHz, which every sound encoder
// used here takes.
int SoundRateFor(const AVCodec* codec, int rate) {
    // A null list means that the encoder names no restriction, so the given rate stands.
    if (codec->supported_samplerates == nullptr)
        return rate;
    // The list ends with a 0. With 44100 given, the AAC encoder lists it and keeps it, while Opus
    // does not and the result is 48000; the resampler then bridges the two rates.
    for (const int* offered = codec->supported_samplerates; *offered != 0; ++offered) {
        if (*offered == rate)
            return rate;
    }
    return 48000;
}

}  // namespace

// Everything behind a VideoFile. Open fills it step by step and may stop at any step, so each
// pointer starts as null and the destructor copes with a half-built state.
struct VideoFile::State {
    VideoFileSettings settings;
    AVFormatContext* format = nullptr;
    AVCodecContext* picture = nullptr;
    AVCodecContext* sound = nullptr;
    AVStream* pictureStream = nullptr;
    AVStream* soundStream = nullptr;
    SwrContext* resampler = nullptr;
    AVAudioFifo* fifo = nullptr;
    AVFrame* soundFrame = nullptr;
    AVPacket* packet = nullptr;
    // Resampled sound on its way to the fifo.
    uint8_t** resampled = nullptr;
    // Samples per channel that resampled has room for; it only grows.
    int resampledCapacity = 0;
    // Pictures accepted so far, which is also the timestamp of the next one, counted in frames.
    // Only the caller's thread changes it.
    int64_t pictures = 0;
    // Samples per channel given to the encoder so far, padding included; it is the timestamp of
    // the next sound frame in units of one sample.
    int64_t soundSamples = 0;
    double conversionSeconds = 0;
    double encodingSeconds = 0;
    OutputFile output;

    // The encoding runs on a thread of its own, beside the demo's next frame and its colour
    // conversion. Converted pictures wait in one of two frames, so the caller never runs more
    // than a frame ahead and memory stays put.
    struct Job {
        // Index of the converted picture in buffers; -1 marks a sound job, whose samples are in
        // sound.
        int buffer = -1;
        std::vector<int16_t> sound;
    };
    static constexpr int kBuffers = 2;
    AVFrame* buffers[kBuffers] = {};
    // Indexes of the frames nobody uses. An index is either here, with WritePicture, in a queued
    // job or with the worker, so two threads never touch one frame at once.
    std::vector<int> freeBuffers;
    std::deque<Job> jobs;
    std::mutex lock;
    // Serves both directions: the worker waits on it for jobs or closing, the caller for a free
    // frame or a failure. Hence each change is announced with notify_all.
    std::condition_variable changed;
    // No more jobs will come. The worker still empties the queue before it ends.
    bool closing = false;
    // Never cleared once set; failure keeps the text of the first error. Both are guarded by lock.
    bool failed = false;
    std::string failure;
    std::thread worker;
    bool headerWritten = false;
    bool finished = false;
    bool committed = false;

    ~State() {
        // The worker uses the encoders, frames and muxer released below, so it has to end first.
        StopWorker();
        CloseWriting();
        if (resampled != nullptr) {
            // The sample block and the array of plane pointers are two allocations. The block is
            // reached through the array, so it goes first.
            av_freep(&resampled[0]);
            av_freep(&resampled);
        }
        // FFmpeg's free functions accept null, which covers whatever Open had not yet created.
        av_packet_free(&packet);
        av_frame_free(&soundFrame);
        for (AVFrame*& buffer : buffers)
            av_frame_free(&buffer);
        av_audio_fifo_free(fifo);
        swr_free(&resampler);
        avcodec_free_context(&sound);
        avcodec_free_context(&picture);
        if (format != nullptr) {
            avio_closep(&format->pb);
            avformat_free_context(format);
        }
    }

    // The muxer's own way into the file, closed before the file is completed or removed.
    void CloseWriting() {
        // avio_closep also clears the pointer, so repeated calls do nothing. The result is dropped
        // because this path serves files being given up; Finish closes the file itself to check
        // the result.
        if (format != nullptr)
            avio_closep(&format->pb);
    }

    // Writes every packet the encoder has ready.
    bool Drain(AVCodecContext* codec, AVStream* stream, std::string* error) {
        // EAGAIN means that the encoder wants more input, EOF that a flush is complete; both end
        // the loop as success.
        for (;;) {
            const int received = avcodec_receive_packet(codec, packet);
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF)
                return true;
            if (received < 0) {
                *error = std::string("encoding failed: ") + ErrorText(received);
                return false;
            }
            // The encoder counts in its own time base, while the muxer may have chosen another one
            // when the header was written. At 30 pictures a second, picture 3 has timestamp 3,
            // which becomes 100 in a stream counted in milliseconds.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            // Takes over the packet's data and leaves the packet blank, so one packet serves every
            // call. The muxer may hold data back until both streams can be put in time order.
            const int written = av_interleaved_write_frame(format, packet);
            if (written < 0) {
                *error = settings.path + ": " + WriteErrorText(written);
                return false;
            }
        }
    }

    // A null frame starts the encoder's flush, after which it takes no more input. Draining after
    // each frame keeps the encoder's output from filling up, which would make it refuse the next
    // frame.
    bool Send(AVCodecContext* codec, AVStream* stream, const AVFrame* frame, std::string* error) {
        const int sent = avcodec_send_frame(codec, frame);
        if (sent < 0) {
            *error = std::string("encoding failed: ") + ErrorText(sent);
            return false;
        }
        return Drain(codec, stream, error);
    }

    // Hands the fifo's whole encoder frames to the encoder; with last, also what is left.
    bool SendSound(bool last, std::string* error) {
        // A frame_size of 0 means that the encoder accepts any count, and 1024 is used. Open
        // computes the same value to allocate soundFrame, so the two must stay equal.
        const int frameSize = sound->frame_size > 0 ? sound->frame_size : 1024;
        for (;;) {
            const int queued = av_audio_fifo_size(fifo);
            // With 1024-sample frames and 2500 samples queued, two frames go out and 452 samples
            // wait for the next call; with last they go out as a third, short frame.
            if (queued == 0 || (queued < frameSize && !last))
                return true;
            const int taken = std::min(queued, frameSize);
            // The full count is set before the frame is made writable, because fresh memory is
            // sized by it.
            soundFrame->nb_samples = frameSize;
            // The encoder may still refer to the samples of the previous frame; without this they
            // would be overwritten.
            if (av_frame_make_writable(soundFrame) < 0) {
                *error = "out of memory";
                return false;
            }
            av_audio_fifo_read(fifo, reinterpret_cast<void**>(soundFrame->data), taken);
            if (taken < frameSize) {
                if ((sound->codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME) != 0) {
                    soundFrame->nb_samples = taken;
                } else {
                    // The encoder takes whole frames only: the end is padded with silence.
                    av_samples_set_silence(soundFrame->data, taken, frameSize - taken,
                                           sound->ch_layout.nb_channels, sound->sample_fmt);
                }
            }
            // Timestamps count samples and not frames, so a shortened last frame is still placed
            // exactly.
            soundFrame->pts = soundSamples;
            soundSamples += soundFrame->nb_samples;
            if (!Send(sound, soundStream, soundFrame, error))
                return false;
        }
    }

    // The encoding thread. It holds the lock except while it encodes, so the caller can queue the
    // next picture meanwhile.
    void Work() {
        std::unique_lock<std::mutex> hold(lock);
        for (;;) {
            // Closing alone does not end the thread: it returns only when the queue is empty as
            // well, so that every accepted picture and sound reaches the encoders unless an error
            // came first.
            changed.wait(hold, [this] { return !jobs.empty() || closing; });
            if (jobs.empty())
                return;
            Job job = std::move(jobs.front());
            jobs.pop_front();
            // After a failure jobs are still taken and their frames given back, but nothing more
            // is encoded.
            const bool skip = failed;
            hold.unlock();
            std::string error;
            bool ok = true;
            const auto start = std::chrono::steady_clock::now();
            // An exception would end the process here, past the removal of the file.
            try {
                if (!skip && job.buffer >= 0) {
                    ok = Send(picture, pictureStream, buffers[job.buffer], &error);
                } else if (!skip) {
                    // Left and right samples alternate, so 1470 values are 735 frames.
                    const int frames = static_cast<int>(job.sound.size() / 2);
                    // Without last, a remainder shorter than an encoder frame stays in the fifo
                    // and is joined by the next job's sound.
                    ok = Resample(job.sound.data(), frames, &error) && SendSound(false, &error);
                }
            } catch (const std::bad_alloc&) {
                ok = false;
                error = "out of memory";
            }
            const double spent =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            hold.lock();
            encodingSeconds += spent;
            if (job.buffer >= 0)
                freeBuffers.push_back(job.buffer);
            // Later errors are usually consequences, so the first one is the one reported.
            if (!ok && !failed) {
                failed = true;
                failure = error;
            }
            changed.notify_all();
        }
    }

    // Allocates both picture frames, then starts the thread, last, so that it never sees a partly
    // filled list. The error text is set in advance for the early returns.
    bool StartWorker(std::string* error) {
        *error = "out of memory";
        for (int n = 0; n < kBuffers; ++n) {
            buffers[n] = av_frame_alloc();
            if (buffers[n] == nullptr)
                return false;
            buffers[n]->format = picture->pix_fmt;
            buffers[n]->width = settings.width;
            buffers[n]->height = settings.height;
            if (av_frame_get_buffer(buffers[n], 0) < 0)
                return false;
            freeBuffers.push_back(n);
        }
        try {
            worker = std::thread([this] { Work(); });
        } catch (const std::system_error& failure) {
            *error = std::string("cannot start the encoding thread: ") + failure.what() +
                     ThreadLimitHint();
            return false;
        }
        return true;
    }

    // Waits until every job is done and the thread has ended.
    void StopWorker() {
        // The thread never started or was already joined; this lets Finish, Abandon and the
        // destructor each call it.
        if (!worker.joinable())
            return;
        {
            // Set under the lock, so the change cannot fall between the worker's test and its
            // wait, where the wake-up would be lost.
            std::lock_guard<std::mutex> hold(lock);
            closing = true;
        }
        changed.notify_all();
        worker.join();
    }

    // Touches error only when there is a failure to report.
    bool Failed(std::string* error) {
        std::lock_guard<std::mutex> hold(lock);
        if (failed)
            *error = failure;
        return failed;
    }

    // Converts sound to the encoder's rate and format and appends it to the fifo. Null samples
    // with 0 frames make the resampler give up what it holds back, which Finish uses.
    bool Resample(const int16_t* samples, int frames, std::string* error) {
        // An upper bound that includes samples the resampler still holds from earlier calls, so
        // the result can exceed what this input alone would give.
        const int capacity = swr_get_out_samples(resampler, frames);
        if (capacity > resampledCapacity) {
            if (resampled != nullptr) {
                av_freep(&resampled[0]);
                av_freep(&resampled);
            }
            if (av_samples_alloc_array_and_samples(&resampled, nullptr,
                                                   sound->ch_layout.nb_channels, capacity,
                                                   sound->sample_fmt, 0) < 0) {
                *error = "out of memory";
                return false;
            }
            resampledCapacity = capacity;
        }
        // Interleaved 16-bit sound is a single plane, so one pointer is the whole input array,
        // whatever the number of channels.
        const auto* input = reinterpret_cast<const uint8_t*>(samples);
        const int made = swr_convert(resampler, resampled, resampledCapacity,
                                     samples != nullptr ? &input : nullptr, frames);
        if (made < 0) {
            *error = std::string("sound conversion failed: ") + ErrorText(made);
            return false;
        }
        // The fifo grows by itself when needed, so a short write can only come from a failed
        // allocation.
        if (made > 0 &&
            av_audio_fifo_write(fifo, reinterpret_cast<void**>(resampled), made) < made) {
            *error = "out of memory";
            return false;
        }
        return true;
    }
};

// The state exists from construction on, so the name and rate queries work before Open and give an
// empty name or 0.
VideoFile::VideoFile() : state_(std::make_unique<State>()) {}

// Defined here because State is incomplete in the header, and unique_ptr needs the full type to
// delete it.
VideoFile::~VideoFile() = default;

// The order matters: the worker may be writing through the muxer's handle, and that handle is to
// be closed before the file is removed. Jobs still queued are worked off first.
void VideoFile::Abandon() {
    state_->StopWorker();
    state_->CloseWriting();
    state_->output.Abandon();
}

bool VideoFile::Kept() const {
    return state_->output.Kept();
}

std::string VideoFile::Place() const {
    return state_->output.Place();
}

int64_t VideoFile::Size() const {
    return state_->output.Size();
}

// Call it once per object, as it assigns the FFmpeg pointers without releasing earlier ones. An
// early return leaves what was built in the state, for the destructor to free.
bool VideoFile::Open(const VideoFileSettings& settings, std::string* error) {
    State& s = *state_;
    s.settings = settings;
    const Codecs codecs = CodecsOf(settings.container);
    // Both encoders are looked up before the output is created, so a missing one is reported
    // without touching the disk.
    const AVCodec* pictureCodec = avcodec_find_encoder_by_name(codecs.picture);
    const AVCodec* soundCodec = avcodec_find_encoder_by_name(codecs.sound);
    if (pictureCodec == nullptr || soundCodec == nullptr) {
        const bool picture = pictureCodec == nullptr;
        *error = std::string("this FFmpeg has no ") + (picture ? codecs.picture : codecs.sound) +
                 " encoder (" + (picture ? codecs.pictureName : codecs.soundName) +
                 "), needed for " + ExtensionOf(settings.container) + " files";
        return false;
    }
    // The threads that the encoders and the writing start take none of the caught signals: each
    // comes to a thread that keeps the file's state. Any that comes meanwhile waits until then.
    const CaughtSignalsHeld held;
    if (!s.output.Create(settings.path, settings.replace, error))
        return false;
    // The muxer reads the file back by this name to move an index. "file:" keeps a name with a
    // colon from reading as another protocol.
    const std::string url = "file:" + s.output.WritingName();
    if (avformat_alloc_output_context2(&s.format, nullptr, codecs.muxer, url.c_str()) < 0 ||
        s.format == nullptr) {
        *error =
            std::string("this FFmpeg cannot write ") + ExtensionOf(settings.container) + " files";
        return false;
    }
    // No time, version or random identifier in the file: the same capture gives the same bytes.
    s.format->flags |= AVFMT_FLAG_BITEXACT;
    // Such containers keep the encoders' set-up data in the file header and not in the stream. The
    // encoders must be told before they are opened, since they produce that data on opening.
    const bool globalHeader = (s.format->oformat->flags & AVFMT_GLOBALHEADER) != 0;

    // ---- The picture encoder ----
    s.picture = avcodec_alloc_context3(pictureCodec);
    s.sound = avcodec_alloc_context3(soundCodec);
    s.packet = av_packet_alloc();
    s.soundFrame = av_frame_alloc();
    if (s.picture == nullptr || s.sound == nullptr || s.packet == nullptr ||
        s.soundFrame == nullptr) {
        *error = "out of memory";
        return false;
    }
    AVCodecContext* picture = s.picture;
    picture->width = settings.width;
    picture->height = settings.height;
    picture->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick is one picture, so WritePicture can use the picture's number as its timestamp.
    picture->time_base = {1, settings.framesPerSecond};
    picture->framerate = {settings.framesPerSecond, 1};
    picture->sample_aspect_ratio = {1, 1};
    // A key frame at least every 5 seconds, so that players seek without a long decode.
    picture->gop_size = 5 * settings.framesPerSecond;
    // Labels for the player, which convert nothing themselves: they have to agree with what
    // ConvertToYuv420 produces.
    picture->color_primaries = AVCOL_PRI_BT709;
    picture->color_trc = AVCOL_TRC_BT709;
    picture->colorspace = AVCOL_SPC_BT709;
    picture->color_range = AVCOL_RANGE_MPEG;
    picture->thread_count = 2;
    picture->flags |= AV_CODEC_FLAG_BITEXACT;
    if (globalHeader)
        picture->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* pictureOptions = nullptr;
    av_dict_set_int(&pictureOptions, "crf", settings.crf, 0);
    if (settings.container == Container::kMp4) {
        av_dict_set(&pictureOptions, "preset", "veryfast", 0);
    } else {
        // Constant quality; the real-time speed setting with row threading keeps up with the
        // demo on two cores.
        picture->bit_rate = 0;
        av_dict_set(&pictureOptions, "deadline", "realtime", 0);
        av_dict_set(&pictureOptions, "cpu-used", "8", 0);
        av_dict_set(&pictureOptions, "row-mt", "1", 0);
        // No look-ahead, so the encoder does not hold back pictures to plan with.
        av_dict_set(&pictureOptions, "lag-in-frames", "0", 0);
    }
    // Takes the options it knows out of the dictionary; any left over are freed below and are not
    // treated as errors.
    int opened = avcodec_open2(picture, pictureCodec, &pictureOptions);
    av_dict_free(&pictureOptions);
    if (opened < 0) {
        *error = std::string("the ") + codecs.pictureName +
                 " encoder would not start: " + ErrorText(opened);
        return false;
    }

    // ---- The sound encoder ----
    AVCodecContext* sound = s.sound;
    sound->sample_rate = SoundRateFor(soundCodec, settings.soundRate);
    // The encoder's first listed format is taken whatever it is, since the resampler can produce
    // it from the 16-bit input.
    sound->sample_fmt =
        soundCodec->sample_fmts != nullptr ? soundCodec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    av_channel_layout_copy(&sound->ch_layout, &stereo);
    sound->bit_rate = settings.container == Container::kMp4 ? 160000 : 128000;
    sound->time_base = {1, sound->sample_rate};
    sound->flags |= AV_CODEC_FLAG_BITEXACT;
    if (globalHeader)
        sound->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    opened = avcodec_open2(sound, soundCodec, nullptr);
    if (opened < 0) {
        *error = std::string("the ") + codecs.soundName +
                 " encoder would not start: " + ErrorText(opened);
        return false;
    }

    // ---- Conversions ----
    if (swr_alloc_set_opts2(&s.resampler, &sound->ch_layout, sound->sample_fmt, sound->sample_rate,
                            &stereo, AV_SAMPLE_FMT_S16, settings.soundRate, 0, nullptr) < 0 ||
        swr_init(s.resampler) < 0) {
        *error = "the sound conversion would not start";
        return false;
    }
    // Known only once the encoder is open, so the fifo and the sound frame are made after it.
    const int frameSize = sound->frame_size > 0 ? sound->frame_size : 1024;
    s.fifo = av_audio_fifo_alloc(sound->sample_fmt, sound->ch_layout.nb_channels, frameSize);
    s.soundFrame->format = sound->sample_fmt;
    s.soundFrame->sample_rate = sound->sample_rate;
    av_channel_layout_copy(&s.soundFrame->ch_layout, &sound->ch_layout);
    // av_frame_get_buffer sizes a sound frame by its format, channels and this count, so all three
    // are set before the call.
    s.soundFrame->nb_samples = frameSize;
    if (s.fifo == nullptr || av_frame_get_buffer(s.soundFrame, 0) < 0) {
        *error = "out of memory";
        return false;
    }

    // ---- Streams ----
    s.pictureStream = avformat_new_stream(s.format, nullptr);
    s.soundStream = avformat_new_stream(s.format, nullptr);
    if (s.pictureStream == nullptr || s.soundStream == nullptr ||
        avcodec_parameters_from_context(s.pictureStream->codecpar, picture) < 0 ||
        avcodec_parameters_from_context(s.soundStream->codecpar, sound) < 0) {
        *error = "out of memory";
        return false;
    }
    s.pictureStream->time_base = picture->time_base;
    s.pictureStream->avg_frame_rate = picture->framerate;
    s.soundStream->time_base = sound->time_base;

    // ---- The file's header ----
    opened = avio_open(&s.format->pb, url.c_str(), AVIO_FLAG_WRITE);
    AVDictionary* muxerOptions = nullptr;
    // The index first, so that a browser plays the file while it downloads.
    if (settings.container == Container::kMp4) {
        av_dict_set(&muxerOptions, "movflags", "+faststart", 0);
        // The edit lists count in the movie's time scale, by default milliseconds: in the
        // sound's own rate they end the sound with the last picture to the sample.
        av_dict_set_int(&muxerOptions, "movie_timescale", sound->sample_rate, 0);
    }
    // The result of opening the file is carried along, so that one branch below reports a failure
    // of either step.
    if (opened >= 0)
        opened = avformat_write_header(s.format, &muxerOptions);
    av_dict_free(&muxerOptions);
    if (opened < 0) {
        *error = settings.path + ": " + WriteErrorText(opened);
        s.CloseWriting();
        s.output.Abandon();
        return false;
    }
    s.headerWritten = true;
    // The last step: from here on the encoders, the fifo and the muxer belong to the worker.
    if (!s.StartWorker(error))
        return false;
    return true;
}

// Converts on the caller's thread and leaves the encoding to the worker. The picture count and
// conversion time change outside the lock, so calls must not overlap.
bool VideoFile::WritePicture(const uint32_t* pixels, int pitchBytes, std::string* error) {
    State& s = *state_;
    int buffer = -1;
    {
        std::unique_lock<std::mutex> hold(s.lock);
        // Blocks while both frames are queued or being encoded, which is what holds the caller
        // back. A failure also ends the wait.
        s.changed.wait(hold, [&s] { return !s.freeBuffers.empty() || s.failed; });
        if (s.failed) {
            *error = s.failure;
            return false;
        }
        buffer = s.freeBuffers.back();
        s.freeBuffers.pop_back();
    }
    AVFrame* frame = s.buffers[buffer];
    // The encoder may still hold this frame's memory; then it gets fresh memory.
    if (av_frame_make_writable(frame) < 0) {
        std::lock_guard<std::mutex> hold(s.lock);
        // Given back, or later calls would have one frame fewer to wait for.
        s.freeBuffers.push_back(buffer);
        *error = "out of memory";
        return false;
    }
    const double start = ThreadSeconds();
    ConvertToYuv420(pixels, pitchBytes, s.settings.width, s.settings.height,
                    {frame->data[0], frame->linesize[0], frame->data[1], frame->linesize[1],
                     frame->data[2], frame->linesize[2]});
    s.conversionSeconds += ThreadSeconds() - start;
    // At 60 pictures a second, picture 90 is shown at 1.5 seconds.
    frame->pts = s.pictures++;
    {
        // Queuing hands the frame to the worker; it must not be touched here afterwards.
        std::lock_guard<std::mutex> hold(s.lock);
        s.jobs.push_back({buffer, {}});
    }
    s.changed.notify_all();
    return true;
}

bool VideoFile::WriteSound(const int16_t* samples, int frames, std::string* error) {
    State& s = *state_;
    // An empty call queues nothing but still reports a failure of the encoding thread.
    if (frames <= 0)
        return !s.Failed(error);
    {
        std::lock_guard<std::mutex> hold(s.lock);
        if (s.failed) {
            *error = s.failure;
            return false;
        }
        // Copied because the worker reads it after this call has returned. The length is in single
        // values: 735 frames are 1470 of them.
        s.jobs.push_back({-1, std::vector<int16_t>(samples, samples + frames * 2)});
    }
    s.changed.notify_all();
    return true;
}

bool VideoFile::Finish(std::string* error) {
    State& s = *state_;
    // Without a header there is nothing to finish, and a second call repeats the first one's
    // result; error stays as it was in both cases.
    if (!s.headerWritten || s.finished)
        return s.committed;
    s.finished = true;
    // After this the encoders, fifo and muxer are used from this thread without the lock.
    s.StopWorker();
    // The resampler's last samples, the fifo's remainder, then each encoder's delayed frames.
    bool ok = !s.Failed(error);
    while (ok) {
        const int before = av_audio_fifo_size(s.fifo);
        if (!s.Resample(nullptr, 0, error)) {
            ok = false;
            break;
        }
        // Resample does not say how much it made, so an unchanged fifo is the sign that the
        // resampler is empty.
        if (av_audio_fifo_size(s.fifo) == before)
            break;
    }
    // The remainder goes in before the null frames, because an encoder takes no more sound once
    // its flush has begun.
    ok = ok && s.SendSound(true, error);
    ok = ok && s.Send(s.sound, s.soundStream, nullptr, error);
    ok = ok && s.Send(s.picture, s.pictureStream, nullptr, error);
    if (ok) {
        const int trailer = av_write_trailer(s.format);
        if (trailer < 0) {
            *error = s.settings.path + ": " + WriteErrorText(trailer);
            ok = false;
        }
    }
    if (ok) {
        // Buffered bytes may reach the disk only now, so a full disk can first show here and the
        // result counts as part of writing.
        const int closed = avio_closep(&s.format->pb);
        if (closed < 0) {
            *error = s.settings.path + ": " + WriteErrorText(closed);
            ok = false;
        }
    }
    if (ok) {
        ok = s.output.Complete(error);
        // A complete video that merely could not be put in place is kept for the user; anything
        // else is removed.
        if (!ok && !s.output.Kept())
            s.output.Abandon();
    } else {
        s.CloseWriting();
        s.output.Abandon();
    }
    s.committed = ok;
    return ok;
}

std::string VideoFile::PictureEncoderName() const {
    return state_->picture != nullptr ? state_->picture->codec->name : "";
}

std::string VideoFile::SoundEncoderName() const {
    return state_->sound != nullptr ? state_->sound->codec->name : "";
}

double VideoFile::ConversionSeconds() const {
    return state_->conversionSeconds;
}

double VideoFile::EncodingSeconds() const {
    return state_->encodingSeconds;
}

// Can differ from the rate handed in: 44100 becomes 48000 with Opus.
int VideoFile::SoundEncoderRate() const {
    return state_->sound != nullptr ? state_->sound->sample_rate : 0;
}

}  // namespace capture
