// DirectSound on the host's audio device: one device object per process, its primary buffer,
// and the ring of frames that the music library fills and the device's callback drains.
#include "platform/dsound/dsound.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "platform/host/host.h"
#include "platform/win32/com.h"

namespace {

// Plays 16-bit stereo through the host's audio output from a ring of frames. Write, on the
// producer's side, copies frames in and advances written_; Drain, on the device's thread, copies
// them out and advances read_, so the two share the ring without a lock. DirectSoundCreate opens
// the device and keeps it in openDevice until its destructor closes the audio. The primary buffer
// carries no samples: it reports the output format and holds a reference on the device.
constexpr int kOutputRate = 44100;
constexpr int kChannels = 2;
// About 93 ms; a power of two so that positions wrap with a mask.
constexpr int kRingFrames = 4096;

class DirectSoundDevice;

class PrimaryBuffer final : public ComObject<IDirectSoundBuffer> {
  public:
    explicit PrimaryBuffer(DirectSoundDevice* device);
    ~PrimaryBuffer() override;

    HRESULT QueryInterface(REFIID iid, void** object) override {
        return Answer(iid, IID_IDirectSoundBuffer, static_cast<IDirectSoundBuffer*>(this), object);
    }

    // Either pointer may be null, but not both: passing just written asks for the size. The block
    // align comes to 2 * 2 = 4 bytes, and the byte rate to 44100 * 4 = 176400.
    HRESULT GetFormat(WAVEFORMATEX* format, DWORD size, DWORD* written) override {
        if (format == nullptr && written == nullptr)
            return DSERR_INVALIDPARAM;
        if (format != nullptr) {
            if (size < sizeof(WAVEFORMATEX))
                return DSERR_INVALIDPARAM;
            format->wFormatTag = WAVE_FORMAT_PCM;
            format->nChannels = kChannels;
            format->nSamplesPerSec = kOutputRate;
            format->wBitsPerSample = 16;
            format->nBlockAlign = kChannels * sizeof(int16_t);
            format->nAvgBytesPerSec = kOutputRate * format->nBlockAlign;
            format->cbSize = 0;
        }
        if (written != nullptr)
            *written = sizeof(WAVEFORMATEX);
        return DS_OK;
    }

  private:
    DirectSoundDevice* device_;
};

class DirectSoundDevice final : public ComObject<IDirectSound>, public DirectSoundStream {
  public:
    ~DirectSoundDevice() override;

    // Opens the host's default output; null when there is none.
    static DirectSoundDevice* Open();

    HRESULT QueryInterface(REFIID iid, void** object) override {
        return Answer(iid, IID_IDirectSound, static_cast<IDirectSound*>(this), object);
    }

    HRESULT SetCooperativeLevel(HWND window, DWORD level) override {
        if (level != DSSCL_NORMAL && level != DSSCL_PRIORITY)
            return DSERR_INVALIDPARAM;
        window_ = window;
        level_ = level;
        return DS_OK;
    }

    HRESULT CreateSoundBuffer(const DSBUFFERDESC* description, IDirectSoundBuffer** buffer,
                              IUnknown* outer) override {
        if (buffer == nullptr)
            return DSERR_INVALIDPARAM;
        *buffer = nullptr;
        if (description == nullptr || outer != nullptr ||
            description->dwSize != sizeof(DSBUFFERDESC)) {
            return DSERR_INVALIDPARAM;
        }
        // Only the primary buffer exists: the music library writes to the stream instead of
        // mixing secondary buffers. Its format is the device's, never set by the caller.
        if ((description->dwFlags & DSBCAPS_PRIMARYBUFFER) == 0 ||
            description->dwBufferBytes != 0 || description->lpwfxFormat != nullptr) {
            return DSERR_INVALIDPARAM;
        }
        // A repeated request shares the existing buffer, with one more reference for the new
        // caller.
        if (primary_ != nullptr) {
            primary_->AddRef();
        } else {
            // primary_ is a bare pointer without a reference of its own. The buffer already holds
            // one on the device, and a second one the other way would keep both alive forever.
            primary_ = new PrimaryBuffer(this);
        }
        *buffer = primary_;
        return DS_OK;
    }

