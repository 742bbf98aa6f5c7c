// What differs between the operating systems under the stand-in, behind one interface: os_posix.cpp
// (Linux, and the browser's WebAssembly) or os_windows.cpp, chosen by the build. Only
// os_windows.cpp includes the system's windows.h, whose names collide with the stand-in's own
// platform/win32/win32.h; this header includes neither.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace os {

// The requests to end from outside (SIGINT and SIGTERM everywhere; SIGHUP and SIGQUIT where they
// exist) call handler, inside the signal handler, for as long as the process lives: Windows's C
// runtime resets a handler before calling it, so there it is set again each time.
void CatchStopSignals(void (*handler)());

// Standard streams that the process was started without are given the null device, so that
// nothing opened later takes their numbers; a write to a closed pipe fails instead of ending the
// process.
void StandardStreamsOpen();

// What libraries write on standard error from here on is held, not shown, until
// ReleaseStandardError, which shows it only when asked: a driver's complaints about a device
// that the program then reports in its own words stay out of the way. Holds nothing where the
// system has no place for it (Windows). Calls do not nest.
void HoldStandardError();
void ReleaseStandardError(bool show);

// A data file, opened for reading in binary mode only when it is a regular file: a FIFO, a device
// or a folder is refused before anything blocks on it. The descriptor, or -1 with errno set
// (EACCES for what is no regular file).
int OpenRegularFile(const char* name);
// The open file's size in bytes, all 64 bits of it; false with errno set.
bool FileSize(int descriptor, uint64_t* size);
// read() and close() of the descriptors above.
long ReadFile(int descriptor, void* buffer, size_t bytes);
void CloseFile(int descriptor);

// The command line: the system's own where it keeps one, else the arguments joined by blanks
// with the empty ones and those holding a blank quoted.
std::string CommandLine();
uint32_t ThreadId();
uint32_t ProcessId();
// Ends the process at once: no exit handlers, no other thread waited for.
[[noreturn]] void ExitNow(int code);

// Zeroed memory in pages, starting on a huge page where the system has them: its length in
// *length, for PagesFree. Null where the system gives none this way (the caller allocates).
void* PagesAllocate(size_t bytes, size_t* length);
void PagesFree(void* block, size_t length);
// Zeroed heap memory aligned to alignment bytes (at most 16 on Windows), for ZeroedFree.
void* ZeroedAllocate(size_t bytes, size_t alignment);
void ZeroedFree(void* block);

// The calling thread raised above the others, as far as the system lets it (the mixer's).
void RaiseThreadPriority();

// A count that one thread raises and another waits on. Raising never blocks, so a device's
// callback may do it; waiting has a limit.
class Semaphore {
  public:
    Semaphore();
    ~Semaphore();
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;
    void Release();
    // Takes one count, waiting at most limit for it; false when none came.
    bool Acquire(std::chrono::microseconds limit);

  private:
    void* handle_;
};

// Whether a display may be there to connect to: on Linux one is named by the environment.
bool DisplayNamed();

// The system's own message box, where the program shows one itself (Windows): one OK button,
// waited for; true once it was answered. False where the system has none for the program, or it
// could not be shown.
bool SystemMessageBox(const char* title, const char* text);

}  // namespace os
