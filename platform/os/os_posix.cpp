// The operating system's side of the stand-in on Linux (and on the browser's WebAssembly).
#include <fcntl.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>

#include "platform/os/os.h"

namespace os {

namespace {

void (*stopHandler)() = nullptr;

void OnStopSignal(int) {
    stopHandler();
}

constexpr size_t kHugePage = size_t{1} << 21;

}  // namespace

void CatchStopSignals(void (*handler)()) {
    stopHandler = handler;
    struct sigaction action {};
    action.sa_handler = &OnStopSignal;
    sigemptyset(&action.sa_mask);
    // Calls under way go on; the request is looked at where it matters.
    action.sa_flags = SA_RESTART;
    // The terminal gone (SIGHUP) or its quit key (SIGQUIT) is a request to end like any other.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaction(signal, &action, nullptr);
}

void StandardStreamsOpen() {
    for (int descriptor = 0; descriptor <= 2; descriptor++) {
        if (fcntl(descriptor, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // open takes the lowest free number, which is this one.
        const int opened = open("/dev/null", descriptor == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != descriptor)
            close(opened);
    }
    // A failed write to a pipe then reports EPIPE, which the writers ignore.
    signal(SIGPIPE, SIG_IGN);
}

namespace {

int heldStandardError = -1;
FILE* heldLines = nullptr;

}  // namespace

void HoldStandardError() {
    if (heldLines != nullptr)
        return;
    std::fflush(stderr);
    heldLines = std::tmpfile();
    heldStandardError = heldLines != nullptr ? dup(STDERR_FILENO) : -1;
    if (heldStandardError < 0 || dup2(fileno(heldLines), STDERR_FILENO) < 0) {
        if (heldStandardError >= 0)
            close(heldStandardError);
        if (heldLines != nullptr)
            std::fclose(heldLines);
        heldStandardError = -1;
        heldLines = nullptr;
    }
}

void ReleaseStandardError(bool show) {
    if (heldLines == nullptr)
        return;
    std::fflush(stderr);
    dup2(heldStandardError, STDERR_FILENO);
    close(heldStandardError);
    if (show) {
        std::rewind(heldLines);
        char buffer[4096];
        size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, heldLines)) > 0)
            std::fwrite(buffer, 1, got, stderr);
        std::fflush(stderr);
    }
    std::fclose(heldLines);
    heldStandardError = -1;
    heldLines = nullptr;
}

int OpenRegularFile(const char* name) {
    // Looking first keeps devices from being opened at all; O_NONBLOCK keeps a FIFO swapped in
    // meanwhile from blocking the open until a writer comes.
    struct stat status {};
    if (stat(name, &status) != 0)
        return -1;
    if (!S_ISREG(status.st_mode)) {
        errno = EACCES;
        return -1;
    }
    const int descriptor = open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (descriptor < 0)
        return -1;
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(descriptor);
        errno = EACCES;
        return -1;
    }
    const int flags = fcntl(descriptor, F_GETFL);
    if (flags < 0 || fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        close(descriptor);
        errno = error;
        return -1;
    }
    return descriptor;
}

bool FileSize(int descriptor, uint64_t* size) {
    struct stat status {};
    if (fstat(descriptor, &status) != 0)
        return false;
    *size = static_cast<uint64_t>(status.st_size);
    return true;
}

long ReadFile(int descriptor, void* buffer, size_t bytes) {
    return static_cast<long>(read(descriptor, buffer, bytes));
}

void CloseFile(int descriptor) {
    close(descriptor);
}