    // Called by the buffer's destructor, so that the next CreateSoundBuffer makes a new buffer
    // instead of reviving a dead one.
    void PrimaryGone() { primary_ = nullptr; }

    int Rate() const override { return kOutputRate; }
    int Capacity() const override { return kRingFrames; }
    int FramesQueued() const override {
        return static_cast<int>(written_.load(std::memory_order_acquire) -
                                read_.load(std::memory_order_acquire));
    }
    int FramesFree() const override { return kRingFrames - FramesQueued(); }
    int FramesPerPull() const override { return largestPull_.load(std::memory_order_relaxed); }
    uint64_t Underruns() const override { return underruns_.load(std::memory_order_relaxed); }
    void Finish() override { finished_.store(true, std::memory_order_relaxed); }
    void SetPullProducer(DirectSoundPullProducer* producer) override {
        producer_.store(producer, std::memory_order_release);
    }

    void SetRefillListener(DirectSoundRefillListener* listener, int markFrames) override {
        // The mark goes in before the listener: the release store below pairs with the acquire
        // load in Drain, so a pull that sees the new listener sees its mark too.
        refillMark_.store(markFrames, std::memory_order_relaxed);
        refillListener_.store(listener, std::memory_order_release);
    }

    // Takes what fits and never waits. With written_ at 5000 and read_ at 2000, 3000 frames are
    // queued and 1096 free, so a request for 2000 takes 1096, starting at ring position 5000 %
    // 4096 = 904.
    int Write(const int16_t* samples, int frames) override {
        const uint64_t written = written_.load(std::memory_order_relaxed);
        // Acquire pairs with the release at the end of Drain's copying: frames counted as read
        // have left the ring, so their places may be overwritten.
        const uint64_t read = read_.load(std::memory_order_acquire);
        const int count = std::min(frames, kRingFrames - static_cast<int>(written - read));
        // Cleared before the room is checked, so even a Write that finds the ring full ends the
        // finished state.
        finished_.store(false, std::memory_order_relaxed);
        if (count <= 0)
            return 0;
        Copy(ring_.get(), static_cast<int>(written % kRingFrames), samples, count);
        // Released after the copy, so that Drain never sees a count that covers samples not yet in
        // the ring.
        written_.store(written + static_cast<uint64_t>(count), std::memory_order_release);
        return count;
    }

  private:
    DirectSoundDevice() : ring_(new int16_t[kRingFrames * kChannels]()) {}

    // Copies count frames into the ring at position, wrapping at its end.
    static void Copy(int16_t* ring, int position, const int16_t* samples, int count) {
        // At position 4000 with 200 frames, 96 go to the end of the ring and 104 to its start.
        // Without a wrap the second copy has zero bytes.
        const int first = std::min(count, kRingFrames - position);
        std::memcpy(ring + position * kChannels, samples, sizeof(int16_t) * kChannels * first);
        std::memcpy(ring, samples + first * kChannels,
                    sizeof(int16_t) * kChannels * (count - first));
    }

    // Runs on the device's thread.
    static void Drain(void* user, int16_t* samples, int frames) {
        auto* self = static_cast<DirectSoundDevice*>(user);
        // A plain load and store are enough for this maximum, as Drain alone changes it.
        if (frames > self->largestPull_.load(std::memory_order_relaxed)) {
            self->largestPull_.store(frames, std::memory_order_relaxed);
        }
        // Asked before written_ is loaded, so that the frames it queues now still go out in this
        // pull.
        if (DirectSoundPullProducer* producer = self->producer_.load(std::memory_order_acquire))
            producer->ProduceFor(frames);
        const uint64_t read = self->read_.load(std::memory_order_relaxed);
        const uint64_t written = self->written_.load(std::memory_order_acquire);
        const int count = std::min(frames, static_cast<int>(written - read));
        const int position = static_cast<int>(read % kRingFrames);
        const int first = std::min(count, kRingFrames - position);
        const int16_t* ring = self->ring_.get();
        std::memcpy(samples, ring + position * kChannels, sizeof(int16_t) * kChannels * first);
        std::memcpy(samples + first * kChannels, ring,
                    sizeof(int16_t) * kChannels * (count - first));
        // The device's buffer must be filled whole; whatever the ring could not supply becomes
        // silence.
        std::memset(samples + count * kChannels, 0, sizeof(int16_t) * kChannels * (frames - count));
        // Given back after both copies; an earlier store would let Write overwrite frames still
        // being copied out.
        self->read_.store(read + static_cast<uint64_t>(count), std::memory_order_release);
        if (DirectSoundRefillListener* listener =
                self->refillListener_.load(std::memory_order_acquire)) {
            // Compares what remains after this pull, by the written_ loaded above: 1500 queued
            // less a pull of 512 leaves 988, which is below a mark of 1024. A mark of 0 never
            // triggers, as the remainder is not negative.
            if (static_cast<int>(written - read) - count <
                self->refillMark_.load(std::memory_order_relaxed)) {
                listener->RefillWanted();
            }
        }
        // A stream nobody feeds yet is idle rather than starved.
        if (count < frames && written != 0 && !self->finished_.load(std::memory_order_relaxed)) {
            // Counts short pulls, not missing frames.
            self->underruns_.fetch_add(1, std::memory_order_relaxed);
            host::AudioUnderrun();
        }
    }

