// The headless twin: an in-memory presenter, scripted focus, keys and quit, a recording
// message box and an audio sink that the test pulls. Started as a whole process with
// SPRITE_HEADLESS=1, it also drains the audio device at real-time pace, optionally into a WAV
// file, so that a complete run behaves like one with a sound card. SPRITE_HEADLESS_QUIT_AFTER=N
// makes it ask to quit once N frames are presented, so that a scripted run ends through the
// program's own teardown.
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/host/backend.h"

namespace host {

namespace {

// SPRITE_HEADLESS_QUIT_AFTER as a frame count; 0 when unset or not a positive number.
uint64_t QuitAfterFrames() {
    // This runs when the twin is built, at its first use, and the result stays in
    // quitAfterFrames_, so a later change to the environment has no effect.
    const char* value = std::getenv("SPRITE_HEADLESS_QUIT_AFTER");
    if (value == nullptr)
        return 0;
    char* end = nullptr;
    const unsigned long long frames = std::strtoull(value, &end, 10);
    // The whole string must be digits that were read: "12x" gives 0 because end stops at the x. A
    // leading minus is refused by hand, since strtoull accepts "-5" and wraps it to a huge count.
    return end != value && *end == '\0' && value[0] != '-' ? frames : 0;
}

// A scripted event waiting for PumpEvents. Focus changes and quits share one queue, so they are
// handled in the order they were scripted; focused means nothing for a quit.
struct PendingEvent {
    enum Kind { kFocus, kQuit } kind;
    bool focused;
};

// A 16-bit stereo WAV file whose header is brought up to date after every block, so that it
// stays readable when the process ends without closing the device.
class WavWriter {
  public:
    bool Open(const char* path, int rate) {
        // Opening with "wb" empties a file that is already there. The header written next gives a
        // length of zero, and Append corrects it later.
        file_ = std::fopen(path, "wb");
        if (file_ == nullptr)
            return false;
        rate_ = static_cast<uint32_t>(rate);
        dataBytes_ = 0;
        WriteHeader();
        return true;
    }

    void Append(const int16_t* samples, size_t count) {
        if (file_ == nullptr)
            return;
        // Samples go out low byte first whatever the machine's own byte order, as WAV wants them:
        // -2 is 0xFFFE and is written as FE FF.
        for (size_t i = 0; i < count; ++i) {
            const uint16_t value = static_cast<uint16_t>(samples[i]);
            const uint8_t bytes[2] = {static_cast<uint8_t>(value),
                                      static_cast<uint8_t>(value >> 8)};
            std::fwrite(bytes, 1, 2, file_);
        }
        // count is in samples, not frames: a block of 1024 stereo frames is 2048 samples and adds
        // 4096 bytes.
        dataBytes_ += static_cast<uint32_t>(count * 2);
        // The header has a fixed size, so writing it again from the start replaces it exactly. The
        // seek back to the end must follow, or the next block would overwrite the first samples.
        std::fseek(file_, 0, SEEK_SET);
        WriteHeader();
        std::fseek(file_, 0, SEEK_END);
        std::fflush(file_);
    }

    void Close() {
        if (file_ != nullptr)
            std::fclose(file_);
        file_ = nullptr;
    }

  private:
    void Put32(uint32_t value) {
        const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                  static_cast<uint8_t>(value >> 16),
                                  static_cast<uint8_t>(value >> 24)};
        std::fwrite(bytes, 1, 4, file_);
    }
    void Put16(uint16_t value) {
        const uint8_t bytes[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
        std::fwrite(bytes, 1, 2, file_);
    }
    void WriteHeader() {
        std::fwrite("RIFF", 1, 4, file_);
        // The RIFF size leaves out its own 8 bytes of the 44-byte header: after one block of 4096
        // data bytes it is 4132.
        Put32(36 + dataBytes_);
        std::fwrite("WAVEfmt ", 1, 8, file_);
        Put32(16);
        Put16(1);  // PCM
        Put16(2);
        Put32(rate_);
        // Bytes per second: a stereo frame of 16-bit samples is 4 bytes, so 44100 Hz gives 176400.
        // The two fields after it are the frame's bytes and the bits of a sample.
        Put32(rate_ * 4);
        Put16(4);
        Put16(16);
        std::fwrite("data", 1, 4, file_);
        Put32(dataBytes_);
    }

    std::FILE* file_ = nullptr;
    uint32_t rate_ = 0;
    uint32_t dataBytes_ = 0;
};

// One object seen from two sides: the script methods set the state and read back what was
// recorded, while the Backend methods are what the program calls. Scripted focus and quit are
// queued until PumpEvents; keys and the availability switches act at once.
class Headless final : public Backend {
  public:
    // ---- Script ------------------------------------------------------------------------------

