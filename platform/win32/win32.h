// The kernel, user and GDI calls that the runtime makes, declared by us with their
// names, argument order, constants and result codes, and carried out on Linux.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using UINT = unsigned int;
using BOOL = int;
using HRESULT = int32_t;
using SIZE_T = size_t;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

using HANDLE = void*;
using HGLOBAL = void*;
using HGDIOBJ = void*;
// Incomplete structs give these handles distinct pointer types, so the compiler rejects an HWND
// passed as an HDC; the handles declared as void* have no such check.
struct WindowRecord;
struct ModuleRecord;
struct DeviceContext;
struct BrushRecord;
using HWND = WindowRecord*;
using HINSTANCE = ModuleRecord*;
using HMODULE = ModuleRecord*;
using HDC = DeviceContext*;
using HBRUSH = BrushRecord*;
using HICON = void*;
using HCURSOR = void*;
using HMENU = void*;

// A procedure found by GetProcAddress; callers cast it to the function's real type.
using FARPROC = void (*)();

// BOOL is a plain int, so a result is tested against FALSE or for non-zero, not compared with
// TRUE.
constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

// The members add up to 4 + 2 + 2 + 8 = 16 bytes with no padding between them, the layout that
// binary identifiers use.
struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
using REFIID = const GUID&;
using REFCLSID = const GUID&;
using REFGUID = const GUID&;
// Two identifiers are equal when all 16 bytes agree; the integer members are compared first, so
// most mismatches never reach the loop.
inline bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
        return false;
    for (int i = 0; i < 8; ++i) {
        if (a.Data4[i] != b.Data4[i])
            return false;
    }
    return true;
}

// The base of every multimedia interface.
struct IUnknown {
    // By the COM rules a successful call stores a pointer that already carries its own reference,
    // which the caller gives back with Release.
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

  protected:
    // Protected, so a holder cannot delete through an IUnknown pointer and has to drop its
    // reference with Release.
    virtual ~IUnknown() = default;
};

// HRESULT is signed and failure codes have the top bit set, so failures are negative: 0x80004001
// becomes -2147467263. Test the sign rather than comparing with S_OK, as other success codes may
// exist.
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
// Codes of the form 0x8007xxxx carry a Win32 error in the low word: 0x57 is 87,
// ERROR_INVALID_PARAMETER.
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);

// Both views share the same eight bytes. LowPart comes first, which matches QuadPart on a
// little-endian machine: QuadPart 0x100000002 reads as LowPart 2 and HighPart 1.
union LARGE_INTEGER {
    struct {
        DWORD LowPart;
        LONG HighPart;
    } u;
    int64_t QuadPart;
};

struct POINT {
    LONG x;
    LONG y;
};

// Right and bottom lie just past the area, so width is right - left: a window at x 10 that is 640
// wide has right 650.
struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

// ---- Process, heaps, files, modules, clocks -------------------------------------------------

constexpr DWORD HEAP_ZERO_MEMORY = 0x00000008;
// Zero, so it cannot be tested as a bit; it is what remains when no other flag is set.
constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_ZEROINIT = 0x0040;

// A maximumSize of 0 makes the heap growable, with initialSize as a starting amount and not a
// limit.
HANDLE HeapCreate(DWORD options, SIZE_T initialSize, SIZE_T maximumSize);
BOOL HeapDestroy(HANDLE heap);
void* HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
// The block may move, so the old pointer must not be used after success. On failure the result is
// null and the old block still belongs to the caller, so keep the old pointer until the result is
// checked.
void* HeapReAlloc(HANDLE heap, DWORD flags, void* block, SIZE_T bytes);
// The heap must be the one the block was allocated from.
BOOL HeapFree(HANDLE heap, DWORD flags, void* block);
HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
// Returns null on success and the handle itself on failure, the reverse of most calls here.
HGLOBAL GlobalFree(HGLOBAL block);

constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD FILE_SHARE_READ = 0x00000001;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080;
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFF;
// CreateFileA reports failure with this value and not with null, so a null test would miss it. It
// is an inline const because reinterpret_cast is not allowed in a constexpr initialiser.
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
struct SECURITY_ATTRIBUTES;
struct OVERLAPPED;

HANDLE CreateFileA(const char* name, DWORD access, DWORD shareMode, SECURITY_ATTRIBUTES* security,
                   DWORD creation, DWORD attributes, HANDLE templateFile);
DWORD GetFileSize(HANDLE file, DWORD* sizeHigh);
// Reaching the end of the file is not a failure: the call succeeds with fewer bytes, or zero, in
// bytesRead, so check the count as well as the result.
BOOL ReadFile(HANDLE file, void* buffer, DWORD bytesToRead, DWORD* bytesRead,
              OVERLAPPED* overlapped);
BOOL CloseHandle(HANDLE object);

// The calling thread's last error. A file that could not be opened tells "not there"
// (ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND) from "there but not usable" (any other code).
DWORD GetLastError();
void SetLastError(DWORD error);

constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_BAD_FORMAT = 11;
constexpr DWORD ERROR_READ_FAULT = 30;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_OPEN_FAILED = 110;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_FILE_TOO_LARGE = 223;
// Refused because the process has been asked to end.
constexpr DWORD ERROR_OPERATION_ABORTED = 995;
constexpr DWORD ERROR_CANT_RESOLVE_FILENAME = 1921;

