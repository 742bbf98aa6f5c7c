// Module files: read whole, under the rules of every data file, and handed to libopenmpt.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/midas/library.h"
#include "platform/midas/testing.h"

namespace {

// Set before the load whose thread calls it starts, so the thread's start orders the two.
std::function<void()> playerMakingHook;

}  // namespace

void MidasSetPlayerMakingHook(std::function<void()> hook) {
    playerMakingHook = std::move(hook);
}

namespace midas {

openmpt_module* CreatePlayer(const std::vector<char>& file) {
    int error = OPENMPT_ERROR_OK;
    return openmpt_module_create_from_memory2(file.data(), file.size(), &openmpt_log_func_silent,
                                              nullptr, &openmpt_error_func_ignore, nullptr, &error,
                                              nullptr, nullptr);
}

// libopenmpt cannot be interrupted, and the largest module files keep it busy for a second or
// more: the player is made on a thread of its own while this one watches for a request to end.
// A load given up finishes by itself (or ends with the process) and frees what it made; the
// file's bytes go with it. A page has no threads and loads in place.
openmpt_module* CreatePlayerUnlessStopped(std::vector<char>* file) {
#if defined(__EMSCRIPTEN__)
    return CreatePlayer(*file);
#else
    struct Load {
        std::mutex lock;
        std::condition_variable finished;
        std::vector<char> file;
        openmpt_module* player = nullptr;
        bool done = false;
        bool abandoned = false;
    };
    auto load = std::make_shared<Load>();
    load->file = std::move(*file);
    try {
        std::thread([load, hook = playerMakingHook] {
            if (hook)
                hook();
            openmpt_module* player = CreatePlayer(load->file);
            std::lock_guard<std::mutex> hold(load->lock);
            if (load->abandoned && player != nullptr) {
                openmpt_module_destroy(player);
                player = nullptr;
            }
            load->player = player;
            load->done = true;
            load->finished.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        *file = std::move(load->file);
        return CreatePlayer(*file);
    }
    std::unique_lock<std::mutex> hold(load->lock);
    while (!load->finished.wait_for(hold, std::chrono::milliseconds(20),
                                    [&load] { return load->done; })) {
        if (StopRequested()) {
            load->abandoned = true;
            SetLastError(ERROR_OPERATION_ABORTED);
            return nullptr;
        }
    }
    *file = std::move(load->file);
    return load->player;
#endif
}

bool ReadModuleFile(const char* fileName, std::vector<char>* file) {
    HANDLE handle = CreateFileA(fileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    DWORD sizeHigh = 0;
    const DWORD size = GetFileSize(handle, &sizeHigh);
    DWORD error = ERROR_SUCCESS;
    if (size == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) {
        error = GetLastError();
    } else if (sizeHigh != 0 || size > kMidasLargestModuleBytes) {
        error = ERROR_FILE_TOO_LARGE;
    } else {
        try {
            file->resize(size);
        } catch (const std::bad_alloc&) {
            error = ERROR_NOT_ENOUGH_MEMORY;
        }
    }
    DWORD read = 0;
    if (error == ERROR_SUCCESS && !ReadFile(handle, file->data(), size, &read, nullptr))
        error = GetLastError();
    CloseHandle(handle);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return false;
    }
    // A file that shrank meanwhile is what is left of it.
    file->resize(read);
    return true;
}

}  // namespace midas