    void Reset() {
        // The audio is closed before lock_ is taken: closing joins the drain thread, and a
        // callback then waiting for lock_ would never let that join finish.
        AudioClose();
        presenter_.store(nullptr);
        std::lock_guard<std::mutex> hold(lock_);
        displayAvailable_ = true;
        audioAvailable_ = true;
        presentAvailable_ = true;
        refreshRate_ = 60;
        focused_ = true;
        pending_.clear();
        // With presentCount_ back at 0 further down, the SPRITE_HEADLESS_QUIT_AFTER limit counts
        // afresh from here.
        quit_ = false;
        focusLosses_ = 0;
        keys_.fill(0);
        latched_.fill(0);
        frame_.clear();
        frameWidth_ = 0;
        frameHeight_ = 0;
        presentCount_ = 0;
        messages_.clear();
        windowCreated_ = false;
        windowVisible_ = false;
        title_.clear();
        cursorVisible_ = true;
    }

    void SetFocus(bool focused) {
        std::lock_guard<std::mutex> hold(lock_);
        pending_.push_back({PendingEvent::kFocus, focused});
    }

    // keys_ holds what is down now and latched_ what went down since the last read. A release
    // clears only keys_, so a short press is still there for KeyboardRead. A usage outside the
    // table is ignored.
    void SetKey(int usage, bool down) {
        if (usage < 0 || usage >= kKeyCount)
            return;
        std::lock_guard<std::mutex> hold(lock_);
        keys_[usage] = down ? 1 : 0;
        if (down)
            latched_[usage] = 1;
    }

    void RequestQuit() {
        std::lock_guard<std::mutex> hold(lock_);
        pending_.push_back({PendingEvent::kQuit, false});
    }

    void SetRefreshRate(int hertz) {
        std::lock_guard<std::mutex> hold(lock_);
        refreshRate_ = hertz;
    }

    void SetDisplayAvailable(bool available) {
        std::lock_guard<std::mutex> hold(lock_);
        displayAvailable_ = available;
    }

    void SetAudioAvailable(bool available) {
        std::lock_guard<std::mutex> hold(lock_);
        audioAvailable_ = available;
    }

    void SetPresentAvailable(bool available) {
        std::lock_guard<std::mutex> hold(lock_);
        presentAvailable_ = available;
    }

    // The reference is to the twin's own picture, not a copy: the next PresentBegin or Reset
    // changes it. While a presenter is set this picture is not updated, though PresentCount still
    // rises.
    const std::vector<uint32_t>& Frame(int* width, int* height) {
        std::lock_guard<std::mutex> hold(lock_);
        if (width != nullptr)
            *width = frameWidth_;
        if (height != nullptr)
            *height = frameHeight_;
        return frame_;
    }

    uint64_t PresentCount() {
        std::lock_guard<std::mutex> hold(lock_);
        return presentCount_;
    }

    std::vector<int16_t> AudioPull(int frames) {
        // Two samples a frame, starting as silence: 3 frames give 6 zeros for the callback to
        // overwrite, and they stay zeros when no callback is set. Zero or fewer frames give an
        // empty vector.
        std::vector<int16_t> samples(static_cast<size_t>(frames > 0 ? frames : 0) * 2, 0);
        if (frames > 0)
            RunCallback(samples.data(), frames);
        return samples;
    }

    const std::vector<std::string>& Messages() {
        std::lock_guard<std::mutex> hold(lock_);
        return messages_;
    }

    bool WindowVisible() {
        std::lock_guard<std::mutex> hold(lock_);
        return windowVisible_;
    }

    std::string WindowTitle() {
        std::lock_guard<std::mutex> hold(lock_);
        return title_;
    }

    bool CursorVisible() {
        std::lock_guard<std::mutex> hold(lock_);
        return cursorVisible_;
    }

    // ---- Backend -----------------------------------------------------------------------------

    bool DisplayAvailable() override {
        std::lock_guard<std::mutex> hold(lock_);
        return displayAvailable_;
    }

    bool WindowCreate() override {
        std::lock_guard<std::mutex> hold(lock_);
        // Losing the display stops only a new window: one created earlier stays, and the call
        // still returns true.
        if (displayAvailable_)
            windowCreated_ = true;
        return windowCreated_;
    }

