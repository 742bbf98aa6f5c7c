// Preloaded into the demo to stand for a slow machine, so that the work a stop test interrupts
// outlasts the request on any machine. E2E_SLOW names the work slowed:
//   open    every data file in the current folder takes a second to open (the default)
//   read    every read of a data file takes 50 ms
//   png     every row that libpng decodes takes 1 ms
//   jpeg    every call of libjpeg's progress monitor (a row, or a row of a scan) takes 1 ms
//   module  the music library takes a minute to make a player
// E2E_SLOW_MARK names a file created when the first slowed piece of work begins: the test waits
// for it, so it knows the work is under way when it asks the demo to end.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <jpeglib.h>
#include <libopenmpt/libopenmpt.h>
#include <png.h>

namespace {

enum class Slowed { kOpen, kRead, kPng, kJpeg, kModule };

Slowed Chosen() {
    static const Slowed chosen = [] {
        const char* name = std::getenv("E2E_SLOW");
        if (name == nullptr || std::strcmp(name, "open") == 0)
            return Slowed::kOpen;
        if (std::strcmp(name, "read") == 0)
            return Slowed::kRead;
        if (std::strcmp(name, "png") == 0)
            return Slowed::kPng;
        if (std::strcmp(name, "jpeg") == 0)
            return Slowed::kJpeg;
        if (std::strcmp(name, "module") == 0)
            return Slowed::kModule;
        std::fprintf(stderr, "slow_work: unknown E2E_SLOW=%s\n", name);
        std::abort();
    }();
    return chosen;
}

// Sleeps, after leaving the mark on the first call.
void Slow(long milliseconds) {
    static std::atomic<bool> marked{false};
    if (!marked.exchange(true)) {
        const char* mark = std::getenv("E2E_SLOW_MARK");
        if (mark != nullptr) {
            const int descriptor = creat(mark, 0644);
            if (descriptor >= 0)
                close(descriptor);
        }
    }
    timespec pause{milliseconds / 1000, (milliseconds % 1000) * 1000000};
    while (nanosleep(&pause, &pause) != 0) {
    }
}

bool IsDataFile(const char* name) {
    if (name == nullptr || std::strchr(name, '/') != nullptr)
        return false;
    const size_t length = std::strlen(name);
    return (length > 4 && std::strcmp(name + length - 4, ".cng") == 0) ||
           (length > 3 && std::strcmp(name + length - 3, ".xm") == 0);
}

// Descriptors of open data files, so that only their reads are slowed.
constexpr int kTrackedDescriptors = 4096;
std::atomic<bool> dataDescriptor[kTrackedDescriptors];

void Track(int descriptor, bool isData) {
    if (descriptor >= 0 && descriptor < kTrackedDescriptors)
        dataDescriptor[descriptor].store(isData);
}

bool IsDataDescriptor(int descriptor) {
    return descriptor >= 0 && descriptor < kTrackedDescriptors && dataDescriptor[descriptor].load();
}

template <typename Function>
Function Real(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using Open = int (*)(const char*, int, ...);

// The mode travels only with O_CREAT; the caller's variadic arguments cannot be passed on.
int OpenSlowly(Open real, const char* name, int flags, va_list arguments) {
    const mode_t mode =
        (flags & O_CREAT) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : mode_t{0};
    const bool isData = IsDataFile(name);
    if (isData && Chosen() == Slowed::kOpen)
        Slow(1000);
    const int descriptor = real(name, flags, mode);
    Track(descriptor, isData);
    return descriptor;
}

// The decoder's own monitor, called after the pause each call; one picture decodes at a time.
void (*decoderMonitor)(j_common_ptr) = nullptr;

void SlowMonitor(j_common_ptr common) {
    Slow(1);
    decoderMonitor(common);
}

void SlowTheMonitor(j_decompress_ptr decompressor) {
    if (Chosen() != Slowed::kJpeg || decompressor->progress == nullptr ||
        decompressor->progress->progress_monitor == &SlowMonitor)
        return;
    decoderMonitor = decompressor->progress->progress_monitor;
    decompressor->progress->progress_monitor = &SlowMonitor;
}

}  // namespace

extern "C" int open(const char* name, int flags, ...) {
    static const Open real = Real<Open>("open");
    va_list arguments;
    va_start(arguments, flags);
    const int result = OpenSlowly(real, name, flags, arguments);
    va_end(arguments);
    return result;
}

extern "C" int open64(const char* name, int flags, ...) {
    static const Open real = Real<Open>("open64");
    va_list arguments;
    va_start(arguments, flags);
    const int result = OpenSlowly(real, name, flags, arguments);
    va_end(arguments);
    return result;
}

extern "C" int close(int descriptor) {
    static const auto real = Real<int (*)(int)>("close");
    Track(descriptor, false);
    return real(descriptor);
}

extern "C" ssize_t read(int descriptor, void* buffer, size_t bytes) {
    static const auto real = Real<ssize_t (*)(int, void*, size_t)>("read");
    if (Chosen() == Slowed::kRead && IsDataDescriptor(descriptor))
        Slow(50);
    return real(descriptor, buffer, bytes);
}

extern "C" void png_read_rows(png_structrp reader, png_bytepp rows, png_bytepp displayRows,
                              png_uint_32 count) {
    static const auto real =
        Real<void (*)(png_structrp, png_bytepp, png_bytepp, png_uint_32)>("png_read_rows");
    if (Chosen() == Slowed::kPng)
        Slow(1);
    real(reader, rows, displayRows, count);
}

// A progressive picture's scans are all read inside the start; a baseline one's rows later.
extern "C" boolean jpeg_start_decompress(j_decompress_ptr decompressor) {
    static const auto real = Real<boolean (*)(j_decompress_ptr)>("jpeg_start_decompress");
    SlowTheMonitor(decompressor);
    return real(decompressor);
}

extern "C" JDIMENSION jpeg_read_scanlines(j_decompress_ptr decompressor, JSAMPARRAY rows,
                                          JDIMENSION count) {
    static const auto real =
        Real<JDIMENSION (*)(j_decompress_ptr, JSAMPARRAY, JDIMENSION)>("jpeg_read_scanlines");
    SlowTheMonitor(decompressor);
    return real(decompressor, rows, count);
}

// Made on the loader's own thread, which the demo leaves behind when it is asked to end.
extern "C" openmpt_module* openmpt_module_create_from_memory2(
    const void* data, size_t size, openmpt_log_func log, void* logUser, openmpt_error_func error,
    void* errorUser, int* errorCode, const char** errorMessage,
    const openmpt_module_initial_ctl* controls) {
    static const auto real =
        Real<openmpt_module* (*)(const void*, size_t, openmpt_log_func, void*, openmpt_error_func,
                                 void*, int*, const char**, const openmpt_module_initial_ctl*)>(
            "openmpt_module_create_from_memory2");
    if (Chosen() == Slowed::kModule)
        Slow(60000);
    return real(data, size, log, logUser, error, errorUser, errorCode, errorMessage, controls);
}
