// The operating system's side of the stand-in on Windows. The only file that includes the
// system's windows.h: its names collide with the stand-in's platform/win32/win32.h, which is
// never included here.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <string>

#include "platform/os/os.h"

namespace os {

namespace {

void (*stopHandler)() = nullptr;

void OnStopSignal(int signal) {
    // The C runtime has put the default back before calling us.
    std::signal(signal, &OnStopSignal);
    stopHandler();
}

}  // namespace

void CatchStopSignals(void (*handler)()) {
    stopHandler = handler;
    for (const int signal : {SIGINT, SIGTERM})
        std::signal(signal, &OnStopSignal);
}

void StandardStreamsOpen() {
    // A program of the window subsystem has no console of its own; started from one, it
    // writes to that one, else to nothing.
    const bool attached = AttachConsole(ATTACH_PARENT_PROCESS) != 0;
    struct Stream {
        int descriptor;
        FILE* file;
        const char* console;
        const char* mode;
    };
    for (const Stream& stream : {Stream{0, stdin, "CONIN$", "r"}, Stream{1, stdout, "CONOUT$", "w"},
                                 Stream{2, stderr, "CONOUT$", "w"}}) {
        if (_get_osfhandle(stream.descriptor) >= 0 && _fileno(stream.file) == stream.descriptor)
            continue;
        if (!(attached && std::freopen(stream.console, stream.mode, stream.file) != nullptr))
            std::freopen("NUL", stream.mode, stream.file);
    }
}

void HoldStandardError() {}

void ReleaseStandardError(bool) {}

int OpenRegularFile(const char* name) {
    struct _stat64 status {};
    if (_stat64(name, &status) != 0)
        return -1;
    if ((status.st_mode & _S_IFMT) != _S_IFREG) {
        errno = EACCES;
        return -1;
    }
    // Binary: the runtime reads bytes, and text mode would turn CR LF into LF and stop at ^Z.
    const int descriptor = _open(name, _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (descriptor < 0)
        return -1;
    if (GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor))) != FILE_TYPE_DISK) {
        _close(descriptor);
        errno = EACCES;
        return -1;
    }
    return descriptor;
}

bool FileSize(int descriptor, uint64_t* size) {
    struct _stat64 status {};
    if (_fstat64(descriptor, &status) != 0)
        return false;
    *size = static_cast<uint64_t>(status.st_size);
    return true;
}

long ReadFile(int descriptor, void* buffer, size_t bytes) {
    // _read takes an unsigned int; the callers read in pieces well below that.
    return _read(descriptor, buffer, static_cast<unsigned int>(bytes));
}

void CloseFile(int descriptor) {
    _close(descriptor);
}

std::string CommandLine() {
    return GetCommandLineA();
}

uint32_t ThreadId() {
    return static_cast<uint32_t>(GetCurrentThreadId());
}

uint32_t ProcessId() {
    return static_cast<uint32_t>(GetCurrentProcessId());
}

void ExitNow(int code) {
    _exit(code);
}

void* PagesAllocate(size_t bytes, size_t* length) {
    // Whole pages, zeroed, on a 64 KiB boundary; large pages need a right that users lack.
    void* block = VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (block == nullptr)
        return nullptr;
    *length = bytes;
    return block;
}

void PagesFree(void* block, size_t) {
    VirtualFree(block, 0, MEM_RELEASE);
}

void* ZeroedAllocate(size_t bytes, size_t alignment) {
    // The heap's blocks are 16-byte aligned on 64-bit Windows.
    if (alignment > alignof(std::max_align_t))
        return nullptr;
    return std::calloc(bytes, 1);
}

void ZeroedFree(void* block) {
    std::free(block);
}

void RaiseThreadPriority() {
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
}

Semaphore::Semaphore() : handle_(CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr)) {}

Semaphore::~Semaphore() {
    CloseHandle(static_cast<HANDLE>(handle_));
}

void Semaphore::Release() {
    ReleaseSemaphore(static_cast<HANDLE>(handle_), 1, nullptr);
}

bool Semaphore::Acquire(std::chrono::microseconds limit) {
    // Whole milliseconds, rounded up, so that a short limit still waits.
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(limit).count();
    const DWORD wait = milliseconds <= 0          ? 0
                       : milliseconds >= INFINITE ? INFINITE - 1
                                                  : static_cast<DWORD>(milliseconds);
    return WaitForSingleObject(static_cast<HANDLE>(handle_), wait) == WAIT_OBJECT_0;
}

bool DisplayNamed() {
    // The desktop is always there.
    return true;
}

namespace {

// The program's texts are UTF-8 (ASCII in practice); a text that is not is taken in the system's
// own code page, as MessageBoxA would.
std::wstring Wide(const char* text) {
    for (const UINT page : {UINT{CP_UTF8}, UINT{CP_ACP}}) {
        const DWORD flags = page == CP_UTF8 ? MB_ERR_INVALID_CHARS : 0;
        const int length = MultiByteToWideChar(page, flags, text, -1, nullptr, 0);
        if (length <= 0)
            continue;
        std::wstring wide(static_cast<size_t>(length), L'\0');
        MultiByteToWideChar(page, flags, text, -1, wide.data(), length);
        wide.resize(static_cast<size_t>(length - 1));
        return wide;
    }
    return std::wstring();
}

}  // namespace

bool SystemMessageBox(const char* title, const char* text) {
    return MessageBoxW(nullptr, Wide(text).c_str(), Wide(title).c_str(), MB_OK) != 0;
}

}  // namespace os