    void WindowSetTitle(const char* title) override {
        std::lock_guard<std::mutex> hold(lock_);
        title_ = title != nullptr ? title : "";
    }

    void WindowShow(bool visible) override {
        std::lock_guard<std::mutex> hold(lock_);
        // Showing or hiding creates the window too, if there is a display. Without a display and
        // an earlier window, the window stays invisible even when asked to show.
        if (displayAvailable_)
            windowCreated_ = true;
        windowVisible_ = visible && windowCreated_;
    }

    bool WindowFocused() override {
        std::lock_guard<std::mutex> hold(lock_);
        return focused_;
    }

    void CursorShow(bool visible) override {
        std::lock_guard<std::mutex> hold(lock_);
        cursorVisible_ = visible;
    }

    bool PresentOpen() override {
        std::lock_guard<std::mutex> hold(lock_);
        return presentAvailable_;
    }

    void SetPresenter(HeadlessPresenter* presenter) { presenter_.store(presenter); }

    bool PresentBegin(int width, int height, PresentTarget* target) override {
        if (width <= 0 || height <= 0 || target == nullptr)
            return false;
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (!presentAvailable_)
                return false;
        }
        // Called unlocked: the presenter may call back into the host.
        if (HeadlessPresenter* presenter = presenter_.load())
            return presenter->Begin(width, height, target);
        std::lock_guard<std::mutex> hold(lock_);
        // The caller writes every pixel: clearing the picture first would only cost a pass.
        const bool kept = frameWidth_ == width && frameHeight_ == height &&
                          frame_.size() == static_cast<size_t>(width) * static_cast<size_t>(height);
        // Resizing to the same number of pixels leaves the old ones in place, so the size alone
        // proves nothing: 320x200 and 200x320 both hold 64000. That is why kept also compares
        // width and height, before they are overwritten below.
        frame_.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
        frameWidth_ = width;
        frameHeight_ = height;
        *target = {frame_.data(), width * 4, width, height};
        // Set after the assignment above, which resets the whole target, the pixel order included,
        // to its defaults.
        target->keepsPrevious = kept;
        return true;
    }

    void PresentEnd(bool, const PresentChanges&) override {
        {
            std::lock_guard<std::mutex> hold(lock_);
            // Counted before the presenter's End, and whether or not a presenter is set. With a
            // limit of 3, the third call sets quit_ directly, without waiting for PumpEvents.
            ++presentCount_;
            if (quitAfterFrames_ != 0 && presentCount_ >= quitAfterFrames_)
                quit_ = true;
        }
        if (HeadlessPresenter* presenter = presenter_.load())
            presenter->End();
    }

    int RefreshRate() override {
        std::lock_guard<std::mutex> hold(lock_);
        return refreshRate_;
    }

    void PumpEvents() override {
        std::deque<PendingEvent> events;
        {
            std::lock_guard<std::mutex> hold(lock_);
            // Taking the whole queue at once means that events the handler queues in turn wait for
            // the next PumpEvents instead of lengthening this loop.
            events.swap(pending_);
        }
        // The handler runs without the lock: it may call back into the host.
        for (const PendingEvent& event : events) {
            if (event.kind == PendingEvent::kQuit) {
                quit_ = true;
                // A quit does not end the loop: focus changes queued behind it still reach the
                // handler.
                continue;
            }
            {
                std::lock_guard<std::mutex> hold(lock_);
                // A change to the present state is dropped: two losses queued in a row call the
                // handler once and count as one loss.
                if (focused_ == event.focused)
                    continue;
                focused_ = event.focused;
            }
            // Counted before the handler runs, so a handler that asks FocusLossCount already sees
            // this loss.
            if (!event.focused)
                ++focusLosses_;
            FocusHandler handler = focusHandler_.load();
            if (handler != nullptr)
                handler(event.focused);
        }
    }

    void SetFocusHandler(FocusHandler handler) override { focusHandler_.store(handler); }
    uint32_t FocusLossCount() override { return focusLosses_.load(); }
    bool QuitRequested() override { return quit_.load(); }

    void KeyboardRead(uint8_t state[kKeyCount]) override {
        std::lock_guard<std::mutex> hold(lock_);
        for (int usage = 0; usage < kKeyCount; ++usage) {
            // A key pressed and released between two reads has keys_ at 0 and latched_ at 1, so it
            // reads as down here and as up at the next read.
            state[usage] = (keys_[usage] | latched_[usage]) != 0 ? 1 : 0;
        }
        latched_.fill(0);
    }

