// DirectInput 7 over the host: the DirectInput object and the system keyboard device, whose
// immediate state is the host's keyboard translated into key codes and laid out by the data
// format the program set.
#include "platform/dinput/dinput.h"

#include <array>
#include <atomic>
#include <cstring>

#include "platform/host/host.h"
#include "platform/win32/com.h"

namespace {

constexpr int kKeyCodeCount = 256;
constexpr int kNoOffset = -1;

class KeyboardDevice final : public ComObject<IDirectInputDevice7A> {
  public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        return Answer(iid, IID_IDirectInputDevice7A, static_cast<IDirectInputDevice7A*>(this),
                      object);
    }

    // Each object names a key by its instance (the key code) and where its byte goes; the map
    // is copied, as the caller's format need not outlive the call.
    HRESULT SetDataFormat(const DIDATAFORMAT* format) override {
        if (format == nullptr || format->dwSize != sizeof(DIDATAFORMAT) ||
            format->dwObjSize != sizeof(DIOBJECTDATAFORMAT) || format->dwDataSize == 0) {
            return DIERR_INVALIDPARAM;
        }
        if (format->dwNumObjs > 0 && format->rgodf == nullptr)
            return DIERR_INVALIDPARAM;
        std::array<int, kKeyCodeCount> offsets;
        offsets.fill(kNoOffset);
        for (DWORD i = 0; i < format->dwNumObjs; ++i) {
            const DIOBJECTDATAFORMAT& object = format->rgodf[i];
            const bool optional = (object.dwType & DIDFT_OPTIONAL) != 0;
            const bool isKey = (object.pguid == nullptr || *object.pguid == GUID_Key) &&
                               (object.dwType & DIDFT_BUTTON) != 0;
            int code = FindKey(object.dwType, offsets);
            if (!isKey || code == kNoOffset || offsets[code] != kNoOffset) {
                if (optional)
                    continue;
                return DIERR_INVALIDPARAM;
            }
            if (object.dwOfs >= format->dwDataSize)
                return DIERR_INVALIDPARAM;
            offsets[code] = static_cast<int>(object.dwOfs);
        }
        offsets_ = offsets;
        dataSize_ = format->dwDataSize;
        formatSet_ = true;
        return DI_OK;
    }

    HRESULT SetCooperativeLevel(HWND window, DWORD flags) override {
        const bool exclusive = (flags & DISCL_EXCLUSIVE) != 0;
        const bool foreground = (flags & DISCL_FOREGROUND) != 0;
        if (exclusive == ((flags & DISCL_NONEXCLUSIVE) != 0))
            return DIERR_INVALIDPARAM;
        if (foreground && (flags & DISCL_BACKGROUND) != 0)
            return DIERR_INVALIDPARAM;
        // Foreground means "while this window has the focus", so it needs the window.
        if (foreground && window == nullptr)
            return DIERR_INVALIDPARAM;
        window_ = window;
        cooperativeLevel_ = flags;
        return DI_OK;
    }

    // Acquiring always succeeds once a format is set; whether the window has the focus is
    // settled by each read.
    HRESULT Acquire() override {
        if (!formatSet_)
            return DIERR_INVALIDPARAM;
        if (acquired_)
            return DI_NOEFFECT;
        acquired_ = true;
        return DI_OK;
    }

    HRESULT Unacquire() override {
        if (!acquired_)
            return DI_NOEFFECT;
        acquired_ = false;
        return DI_OK;
    }

    HRESULT GetDeviceState(DWORD size, void* data) override {
        if (!acquired_)
            return DIERR_NOTACQUIRED;
        if (data == nullptr || size != dataSize_)
            return DIERR_INVALIDPARAM;
        host::PumpEvents();
        // Closing the window acts as the program's quit key: a quit request from the host reads
        // as Escape down, even from the background, so the program leaves through its own
        // teardown.
        const bool quit = host::QuitRequested();
        if ((cooperativeLevel_ & DISCL_FOREGROUND) != 0 && !host::WindowFocused() && !quit) {
            acquired_ = false;
            return DIERR_INPUTLOST;
        }
        uint8_t usages[host::kKeyCount];
        host::KeyboardRead(usages);
        std::array<bool, kKeyCodeCount> down{};
        for (int usage = 0; usage < host::kKeyCount; ++usage) {
            if (usages[usage] != 0)
                down[DirectInputKeyCode(usage)] = true;
        }
        down[0] = false;  // keys without a code
        if (quit)
            down[DIK_ESCAPE] = true;
        auto* bytes = static_cast<uint8_t*>(data);
        std::memset(bytes, 0, size);
        for (int code = 0; code < kKeyCodeCount; ++code) {
            if (down[code] && offsets_[code] != kNoOffset)
                bytes[offsets_[code]] = 0x80;
        }
        return DI_OK;
    }

  private:
    ~KeyboardDevice() override = default;

    // The key an object asks for; "any instance" takes the lowest code not yet placed.
    static int FindKey(DWORD type, const std::array<int, kKeyCodeCount>& offsets) {
        if ((type & DIDFT_ANYINSTANCE) == DIDFT_ANYINSTANCE) {
            for (int code = 0; code < kKeyCodeCount; ++code) {
                if (offsets[code] == kNoOffset)
                    return code;
            }
            return kNoOffset;
        }
        const DWORD instance = DIDFT_GETINSTANCE(type);
        return instance < kKeyCodeCount ? static_cast<int>(instance) : kNoOffset;
    }

    std::array<int, kKeyCodeCount> offsets_{};
    DWORD dataSize_ = 0;
    bool formatSet_ = false;
    HWND window_ = nullptr;
    DWORD cooperativeLevel_ = DISCL_NONEXCLUSIVE | DISCL_BACKGROUND;
    bool acquired_ = false;
};

class DirectInputObject final : public ComObject<IDirectInput7A> {
  public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        return Answer(iid, IID_IDirectInput7A, static_cast<IDirectInput7A*>(this), object);
    }

    HRESULT CreateDeviceEx(REFGUID device, REFIID iid, void** object, IUnknown*) override {
        if (object == nullptr)
            return DIERR_INVALIDPARAM;
        *object = nullptr;
        if (!(device == GUID_SysKeyboard))
            return DIERR_DEVICENOTREG;
        if (!(iid == IID_IDirectInputDevice7A))
            return E_NOINTERFACE;
        *object = static_cast<IDirectInputDevice7A*>(new KeyboardDevice);
        return DI_OK;
    }

  private:
    ~DirectInputObject() override = default;
};

}  // namespace

HRESULT DirectInputCreateEx(HINSTANCE, DWORD version, REFIID iid, void** object, IUnknown*) {
    if (object == nullptr)
        return DIERR_INVALIDPARAM;
    *object = nullptr;
    if (version < DIRECTINPUT_VERSION)
        return DIERR_OLDDIRECTINPUTVERSION;
    if (!(iid == IID_IDirectInput7A))
        return DIERR_INVALIDPARAM;
    *object = static_cast<IDirectInput7A*>(new DirectInputObject);
    return DI_OK;
}
