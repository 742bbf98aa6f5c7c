// The DirectSound stand-in: the device object on the host's audio output, its primary buffer,
// and the output stream that the device's callback drains.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "audio/audio_fixture.h"
#include "platform/dsound/dsound.h"
#include "platform/host/host.h"

namespace {

class DirectSoundTest : public testing::Test {
  protected:
    void SetUp() override {
        StartRuntimeForTests();
        host::HeadlessSetAudioAvailable(true);
    }
    void TearDown() override {
        if (object_ != nullptr)
            object_->Release();
        // The switch belongs to the host, not to the fixture, so a case that turned it off must
        // not leave it off.
        host::HeadlessSetAudioAvailable(true);
    }
    IDirectSound* Open() {
        // A failure here does not end the case, since the function has to return a value; callers
        // therefore check the result, or the stream obtained from it, for null.
        EXPECT_EQ(DirectSoundCreate(nullptr, &object_, nullptr), DS_OK);
        return object_;
    }

    IDirectSound* object_ = nullptr;
};

// Frames numbered from first, left and right telling them apart.
std::vector<int16_t> Numbered(int first, int frames) {
    std::vector<int16_t> samples;
    // Numbered(5, 2) gives 5, -5, 6, -6: two samples per frame, so the vector is twice as long as
    // the frame count.
    for (int frame = first; frame < first + frames; ++frame) {
        samples.push_back(static_cast<int16_t>(frame));
        samples.push_back(static_cast<int16_t>(-frame));
    }
    return samples;
}

TEST_F(DirectSoundTest, CreationFailsWithoutAnOutputDevice) {
    host::HeadlessSetAudioAvailable(false);
    // A non-null start value, so that the null seen afterwards must have been written by the
    // failing call.
    IDirectSound* object = reinterpret_cast<IDirectSound*>(8);
    EXPECT_EQ(DirectSoundCreate(nullptr, &object, nullptr), DSERR_NODRIVER);
    EXPECT_EQ(object, nullptr);
    EXPECT_FALSE(host::AudioIsOpen());
}

TEST_F(DirectSoundTest, OpensOneDeviceAt44100HzClosedWithItsLastReference) {
    IDirectSound* object = Open();
    ASSERT_NE(object, nullptr);
    EXPECT_TRUE(host::AudioIsOpen());
    DirectSoundStream* stream = DirectSoundStreamOf(object);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->Rate(), 44100);
    // While the first object is open, a second one is refused instead of sharing the device.
    IDirectSound* second = nullptr;
    EXPECT_EQ(DirectSoundCreate(nullptr, &second, nullptr), DSERR_ALLOCATED);

    DSBUFFERDESC description = {sizeof(DSBUFFERDESC), DSBCAPS_PRIMARYBUFFER, 0, 0, nullptr, {}};
    IDirectSoundBuffer* primary = nullptr;
    ASSERT_EQ(object->CreateSoundBuffer(&description, &primary, nullptr), DS_OK);
    WAVEFORMATEX format = {};
    ASSERT_EQ(primary->GetFormat(&format, sizeof format, nullptr), DS_OK);
    EXPECT_EQ(format.nSamplesPerSec, 44100u);
    EXPECT_EQ(format.nChannels, 2);
    EXPECT_EQ(format.wBitsPerSample, 16);

    // The buffer holds the device: the creator's release alone does not close it.
    object->AddRef();
    // The added reference is dropped at once just to read the count: the 2 left are the creator's
    // and the primary buffer's.
    EXPECT_EQ(object->Release(), 2u);
    // Cleared because the next line gives up the fixture's reference; TearDown would otherwise
    // release it a second time.
    object_ = nullptr;
    object->Release();
    EXPECT_TRUE(host::AudioIsOpen());
    primary->Release();
    EXPECT_FALSE(host::AudioIsOpen());
}

TEST_F(DirectSoundTest, OnlyThePrimaryBufferCanBeCreated) {
    IDirectSound* object = Open();
    ASSERT_NE(object, nullptr);
    // A consistent format (44100 frames of 4 bytes make 176400 bytes per second), so a refusal
    // cannot be blamed on its contents.
    WAVEFORMATEX format = {1, 2, 44100, 176400, 4, 16, 0};
    struct Case {
        const char* what;
        DSBUFFERDESC description;
    };
    for (const Case& test :
         {Case{"secondary", {sizeof(DSBUFFERDESC), 0, 4096, 0, &format, {}}},
          Case{"primary with a size",
               {sizeof(DSBUFFERDESC), DSBCAPS_PRIMARYBUFFER, 4096, 0, nullptr, {}}},
          Case{"primary with a format",
               {sizeof(DSBUFFERDESC), DSBCAPS_PRIMARYBUFFER, 0, 0, &format, {}}},
          Case{"wrong record size", {12, DSBCAPS_PRIMARYBUFFER, 0, 0, nullptr, {}}}}) {
        SCOPED_TRACE(test.what);
        IDirectSoundBuffer* buffer = reinterpret_cast<IDirectSoundBuffer*>(8);
        EXPECT_EQ(object->CreateSoundBuffer(&test.description, &buffer, nullptr),
                  DSERR_INVALIDPARAM);
        EXPECT_EQ(buffer, nullptr);
    }
    EXPECT_EQ(object->SetCooperativeLevel(nullptr, DSSCL_PRIORITY), DS_OK);
}