    int MessageBox(const char* title, const char* text) override {
        std::lock_guard<std::mutex> hold(lock_);
        // Without a display nothing is recorded, so HeadlessMessages holds only boxes that counted
        // as shown.
        if (!displayAvailable_)
            return 0;
        messages_.push_back(std::string(title) + ": " + text);
        return 1;
    }

    bool AudioOpen(int rate, AudioCallback callback, void* user) override {
        // Held for the whole call, so opening and closing cannot overlap while the drain thread is
        // started or joined.
        std::lock_guard<std::mutex> device(deviceLock_);
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (!audioAvailable_)
                return false;
        }
        // One device at a time: a second open fails and leaves the first one's callback in place.
        if (open_.load() || callback == nullptr || rate <= 0)
            return false;
        {
            // The callback is in place before the drain thread starts, as its first block is due
            // at once.
            std::lock_guard<std::mutex> hold(callbackLock_);
            callback_ = callback;
            user_ = user;
        }
        open_.store(true);
        // Only a process started headless through the environment gets the real-time drain. After
        // UseHeadless alone nothing runs the callback but AudioPull, so a test decides exactly how
        // many frames are made.
        if (HeadlessAskedByEnvironment() && !StartDrain(rate)) {
            open_.store(false);
            return false;
        }
        return true;
    }

    void AudioClose() override {
        std::lock_guard<std::mutex> device(deviceLock_);
        // The drain thread is joined before callbackLock_ is taken, because it needs that lock to
        // finish its block. Once this method returns, no callback is running and none will start,
        // so the caller may free what user pointed to. The callback itself must not call this: it
        // would wait for its own end.
        StopDrain();
        std::lock_guard<std::mutex> hold(callbackLock_);
        callback_ = nullptr;
        user_ = nullptr;
        open_.store(false);
    }

    bool AudioIsOpen() override { return open_.load(); }
    void AudioUnderrun() override {}

  private:
    void RunCallback(int16_t* samples, int frames) {
        // Held throughout the call, so a pull and the drain never run the callback together, and
        // AudioClose waits for one in progress.
        std::lock_guard<std::mutex> hold(callbackLock_);
        if (callback_ != nullptr)
            callback_(user_, samples, frames);
    }

    // Pulls the callback as a sound card would: one block each time its playing time has passed.
    // False when its thread cannot start (a limit on threads), as a device that cannot open.
    bool StartDrain(int rate) {
        // The previous stop left this true, which would end the new thread at once. No drain
        // thread exists at this point, so drainLock_ is not needed.
        stopDrain_ = false;
        const char* path = std::getenv("SPRITE_HEADLESS_AUDIO_FILE");
        // If the file cannot be opened the drain still runs: Append does nothing without a file.
        if (path != nullptr && path[0] != '\0')
            wav_.Open(path, rate);
        try {
            drain_ = std::thread([this, rate] { Drain(rate); });
        } catch (const std::system_error&) {
            // StopDrain returns early when no thread was started, so it would not close this file.
            wav_.Close();
            return false;
        }
        return true;
    }

    void Drain(int rate) {
        // At 44100 Hz a block lasts about 23.2 ms.
        constexpr int kBlockFrames = 1024;
        std::vector<int16_t> block(kBlockFrames * 2);
        const auto start = std::chrono::steady_clock::now();
        uint64_t framesPlayed = 0;
        std::unique_lock<std::mutex> wait(drainLock_);
        while (!stopDrain_) {
            // Each due time comes from the total of frames since the start, so rounding does not
            // add up: at 44100 Hz the blocks are due at 0, 23219 and 46439 microseconds. After a
            // delay the due time is already past, and the loop catches up without sleeping.
            const auto due = start + std::chrono::microseconds(framesPlayed * 1000000 /
                                                               static_cast<uint64_t>(rate));
            // True means a stop was asked for, false that the block's time has come; a stray
            // wake-up goes back to waiting.
            if (drainWake_.wait_until(wait, due, [this] { return stopDrain_; }))
                break;
            // Unlocked while the block is made, so StopDrain can set its flag meanwhile; the loop
            // reads it again under the lock. A block already begun is finished and written first.
            wait.unlock();
            // The buffer is reused, so whatever the callback leaves unwritten must be silence and
            // not the previous block.
            std::fill(block.begin(), block.end(), 0);
            RunCallback(block.data(), kBlockFrames);
            wav_.Append(block.data(), block.size());
            framesPlayed += kBlockFrames;
            wait.lock();
        }
    }

