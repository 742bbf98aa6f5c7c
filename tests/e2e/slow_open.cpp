// Preloaded into the demo to stand for a slow disk: every data file in the current folder takes
// a second to open, so the loading lasts long enough to be interrupted.
#include <dlfcn.h>
#include <fcntl.h>

#include <cstdarg>
#include <cstring>
#include <ctime>

namespace {

bool IsDataFile(const char* name) {
    if (name == nullptr || std::strchr(name, '/') != nullptr)
        return false;
    const size_t length = std::strlen(name);
    return (length > 4 && std::strcmp(name + length - 4, ".cng") == 0) ||
           (length > 3 && std::strcmp(name + length - 3, ".xm") == 0);
}

void Wait() {
    timespec second{1, 0};
    nanosleep(&second, nullptr);
}

}  // namespace

using Open = int (*)(const char*, int, ...);

// The mode travels only with O_CREAT; the caller's variadic arguments cannot be passed on.
static int OpenAfterWait(Open real, const char* name, int flags, va_list arguments) {
    const mode_t mode =
        (flags & O_CREAT) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : mode_t{0};
    if (IsDataFile(name))
        Wait();
    return real(name, flags, mode);
}

extern "C" int open(const char* name, int flags, ...) {
    static const Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "open"));
    va_list arguments;
    va_start(arguments, flags);
    const int result = OpenAfterWait(real, name, flags, arguments);
    va_end(arguments);
    return result;
}

extern "C" int open64(const char* name, int flags, ...) {
    static const Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "open64"));
    va_list arguments;
    va_start(arguments, flags);
    const int result = OpenAfterWait(real, name, flags, arguments);
    va_end(arguments);
    return result;
}
