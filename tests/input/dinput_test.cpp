// The DirectInput stand-in on the headless host: creation, data formats, acquisition and reads.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "platform/dinput/dinput.h"
#include "platform/host/host.h"

namespace {

// HID keyboard usages, the numbers the headless host takes. The device reports the same keys under
// DirectInput key codes: Escape 41 is 0x01, A 4 is 0x1E, Up 82 is 0xC8 and right Ctrl 228 is 0x9D.
// The tests press by the first and read by the second.
constexpr int kUsageEscape = 41;
constexpr int kUsageA = 4;
constexpr int kUsageUp = 82;
constexpr int kUsageRightCtrl = 228;

// Any non-null window will do: the stand-in only records it.
HWND const kWindow = reinterpret_cast<HWND>(static_cast<uintptr_t>(0x1000));

// One object for each key code, with the offset equal to the code, so byte n of the state is the
// key with code n. The objects are optional because not every code has a key; a required object
// the device lacks makes it refuse the whole format.
std::vector<DIOBJECTDATAFORMAT> KeyObjects() {
    std::vector<DIOBJECTDATAFORMAT> objects(256);
    for (DWORD code = 0; code < 256; ++code) {
        objects[code] = {&GUID_Key, code, DIDFT_OPTIONAL | DIDFT_BUTTON | DIDFT_MAKEINSTANCE(code),
                         0};
    }
    return objects;
}

// The result points into objects and owns nothing, so the vector must neither go away nor be
// resized until SetDataFormat has returned. dataSize is the size of the state buffer that later
// reads have to pass.
DIDATAFORMAT Format(std::vector<DIOBJECTDATAFORMAT>& objects, DWORD dataSize) {
    return {sizeof(DIDATAFORMAT),
            sizeof(DIOBJECTDATAFORMAT),
            DIDF_RELAXIS,
            dataSize,
            static_cast<DWORD>(objects.size()),
            objects.data()};
}

// Gives each test a fresh DirectInput object and a keyboard device without data format,
// cooperative level or acquisition, on a headless host that was just reset.
class DirectInputTest : public testing::Test {
  protected:
    void SetUp() override {
        host::UseHeadless();
        host::HeadlessReset();
        ASSERT_EQ(DirectInputCreateEx(nullptr, DIRECTINPUT_VERSION, IID_IDirectInput7A,
                                      reinterpret_cast<void**>(&directInput_), nullptr),
                  DI_OK);
        ASSERT_EQ(directInput_->CreateDeviceEx(GUID_SysKeyboard, IID_IDirectInputDevice7A,
                                               reinterpret_cast<void**>(&device_), nullptr),
                  DI_OK);
    }
    void TearDown() override {
        // TearDown runs even when an ASSERT in SetUp failed, and then the device may not exist.
        if (device_ != nullptr) {
            // Both objects must reach a count of zero here, so a test that takes an extra
            // reference has to give it back itself.
            EXPECT_EQ(device_->Release(), 0u);
        }
        EXPECT_EQ(directInput_->Release(), 0u);
        host::HeadlessReset();
    }

    // The program's own format, foreground exclusive, acquired.
    void OpenLikeTheProgram() {
        // Acquire comes last because it fails on a device without an accepted format.
        keyObjects_ = KeyObjects();
        DIDATAFORMAT format = Format(keyObjects_, 256);
        ASSERT_EQ(device_->SetDataFormat(&format), DI_OK);
        ASSERT_EQ(device_->SetCooperativeLevel(kWindow, DISCL_EXCLUSIVE | DISCL_FOREGROUND), DI_OK);
        ASSERT_EQ(device_->Acquire(), DI_OK);
    }

    // Events are pumped right after the change, so it has been handled before the next call to the
    // device.
    void SetFocus(bool focused) {
        host::HeadlessSetFocus(focused);
        host::PumpEvents();
    }