    void StopDrain() {
        if (!drain_.joinable())
            return;
        {
            // The flag changes under the lock the thread checks it with; otherwise the wake-up
            // could fall between its check and its sleep, and be missed until the block is due.
            std::lock_guard<std::mutex> hold(drainLock_);
            stopDrain_ = true;
        }
        drainWake_.notify_all();
        drain_.join();
        // Closed only after the join: until then the drain thread may still be appending, and wav_
        // has no lock of its own.
        wav_.Close();
    }

    // Guards the plain fields down to cursorVisible_; the atomic ones among them may be read
    // without it. It is not recursive, so the focus handler, the presenter and the audio callback
    // are called with it released.
    std::mutex lock_;
    bool displayAvailable_ = true;
    bool audioAvailable_ = true;
    bool presentAvailable_ = true;
    int refreshRate_ = 60;
    bool focused_ = true;
    std::deque<PendingEvent> pending_;
    std::atomic<bool> quit_{false};
    std::atomic<uint32_t> focusLosses_{0};
    std::atomic<FocusHandler> focusHandler_{nullptr};
    std::array<uint8_t, kKeyCount> keys_{};
    std::array<uint8_t, kKeyCount> latched_{};
    std::atomic<HeadlessPresenter*> presenter_{nullptr};
    std::vector<uint32_t> frame_;
    int frameWidth_ = 0;
    int frameHeight_ = 0;
    uint64_t presentCount_ = 0;
    const uint64_t quitAfterFrames_ = QuitAfterFrames();
    std::vector<std::string> messages_;
    bool windowCreated_ = false;
    bool windowVisible_ = false;
    std::string title_;
    bool cursorVisible_ = true;

    // Taken first of all the locks, by AudioOpen and AudioClose. callbackLock_ is separate from
    // lock_ so that an audio callback can use host calls that take lock_.
    std::mutex deviceLock_;
    std::mutex callbackLock_;
    AudioCallback callback_ = nullptr;
    void* user_ = nullptr;
    std::atomic<bool> open_{false};
    std::thread drain_;
    std::mutex drainLock_;
    std::condition_variable drainWake_;
    bool stopDrain_ = false;
    WavWriter wav_;
};

// Never destroyed: the drain thread and late callers may outlive static destruction.
Headless& Twin() {
    // Built at the first call, once even if several threads arrive together.
    static Headless* twin = new Headless;
    return *twin;
}

}  // namespace

// The same object the Headless functions below drive, so what a test scripts there is what the
// program meets through the Backend interface.
Backend& HeadlessBackend() {
    return Twin();
}

void HeadlessReset() {
    Twin().Reset();
}
void HeadlessSetFocus(bool focused) {
    Twin().SetFocus(focused);
}
void HeadlessSetKey(int usage, bool down) {
    Twin().SetKey(usage, down);
}
// Only queued: QuitRequested turns true at the next PumpEvents.
void HeadlessRequestQuit() {
    Twin().RequestQuit();
}
void HeadlessSetRefreshRate(int hertz) {
    Twin().SetRefreshRate(hertz);
}
void HeadlessSetDisplayAvailable(bool available) {
    Twin().SetDisplayAvailable(available);
}
void HeadlessSetAudioAvailable(bool available) {
    Twin().SetAudioAvailable(available);
}
void HeadlessSetPresentAvailable(bool available) {
    Twin().SetPresentAvailable(available);
}
const std::vector<uint32_t>& HeadlessFrame(int* width, int* height) {
    return Twin().Frame(width, height);
}
uint64_t HeadlessPresentCount() {
    return Twin().PresentCount();
}
// Runs the callback on the calling thread, at once and without regard to real time.
std::vector<int16_t> HeadlessAudioPull(int frames) {
    return Twin().AudioPull(frames);
}
const std::vector<std::string>& HeadlessMessages() {
    return Twin().Messages();
}
// Only the pointer is kept: the presenter must live until it is replaced here or dropped by
// HeadlessReset.
void HeadlessSetPresenter(HeadlessPresenter* presenter) {
    Twin().SetPresenter(presenter);
}
bool HeadlessWindowVisible() {
    return Twin().WindowVisible();
}
std::string HeadlessWindowTitle() {
    return Twin().WindowTitle();
}
bool HeadlessCursorVisible() {
    return Twin().CursorVisible();
}

}  // namespace host
