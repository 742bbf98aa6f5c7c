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

extern "C" int open(const char* name, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    using Open = int (*)(const char*, int, ...);
    static const Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "open"));
    if (IsDataFile(name))
        Wait();
    return real(name, flags, mode);
}

extern "C" int open64(const char* name, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    using Open = int (*)(const char*, int, ...);
    static const Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "open64"));
    if (IsDataFile(name))
        Wait();
    return real(name, flags, mode);
}