    IDirectInput7A* directInput_ = nullptr;
    IDirectInputDevice7A* device_ = nullptr;
    std::vector<DIOBJECTDATAFORMAT> keyObjects_;
    std::array<uint8_t, 256> keys_{};
};

TEST(DirectInputCreate, ArgumentsChecked) {
    struct Case {
        const char* what;
        DWORD version;
        const GUID* iid;
        bool withOut;
        bool succeeds;
        HRESULT result;
    };
    const Case cases[] = {
        {"version 7", 0x0700, &IID_IDirectInput7A, true, true, DI_OK},
        {"version 5", 0x0500, &IID_IDirectInput7A, true, false, DIERR_OLDDIRECTINPUTVERSION},
        {"device iid", 0x0700, &IID_IDirectInputDevice7A, true, false, DIERR_INVALIDPARAM},
        {"null out", 0x0700, &IID_IDirectInput7A, false, false, DIERR_INVALIDPARAM},
    };
    for (const Case& c : cases) {
        // A non-null start value shows that a failed call really clears the pointer and does not
        // merely leave it alone.
        void* object = reinterpret_cast<void*>(static_cast<uintptr_t>(1));
        const HRESULT result =
            DirectInputCreateEx(nullptr, c.version, *c.iid, c.withOut ? &object : nullptr, nullptr);
        EXPECT_EQ(result, c.result) << c.what;
        // Without an out pointer nothing was passed that could have been changed, so only the
        // result counts.
        if (!c.withOut)
            continue;
        if (c.succeeds) {
            ASSERT_NE(object, nullptr) << c.what;
            // Zero after one Release proves that a new object starts with exactly one reference.
            EXPECT_EQ(static_cast<IDirectInput7A*>(object)->Release(), 0u);
        } else {
            EXPECT_EQ(object, nullptr) << c.what;
        }
    }
}

TEST_F(DirectInputTest, OnlyTheSystemKeyboardIsADevice) {
    // Starts non-null so that the first refusal must clear it. An unknown device and a known
    // device asked for the wrong interface give different errors.
    void* other = reinterpret_cast<void*>(static_cast<uintptr_t>(1));
    EXPECT_EQ(directInput_->CreateDeviceEx(GUID_Key, IID_IDirectInputDevice7A, &other, nullptr),
              DIERR_DEVICENOTREG);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(directInput_->CreateDeviceEx(GUID_SysKeyboard, IID_IDirectInput7A, &other, nullptr),
              E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
}

TEST_F(DirectInputTest, ReferencesAreCounted) {
    // The count goes from 1 to 2 with AddRef and to 3 with QueryInterface, then back to 1 with two
    // releases. That last reference belongs to TearDown.
    EXPECT_EQ(device_->AddRef(), 2u);
    void* same = nullptr;
    ASSERT_EQ(device_->QueryInterface(IID_IDirectInputDevice7A, &same), S_OK);
    EXPECT_EQ(same, device_);
    EXPECT_EQ(device_->Release(), 2u);
    EXPECT_EQ(device_->Release(), 1u);
    // same still points to the device here, so the null check below shows that a failed query
    // clears it.
    EXPECT_EQ(directInput_->QueryInterface(IID_IDirectInputDevice7A, &same), E_NOINTERFACE);
    EXPECT_EQ(same, nullptr);
}

TEST_F(DirectInputTest, ReadsKeysByKeyCode) {
    OpenLikeTheProgram();
    host::HeadlessSetKey(kUsageEscape, true);
    host::HeadlessSetKey(kUsageUp, true);
    host::HeadlessSetKey(kUsageRightCtrl, true);
    ASSERT_EQ(device_->GetDeviceState(256, keys_.data()), DI_OK);
    for (int code = 0; code < 256; ++code) {
        // Codes of Escape, Up and right Ctrl. All other bytes must be exactly 0, so a key reported
        // under a second code would fail too.
        const bool down = code == 0x01 || code == 0xC8 || code == 0x9D;
        EXPECT_EQ(keys_[code], down ? 0x80 : 0) << "code " << code;
    }
}

TEST_F(DirectInputTest, QuickTapReadsDownOnceThenUp) {
    OpenLikeTheProgram();
    // Pressed and released before any read, so the key is already up when the state is fetched.
    // The first read must still report it, or a tap shorter than the polling interval would be
    // lost; the second read shows it up.
    host::HeadlessSetKey(kUsageA, true);
    host::HeadlessSetKey(kUsageA, false);
    ASSERT_EQ(device_->GetDeviceState(256, keys_.data()), DI_OK);
    EXPECT_EQ(keys_[0x1E], 0x80);
    ASSERT_EQ(device_->GetDeviceState(256, keys_.data()), DI_OK);
    EXPECT_EQ(keys_[0x1E], 0);
}

// A format that puts the keys elsewhere: the bytes land where its objects say.
TEST_F(DirectInputTest, HonoursTheOffsetsOfTheFormat) {
    // Escape goes to byte 3, A to byte 0 and Up to byte 1. Up has a null GUID, which leaves the
    // type open, so it is found by its key code alone.
    std::vector<DIOBJECTDATAFORMAT> objects = {
        {&GUID_Key, 3, DIDFT_BUTTON | DIDFT_MAKEINSTANCE(0x01), 0},
        {&GUID_Key, 0, DIDFT_BUTTON | DIDFT_MAKEINSTANCE(0x1E), 0},
        {nullptr, 1, DIDFT_BUTTON | DIDFT_MAKEINSTANCE(0xC8), 0},
        // Not a key of ours: skipped because optional.
        {&GUID_Key, 2, DIDFT_OPTIONAL | DIDFT_BUTTON | DIDFT_MAKEINSTANCE(300), 0},
    };
    DIDATAFORMAT format = Format(objects, 4);
    ASSERT_EQ(device_->SetDataFormat(&format), DI_OK);
    objects.clear();  // the device keeps its own copy
    ASSERT_EQ(device_->Acquire(), DI_OK);
    host::HeadlessSetKey(kUsageEscape, true);
    host::HeadlessSetKey(kUsageUp, true);
    std::array<uint8_t, 4> bytes;
    // The fill shows that the read writes the whole buffer: byte 2, whose object was skipped,
    // comes back as 0 and not 0x55.
    bytes.fill(0x55);
    ASSERT_EQ(device_->GetDeviceState(4, bytes.data()), DI_OK);
    EXPECT_EQ(bytes, (std::array<uint8_t, 4>{0, 0x80, 0, 0x80}));
    // The size must match the 4 bytes of the format; a larger buffer is refused as well.
    EXPECT_EQ(device_->GetDeviceState(256, keys_.data()), DIERR_INVALIDPARAM);
}

TEST_F(DirectInputTest, RejectsFormatsItCannotFill) {
    struct Case {
        const char* what;
        DIOBJECTDATAFORMAT object;
        DWORD dataSize;
    };
    // Each case breaks one rule. With 4 bytes of data the offsets 0 to 3 are valid, so 4 is just
    // past the end. Key codes end at 255, so 256 cannot be met, and without DIDFT_OPTIONAL it is
    // not skipped as 300 is in the test above.
    const Case cases[] = {
        {"offset past the data", {&GUID_Key, 4, DIDFT_BUTTON | DIDFT_MAKEINSTANCE(1), 0}, 4},
        {"required key it lacks", {&GUID_Key, 0, DIDFT_BUTTON | DIDFT_MAKEINSTANCE(256), 0}, 4},
        {"required axis", {nullptr, 0, 0x00000003 | DIDFT_MAKEINSTANCE(1), 0}, 4},
        {"no data", {&GUID_Key, 0, DIDFT_BUTTON | DIDFT_MAKEINSTANCE(1), 0}, 0},
    };
    for (const Case& c : cases) {
        std::vector<DIOBJECTDATAFORMAT> objects = {c.object};
        DIDATAFORMAT format = Format(objects, c.dataSize);
        EXPECT_EQ(device_->SetDataFormat(&format), DIERR_INVALIDPARAM) << c.what;
    }
    std::vector<DIOBJECTDATAFORMAT> none;
    DIDATAFORMAT missingArray = Format(none, 256);
    // Claims 256 objects although the vector holds none, so the count has no array behind it.
    missingArray.dwNumObjs = 256;
    EXPECT_EQ(device_->SetDataFormat(&missingArray), DIERR_INVALIDPARAM);
    EXPECT_EQ(device_->SetDataFormat(nullptr), DIERR_INVALIDPARAM);
    // Nothing was accepted, so there is nothing to acquire.
    EXPECT_EQ(device_->Acquire(), DIERR_INVALIDPARAM);
}

TEST_F(DirectInputTest, ReadNeedsAcquisition) {
    keyObjects_ = KeyObjects();
    DIDATAFORMAT format = Format(keyObjects_, 256);
    ASSERT_EQ(device_->SetDataFormat(&format), DI_OK);
    // The fill proves that a read refused for lack of acquisition leaves the buffer alone.
    keys_.fill(0x55);
    EXPECT_EQ(device_->GetDeviceState(256, keys_.data()), DIERR_NOTACQUIRED);
    EXPECT_EQ(keys_[0], 0x55);
    ASSERT_EQ(device_->Acquire(), DI_OK);
    // Repeating Acquire or Unacquire changes nothing and returns DI_NOEFFECT, which is a success
    // code and not an error.
    EXPECT_EQ(device_->Acquire(), DI_NOEFFECT);
    EXPECT_EQ(device_->GetDeviceState(256, keys_.data()), DI_OK);
    EXPECT_EQ(device_->Unacquire(), DI_OK);
    EXPECT_EQ(device_->Unacquire(), DI_NOEFFECT);
    EXPECT_EQ(device_->GetDeviceState(256, keys_.data()), DIERR_NOTACQUIRED);
}

TEST_F(DirectInputTest, ForegroundReadIsLostWithoutFocusUntilReacquired) {
    OpenLikeTheProgram();
    host::HeadlessSetKey(kUsageEscape, true);
    SetFocus(false);
    keys_.fill(0x55);
    // The first read after losing the focus reports the loss and also ends the acquisition, so the
    // next one gives DIERR_NOTACQUIRED. A caller has to treat both as a reason to acquire again.
    EXPECT_EQ(device_->GetDeviceState(256, keys_.data()), DIERR_INPUTLOST);
    EXPECT_EQ(keys_[1], 0x55) << "a failed read writes nothing";
    // Lost input leaves the device unacquired, even once the focus is back.
    SetFocus(true);
    EXPECT_EQ(device_->GetDeviceState(256, keys_.data()), DIERR_NOTACQUIRED);
    ASSERT_EQ(device_->Acquire(), DI_OK);
    ASSERT_EQ(device_->GetDeviceState(256, keys_.data()), DI_OK);
    // Escape was never released, so it reads as down again after the device is reacquired.
    EXPECT_EQ(keys_[1], 0x80);
}

TEST_F(DirectInputTest, BackgroundReadWorksWithoutFocus) {
    keyObjects_ = KeyObjects();
    DIDATAFORMAT format = Format(keyObjects_, 256);
    ASSERT_EQ(device_->SetDataFormat(&format), DI_OK);
    // Background access keeps the device acquired when the focus goes, in contrast to the
    // foreground test above. Nonexclusive use also works without a window.
    ASSERT_EQ(device_->SetCooperativeLevel(nullptr, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND), DI_OK);
    ASSERT_EQ(device_->Acquire(), DI_OK);
    SetFocus(false);
    EXPECT_EQ(device_->GetDeviceState(256, keys_.data()), DI_OK);
}

TEST_F(DirectInputTest, CooperativeLevelsChecked) {
    struct Case {
        HWND window;
        DWORD flags;
        HRESULT result;
    };
    // Exactly one of exclusive and nonexclusive must be given, and foreground and background
    // exclude each other. Leaving both of these out is accepted in the third case. Exclusive
    // foreground use needs a window.
    const Case cases[] = {
        {kWindow, DISCL_EXCLUSIVE | DISCL_FOREGROUND, DI_OK},
        {kWindow, DISCL_NONEXCLUSIVE | DISCL_BACKGROUND, DI_OK},
        {nullptr, DISCL_NONEXCLUSIVE, DI_OK},
        {nullptr, DISCL_EXCLUSIVE | DISCL_FOREGROUND, DIERR_INVALIDPARAM},
        {kWindow, DISCL_EXCLUSIVE | DISCL_NONEXCLUSIVE | DISCL_FOREGROUND, DIERR_INVALIDPARAM},
        {kWindow, DISCL_FOREGROUND, DIERR_INVALIDPARAM},
        {kWindow, DISCL_EXCLUSIVE | DISCL_FOREGROUND | DISCL_BACKGROUND, DIERR_INVALIDPARAM},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(device_->SetCooperativeLevel(c.window, c.flags), c.result) << c.flags;
    }
}

// Closing the window must end the program even while it sits in the background.
TEST_F(DirectInputTest, QuitRequestReadsAsEscape) {
    OpenLikeTheProgram();
    // Without the focus this foreground device would normally answer DIERR_INPUTLOST; the quit
    // request has to get through all the same.
    SetFocus(false);
    host::HeadlessRequestQuit();
    ASSERT_EQ(device_->GetDeviceState(256, keys_.data()), DI_OK);
    EXPECT_EQ(keys_[DIK_ESCAPE], 0x80);
    // Counts the non-zero bytes, so the request must show as Escape alone, with no other key down.
    int down = 0;
    for (uint8_t key : keys_)
        down += key != 0;
    EXPECT_EQ(down, 1);
}

}  // namespace