HMODULE LoadLibraryA(const char* name);
FARPROC GetProcAddress(HMODULE module, const char* name);
BOOL FreeLibrary(HMODULE module);
// Does not add a reference to the module, so its result must not be paired with FreeLibrary.
HMODULE GetModuleHandleA(const char* name);
// The command line of the process, as the start-up code hands it on.
const char* GetCommandLineA();

// Milliseconds in 32 bits, wrapping after about 49.7 days. Unsigned subtraction survives the wrap:
// from 0xFFFFFFF0 to 0x00000010 gives 32.
DWORD GetTickCount();
// Ticks per second; an interval in seconds is the difference of two counter readings divided by
// this.
BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
BOOL QueryPerformanceCounter(LARGE_INTEGER* counter);
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
[[noreturn]] void ExitProcess(UINT exitCode);

// ---- Windows and messages ------------------------------------------------------------------

using WNDPROC = LRESULT (*)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
using WNDENUMPROC = BOOL (*)(HWND window, LPARAM parameter);

// RegisterClassExA reads just lpszClassName and lpfnWndProc; the other members have no effect on
// the class.
struct WNDCLASSEXA {
    UINT cbSize;
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    const char* lpszMenuName;
    const char* lpszClassName;
    HICON hIconSm;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    // The GetTickCount value at the moment the message was queued, not when it was fetched.
    DWORD time;
    POINT pt;
};

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    BYTE rgbReserved[32];
};

using ATOM = WORD;

constexpr DWORD WS_POPUP = 0x80000000;
// Two bits, 0x00800000 and 0x00400000, so compare the masked style with the whole constant to test
// for a caption.
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_SYSMENU = 0x00080000;

// ShowWindow treats every command but SW_HIDE as showing, and SW_SHOWMAXIMIZED also makes the
// window the host's full-screen window.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_SHOW = 5;

constexpr UINT WM_ACTIVATE = 0x0006;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_CLOSE = 0x0010;
// PeekMessageA returns TRUE for this message like any other, so a message loop must check for it
// itself.
constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_ERASEBKGND = 0x0014;
// The activation state arrives in the low word of wParam of WM_ACTIVATE.
constexpr WORD WA_INACTIVE = 0;
constexpr WORD WA_ACTIVE = 1;

constexpr UINT PM_NOREMOVE = 0x0000;
constexpr UINT PM_REMOVE = 0x0001;

// For 0x00120034, LOWORD gives 0x0034 and HIWORD gives 0x0012.
constexpr WORD LOWORD(uintptr_t value) {
    return static_cast<WORD>(value & 0xFFFF);
}
constexpr WORD HIWORD(uintptr_t value) {
    // The mask also drops bits 32 and up, which a 64-bit WPARAM can carry.
    return static_cast<WORD>((value >> 16) & 0xFFFF);
}

ATOM RegisterClassExA(const WNDCLASSEXA* windowClass);
HWND CreateWindowExA(DWORD exStyle, const char* className, const char* windowName, DWORD style,
                     int x, int y, int width, int height, HWND parent, HMENU menu,
                     HINSTANCE instance, void* parameter);
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL SetWindowTextA(HWND window, const char* text);
BOOL MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);
BOOL ShowWindow(HWND window, int command);
int ShowCursor(BOOL show);
BOOL EnableWindow(HWND window, BOOL enable);
BOOL IsWindowVisible(HWND window);
BOOL IsWindowEnabled(HWND window);
BOOL EnumWindows(WNDENUMPROC callback, LPARAM parameter);
DWORD GetWindowThreadProcessId(HWND window, DWORD* processId);
HWND GetForegroundWindow();
BOOL SetForegroundWindow(HWND window);
BOOL PeekMessageA(MSG* message, HWND window, UINT first, UINT last, UINT remove);
BOOL TranslateMessage(const MSG* message);
LRESULT DispatchMessageA(const MSG* message);
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// ---- GDI ------------------------------------------------------------------------------------

constexpr int BLACK_BRUSH = 4;

HDC BeginPaint(HWND window, PAINTSTRUCT* paint);
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);
HGDIOBJ GetStockObject(int object);
// Returns the object that was selected before, so the caller can put it back.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);

// A device context over the memory of a locked surface: GetDC on a surface fills one in.
struct DeviceContext {
    uint8_t* pixels;
    // Bytes from one row to the next, which may exceed the visible width. At 16 bits per pixel and
    // pitch 1280, pixel (3, 2) starts at byte 2 * 1280 + 3 * 2 = 2566.
    int32_t pitch;
    int32_t width;
    int32_t height;
    int32_t bitsPerPixel;
    HGDIOBJ brush;
};

// ---- Message box and text --------------------------------------------------------------------

constexpr UINT MB_OK = 0x00000000;
constexpr int IDOK = 1;

int MessageBoxA(HWND owner, const char* text, const char* caption, UINT type);
// No buffer size is passed, so output must already be large enough. The result counts the
// characters written without the terminating zero.
int wvsprintfA(char* output, const char* format, va_list arguments);
int wsprintfA(char* output, const char* format, ...);