    HWND window_ = nullptr;
    DWORD level_ = DSSCL_NORMAL;
    PrimaryBuffer* primary_ = nullptr;

    std::unique_ptr<int16_t[]> ring_;
    // Frames ever written and ever read; their difference is what the ring holds.
    std::atomic<uint64_t> written_{0};
    // Both counters keep growing and are reduced to a ring position at use. That tells a full ring
    // (difference 4096) from an empty one (difference 0), though the positions are equal.
    std::atomic<uint64_t> read_{0};
    std::atomic<int> largestPull_{0};
    std::atomic<uint64_t> underruns_{0};
    std::atomic<bool> finished_{false};
    std::atomic<DirectSoundPullProducer*> producer_{nullptr};
    std::atomic<DirectSoundRefillListener*> refillListener_{nullptr};
    std::atomic<int> refillMark_{0};
};

// The host has one audio output, so there is one device object at a time.
DirectSoundDevice* openDevice = nullptr;

DirectSoundDevice* DirectSoundDevice::Open() {
    auto* device = new DirectSoundDevice();
    // The device is built first because the callback gets it as its user pointer and needs the
    // ring from the first pull.
    if (!host::AudioOpen(kOutputRate, &DirectSoundDevice::Drain, device)) {
        // openDevice does not point to this object yet, so the destructor leaves the host's audio
        // alone.
        delete device;
        return nullptr;
    }
    openDevice = device;
    return device;
}

DirectSoundDevice::~DirectSoundDevice() {
    // Does not hold for a device whose AudioOpen failed, which has no output to close.
    if (openDevice == this) {
        // Waits for a running callback, so the ring can go afterwards.
        host::AudioClose();
        openDevice = nullptr;
    }
}

// The buffer keeps the device alive: it is a view of the device's output.
PrimaryBuffer::PrimaryBuffer(DirectSoundDevice* device) : device_(device) {
    device_->AddRef();
}

PrimaryBuffer::~PrimaryBuffer() {
    // The order matters: Release may destroy the device, so PrimaryGone has to reach it first.
    device_->PrimaryGone();
    device_->Release();
}

}  // namespace

HRESULT DirectSoundCreate(GUID* device, IDirectSound** object, IUnknown* outer) {
    if (object == nullptr)
        return DSERR_INVALIDPARAM;
    *object = nullptr;
    if (outer != nullptr)
        return DSERR_INVALIDPARAM;
    // Only the default device exists.
    if (device != nullptr)
        return DSERR_NODRIVER;
    // A second object is refused, not shared, until the first one's destructor has cleared
    // openDevice.
    if (openDevice != nullptr)
        return DSERR_ALLOCATED;
    DirectSoundDevice* opened = DirectSoundDevice::Open();
    if (opened == nullptr)
        return DSERR_NODRIVER;
    *object = opened;
    return DS_OK;
}

// The cast goes to the concrete class because IDirectSound and DirectSoundStream are unrelated
// bases. No reference is added, so the stream is valid only as long as the caller keeps the object
// alive.
DirectSoundStream* DirectSoundStreamOf(IDirectSound* object) {
    return dynamic_cast<DirectSoundDevice*>(object);
}
