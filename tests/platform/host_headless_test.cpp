/*
 * Drives the host layer without a window or a sound device: the tests inject keys, focus changes,
 * a quit request and device states, then read back what the host reports, shows or plays. The
 * host's state is shared by the whole process, so the fixture resets it around each test. Focus
 * changes take effect only when events are pumped, and sound is produced when the test pulls it.
 * The last test needs a fresh process configured by environment variables, and checks the sound
 * file which that process leaves.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/host.h"
#include "support/test_os.h"

namespace {

constexpr int kEscape = 41;
constexpr int kSpace = 44;

// Resetting on both sides keeps a test from inheriting host state and from leaving its own to
// tests outside the fixture.
class HeadlessTest : public testing::Test {
  protected:
    void SetUp() override {
        host::UseHeadless();
        host::HeadlessReset();
    }
    void TearDown() override { host::HeadlessReset(); }

    static std::vector<uint8_t> Read() {
        // Filled with a nonzero value first, so a key that KeyboardRead fails to write would read
        // as down.
        std::vector<uint8_t> state(host::kKeyCount, 0xCC);
        host::KeyboardRead(state.data());
        return state;
    }
};

TEST_F(HeadlessTest, ShortPressesReadAsDownExactlyOnce) {
    ASSERT_TRUE(host::IsHeadless());
    host::HeadlessSetKey(kEscape, true);
    host::HeadlessSetKey(kEscape, false);
    host::HeadlessSetKey(kSpace, true);
    std::vector<uint8_t> first = Read();
    EXPECT_NE(first[kEscape], 0) << "pressed and released before the read";
    EXPECT_NE(first[kSpace], 0);
    // A neighbouring key that was never pressed must be written as up.
    EXPECT_EQ(first[kSpace + 1], 0);

    std::vector<uint8_t> second = Read();
    EXPECT_EQ(second[kEscape], 0) << "the latch is cleared by a read";
    EXPECT_NE(second[kSpace], 0) << "still held";
}

// Global because the handler is a lambda without captures.
std::vector<bool> focusReports;

TEST_F(HeadlessTest, FocusChangesWaitForPumpAndCountLosses) {
    focusReports.clear();
    host::SetFocusHandler([](bool focused) { focusReports.push_back(focused); });
    host::HeadlessSetFocus(false);
    EXPECT_TRUE(host::WindowFocused()) << "not delivered before pumping";
    host::PumpEvents();
    EXPECT_FALSE(host::WindowFocused());
    host::HeadlessSetFocus(false);  // no change: nothing reported
    host::HeadlessSetFocus(true);
    host::HeadlessSetFocus(false);
    // One pump delivers both queued changes in order. With the first loss that makes three
    // reports, two of them losses; the repeated false adds to neither.
    host::PumpEvents();
    host::SetFocusHandler(nullptr);
    EXPECT_EQ(focusReports, (std::vector<bool>{false, true, false}));
    EXPECT_EQ(host::FocusLossCount(), 2u);

    EXPECT_FALSE(host::QuitRequested());
    host::HeadlessRequestQuit();
    host::PumpEvents();
    EXPECT_TRUE(host::QuitRequested());
}

TEST_F(HeadlessTest, PresentationKeepsTheLastPicture) {
    host::PresentTarget target;
    ASSERT_TRUE(host::PresentBegin(4, 3, &target));
    EXPECT_EQ(target.pitchBytes, 16);
    EXPECT_EQ(target.width, 4);
    EXPECT_EQ(target.height, 3);
    uint32_t* pixels = target.pixels;
    // Runs through all 12 pixels as one block, which is valid because the pitch of 16 bytes is
    // exactly four pixels.
    for (int i = 0; i < 12; ++i)
        pixels[i] = 0x00010203u * i;
    host::PresentEnd(true);
    int width = 0;
    int height = 0;
    const std::vector<uint32_t>& frame = host::HeadlessFrame(&width, &height);
    EXPECT_EQ(width, 4);
    EXPECT_EQ(height, 3);
    EXPECT_EQ(frame[11], 0x00010203u * 11);
    EXPECT_EQ(host::HeadlessPresentCount(), 1u);
    EXPECT_EQ(host::RefreshRate(), 60);
    host::HeadlessSetRefreshRate(100);
    EXPECT_EQ(host::RefreshRate(), 100);
}

TEST_F(HeadlessTest, AudioCallbackRunsOnPullAndNotAfterClose) {
    struct Source {
        int calls = 0;
    } source;
    // Captures nothing and finds its counter through the user pointer. Samples are interleaved
    // stereo, so three frames make six values, 0 to 5.
    auto fill = [](void* user, int16_t* samples, int frames) {
        Source* source = static_cast<Source*>(user);
        ++source->calls;
        for (int i = 0; i < frames * 2; ++i)
            samples[i] = static_cast<int16_t>(i);
    };
    host::HeadlessSetAudioAvailable(false);
    EXPECT_FALSE(host::AudioOpen(44100, fill, &source));
    host::HeadlessSetAudioAvailable(true);
    ASSERT_TRUE(host::AudioOpen(44100, fill, &source));
    EXPECT_TRUE(host::AudioIsOpen());
    std::vector<int16_t> samples = host::HeadlessAudioPull(3);
    EXPECT_EQ(samples, (std::vector<int16_t>{0, 1, 2, 3, 4, 5}));
    host::AudioClose();
    EXPECT_FALSE(host::AudioIsOpen());
    // After closing, a pull still returns two frames of two samples, but silent, and the call
    // count stays at 1.
    EXPECT_EQ(host::HeadlessAudioPull(2), std::vector<int16_t>(4, 0));
    EXPECT_EQ(source.calls, 1);
}

}  // namespace

// A whole headless process drains the device at playing pace into the file it is given.
TEST(HeadlessProcessDeathTest, AudioDrainsIntoAWaveFile) {
    // This style runs the test program again for the child, so the host there starts from the
    // environment and not from what earlier tests set.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    // The child works this path out again for itself, so it must come out the same in both
    // processes.
    const std::string path = testing::TempDir() + "host_headless_drain.wav";
    // Exit code 2 means that the host was not headless or the device did not open. _Exit skips
    // destructors and exit handlers, so the file has to be complete once AudioClose returns.
    EXPECT_EXIT(
        {
            test_os::SetVariable("SPRITE_HEADLESS", "1");
            test_os::SetVariable("SPRITE_HEADLESS_AUDIO_FILE", path.c_str());
            auto fill = [](void*, int16_t* samples, int frames) {
                for (int i = 0; i < frames; ++i) {
                    // Opposite signs reveal swapped channels.
                    samples[2 * i] = 1000;
                    samples[2 * i + 1] = -1000;
                }
            };
            if (!host::IsHeadless() || !host::AudioOpen(44100, fill, nullptr))
                std::_Exit(2);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            host::AudioClose();
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                               std::istreambuf_iterator<char>());
    // Removed before the checks, so a failing one leaves no file behind.
    std::remove(path.c_str());
    ASSERT_GT(bytes.size(), 44u);
    auto word = [&](size_t at) {
        return static_cast<uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                     bytes[at + 3] << 24);
    };
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    // A RIFF size leaves out the 8 bytes of its own tag and length; the data size at 40 leaves out
    // the whole 44-byte header.
    EXPECT_EQ(word(4), bytes.size() - 8);
    EXPECT_EQ(word(24), 44100u);
    EXPECT_EQ(word(40), bytes.size() - 44);
    // The number of blocks depends on timing, so only whole blocks are required: 1024 frames of
    // two 2-byte samples are 4096 bytes.
    EXPECT_EQ((bytes.size() - 44) % 4096, 0u) << "whole blocks of 1024 stereo frames";
    EXPECT_EQ(static_cast<int16_t>(bytes[44] | bytes[45] << 8), 1000);
    EXPECT_EQ(static_cast<int16_t>(bytes[46] | bytes[47] << 8), -1000);
}