std::string CommandLine() {
    std::ifstream input("/proc/self/cmdline", std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    std::string line;
    size_t begin = 0;
    while (begin < raw.size()) {
        size_t end = raw.find('\0', begin);
        if (end == std::string::npos)
            end = raw.size();
        const std::string argument = raw.substr(begin, end - begin);
        if (!line.empty())
            line += ' ';
        if (argument.empty() || argument.find_first_of(" \t") != std::string::npos)
            line += '"' + argument + '"';
        else
            line += argument;
        begin = end + 1;
    }
    return line;
}

uint32_t ThreadId() {
    return static_cast<uint32_t>(gettid());
}

uint32_t ProcessId() {
    return static_cast<uint32_t>(getpid());
}

void ExitNow(int code) {
    _exit(code);
}

void* PagesAllocate([[maybe_unused]] size_t bytes, [[maybe_unused]] size_t* length) {
#if defined(MADV_HUGEPAGE)
    const size_t rounded = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    // One huge page more than needed, then the ends trimmed so the block starts on a huge page.
    void* mapping = mmap(nullptr, rounded + kHugePage, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<uintptr_t>(mapping);
    const uintptr_t block = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (block > start)
        munmap(mapping, block - start);
    const uintptr_t end = start + rounded + kHugePage;
    if (end > block + rounded)
        munmap(reinterpret_cast<void*>(block + rounded), end - (block + rounded));
    madvise(reinterpret_cast<void*>(block), rounded, MADV_HUGEPAGE);
    *length = rounded;
    return reinterpret_cast<void*>(block);
#else
    return nullptr;
#endif
}

void PagesFree(void* block, size_t length) {
    munmap(block, length);
}

void* ZeroedAllocate(size_t bytes, size_t alignment) {
    // calloc leaves large blocks to fresh pages instead of clearing them.
    if (alignment <= alignof(std::max_align_t))
        return std::calloc(bytes, 1);
    // WebAssembly's allocator promises only 8 bytes.
    const size_t rounded = (bytes + alignment - 1) & ~(alignment - 1);
    void* block = std::aligned_alloc(alignment, rounded);
    if (block != nullptr)
        std::memset(block, 0, rounded);
    return block;
}

void ZeroedFree(void* block) {
    std::free(block);
}

// Asks for the prompt scheduling sound needs: a real-time class where the system grants it,
// else a raised priority; without either right the thread runs as it is.
void RaiseThreadPriority() {
#if defined(SYS_gettid)
    sched_param parameters{};
    parameters.sched_priority = sched_get_priority_min(SCHED_RR);
    if (pthread_setschedparam(pthread_self(), SCHED_RR, &parameters) == 0)
        return;
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), -10);
#endif
}

#if defined(__EMSCRIPTEN__)

// A page has one thread, so nothing can release while it waits: a count is taken or there is
// none, at once.
Semaphore::Semaphore() : handle_(new long(0)) {}

Semaphore::~Semaphore() {
    delete static_cast<long*>(handle_);
}

void Semaphore::Release() {
    ++*static_cast<long*>(handle_);
}

bool Semaphore::Acquire(std::chrono::microseconds) {
    long& count = *static_cast<long*>(handle_);
    if (count == 0)
        return false;
    --count;
    return true;
}

#else

Semaphore::Semaphore() : handle_(new sem_t) {
    sem_init(static_cast<sem_t*>(handle_), 0, 0);
}

Semaphore::~Semaphore() {
    sem_destroy(static_cast<sem_t*>(handle_));
    delete static_cast<sem_t*>(handle_);
}

void Semaphore::Release() {
    sem_post(static_cast<sem_t*>(handle_));
}

bool Semaphore::Acquire(std::chrono::microseconds limit) {
    // The monotonic clock, so that a change of the wall clock does not stretch the wait.
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const auto micros = limit.count() > 0 ? limit.count() : 0;
    deadline.tv_sec += static_cast<time_t>(micros / 1000000);
    deadline.tv_nsec += static_cast<long>(micros % 1000000) * 1000;
    if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000;
    }
    auto* semaphore = static_cast<sem_t*>(handle_);
    for (;;) {
        if (sem_clockwait(semaphore, CLOCK_MONOTONIC, &deadline) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

#endif

bool DisplayNamed() {
    return std::getenv("DISPLAY") != nullptr || std::getenv("WAYLAND_DISPLAY") != nullptr;
}

bool SystemMessageBox(const char*, const char*) {
    return false;
}

}  // namespace os