TEST_F(DirectSoundTest, StreamPassesFramesInOrderAcrossTheRingsEnd) {
    DirectSoundStream* stream = DirectSoundStreamOf(Open());
    ASSERT_NE(stream, nullptr);
    const int capacity = stream->Capacity();
    EXPECT_EQ(stream->FramesFree(), capacity);
    // Uneven amounts so that writes and pulls straddle the end of the ring many times.
    int written = 0;
    int pulled = 0;
    for (int round = 0; round < 12; ++round) {
        // Each round writes 11 frames more than it pulls, so the backlog grows from 11 to 132
        // frames and no pull runs dry.
        const int count = 1000 + round * 37;
        ASSERT_EQ(stream->Write(Numbered(written, count).data(), count), count);
        written += count;
        EXPECT_EQ(stream->FramesQueued(), written - pulled);
        const std::vector<int16_t> samples = host::HeadlessAudioPull(count - 11);
        EXPECT_EQ(samples, Numbered(pulled, count - 11));
        pulled += count - 11;
    }
    EXPECT_EQ(stream->Underruns(), 0u);
    // The final round writes 1407 frames and pulls 1396, which is both the latest and the largest
    // pull.
    EXPECT_EQ(stream->FramesPerPull(), 1000 + 11 * 37 - 11);
}

TEST_F(DirectSoundTest, StreamTakesNoMoreThanItsRoomAndPadsAShortPullWithSilence) {
    DirectSoundStream* stream = DirectSoundStreamOf(Open());
    ASSERT_NE(stream, nullptr);
    // Nobody has written yet: silence, but no underrun.
    std::vector<int16_t> samples = host::HeadlessAudioPull(64);
    EXPECT_EQ(samples, std::vector<int16_t>(128, 0));
    EXPECT_EQ(stream->Underruns(), 0u);

    const int capacity = stream->Capacity();
    const std::vector<int16_t> many = Numbered(1, capacity + 100);
    // A write larger than the room is cut short, not refused: the first capacity frames go in and
    // the last 100 are left out.
    EXPECT_EQ(stream->Write(many.data(), capacity + 100), capacity);
    EXPECT_EQ(stream->Write(many.data(), 1), 0);
    EXPECT_EQ(stream->FramesFree(), 0);

    samples = host::HeadlessAudioPull(capacity + 50);
    std::vector<int16_t> expected = Numbered(1, capacity);
    // The 50 frames beyond the queued ones are expected as zeros, two samples each.
    expected.resize(static_cast<size_t>(capacity + 50) * 2, 0);
    EXPECT_EQ(samples, expected);
    // The short pull counts as one underrun, however many frames it lacked.
    EXPECT_EQ(stream->Underruns(), 1u);
    EXPECT_EQ(stream->FramesQueued(), 0);
}

// The producer's wake-up: told after exactly the pulls that leave less than the mark queued.
TEST_F(DirectSoundTest, APullThatLeavesLessThanTheMarkTellsTheListener) {
    DirectSoundStream* stream = DirectSoundStreamOf(Open());
    ASSERT_NE(stream, nullptr);
    struct Counter final : DirectSoundRefillListener {
        void RefillWanted() override { ++told; }
        int told = 0;
    } counter;
    struct Case {
        int queued;
        int pulled;
        int mark;
        bool told;
    };
    const Case cases[] = {
        {1000, 200, 800, false},  // leaves the mark itself
        {1000, 201, 800, true},   // one frame under it
        {1000, 1, 1000, true},   {1000, 1, 999, false}, {100, 500, 1, true},  // runs dry
        {0, 500, 1, true},    // nothing queued at all
        {3000, 1, 0, false},  // a mark of 0 is never under
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message()
                     << test.queued << " queued, " << test.pulled << " pulled, mark " << test.mark);
        // Drains what the previous case left; no listener is set at this point, so the drain is
        // not counted.
        host::HeadlessAudioPull(stream->FramesQueued());
        ASSERT_EQ(stream->FramesQueued(), 0);
        const std::vector<int16_t> frames = Numbered(0, test.queued);
        ASSERT_EQ(stream->Write(frames.data(), test.queued), test.queued);
        counter.told = 0;
        // Set only after the write, so that the pull below is the first one the listener can hear
        // of.
        stream->SetRefillListener(&counter, test.mark);
        host::HeadlessAudioPull(test.pulled);
        EXPECT_EQ(counter.told, test.told ? 1 : 0);
        stream->SetRefillListener(nullptr, test.mark);
        // In the first case this second pull leaves 600 frames, under the mark of 800, so a
        // listener still attached would be told.
        host::HeadlessAudioPull(test.pulled);
        EXPECT_EQ(counter.told, test.told ? 1 : 0) << "told after it was taken away";
    }
}

TEST_F(DirectSoundTest, OnlyTheStandInsObjectsHaveAStream) {
    EXPECT_EQ(DirectSoundStreamOf(nullptr), nullptr);
    struct Foreign final : IDirectSound {
        HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
        ULONG AddRef() override { return 1; }
        ULONG Release() override { return 1; }
        HRESULT SetCooperativeLevel(HWND, DWORD) override { return DS_OK; }
        HRESULT CreateSoundBuffer(const DSBUFFERDESC*, IDirectSoundBuffer**, IUnknown*) override {
            return DS_OK;
        }
    } foreign;
    EXPECT_EQ(DirectSoundStreamOf(&foreign), nullptr);
}

}  // namespace
