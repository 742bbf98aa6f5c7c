// DirectInput 7 as the keyboard reader uses it: the system keyboard as 256 key bytes.
#pragma once

#include "platform/win32/win32.h"

constexpr HRESULT DI_OK = 0;
constexpr HRESULT DI_NOEFFECT = 1;
constexpr HRESULT DIERR_NOTACQUIRED = static_cast<HRESULT>(0x8007000C);
constexpr HRESULT DIERR_INPUTLOST = static_cast<HRESULT>(0x8007001E);
constexpr HRESULT DIERR_INVALIDPARAM = E_INVALIDARG;
constexpr HRESULT DIERR_NOTINITIALIZED = static_cast<HRESULT>(0x80070015);
constexpr HRESULT DIERR_DEVICENOTREG = static_cast<HRESULT>(0x80040154);
constexpr HRESULT DIERR_OTHERAPPHASPRIO = static_cast<HRESULT>(0x80070005);
constexpr HRESULT DIERR_OLDDIRECTINPUTVERSION = static_cast<HRESULT>(0x8007047E);

inline constexpr GUID IID_IDirectInput7A = {
    0x5350C001, 0x0001, 0x0007, {'D', 'I', 'N', 'P', 'U', 'T', 0, 7}};
inline constexpr GUID IID_IDirectInputDevice7A = {
    0x5350C002, 0x0001, 0x0007, {'D', 'I', 'D', 'E', 'V', 0, 0, 7}};
inline constexpr GUID GUID_SysKeyboard = {
    0x5350C003, 0x0001, 0x0007, {'S', 'Y', 'S', 'K', 'E', 'Y', 0, 0}};
inline constexpr GUID GUID_Key = {0x5350C004, 0x0001, 0x0007, {'K', 'E', 'Y', 0, 0, 0, 0, 0}};

constexpr DWORD DIRECTINPUT_VERSION = 0x0700;

constexpr DWORD DISCL_EXCLUSIVE = 0x00000001;
constexpr DWORD DISCL_NONEXCLUSIVE = 0x00000002;
constexpr DWORD DISCL_FOREGROUND = 0x00000004;
constexpr DWORD DISCL_BACKGROUND = 0x00000008;

constexpr DWORD DIDF_ABSAXIS = 0x00000001;
constexpr DWORD DIDF_RELAXIS = 0x00000002;
constexpr DWORD DIDFT_BUTTON = 0x0000000C;
constexpr DWORD DIDFT_OPTIONAL = 0x80000000;
constexpr DWORD DIDFT_ANYINSTANCE = 0x00FFFF00;
constexpr DWORD DIDFT_MAKEINSTANCE(DWORD n) {
    return (n & 0xFFFF) << 8;
}
constexpr DWORD DIDFT_GETINSTANCE(DWORD type) {
    return (type >> 8) & 0xFFFF;
}

// Key codes are the PC keyboard's set-1 scan codes; keys sent with the 0xE0 prefix get bit 7.
constexpr BYTE DIK_ESCAPE = 0x01;

struct DIOBJECTDATAFORMAT {
    const GUID* pguid;
    DWORD dwOfs;
    DWORD dwType;
    DWORD dwFlags;
};

struct DIDATAFORMAT {
    DWORD dwSize;
    DWORD dwObjSize;
    DWORD dwFlags;
    DWORD dwDataSize;
    DWORD dwNumObjs;
    DIOBJECTDATAFORMAT* rgodf;
};

struct IDirectInputDevice7A : IUnknown {
    virtual HRESULT SetDataFormat(const DIDATAFORMAT* format) = 0;
    virtual HRESULT SetCooperativeLevel(HWND window, DWORD flags) = 0;
    virtual HRESULT Acquire() = 0;
    virtual HRESULT Unacquire() = 0;
    virtual HRESULT GetDeviceState(DWORD size, void* data) = 0;
};

struct IDirectInput7A : IUnknown {
    virtual HRESULT CreateDeviceEx(REFGUID device, REFIID iid, void** object, IUnknown* outer) = 0;
};

// Exported by DINPUT.DLL; the runtime reaches it through LoadLibraryA and GetProcAddress.
HRESULT DirectInputCreateEx(HINSTANCE instance, DWORD version, REFIID iid, void** object,
                            IUnknown* outer);
using DirectInputCreateExFunction = HRESULT (*)(HINSTANCE, DWORD, REFIID, void**, IUnknown*);

// The stand-in's own: the key code of a host key (USB HID usage, as host::KeyboardRead numbers
// them), 0 for a key the keyboard device does not report.
BYTE DirectInputKeyCode(int usage);
