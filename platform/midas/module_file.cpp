// Module files: read whole, under the rules of every data file, and handed to libopenmpt.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <string>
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

// The error code stays local, so a caller learns of a file libopenmpt rejects only from a null
// result. A non-null module belongs to the caller, who releases it with openmpt_module_destroy.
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

namespace {

// Follows the layout a module's header describes; every read past the file's end marks it cut.
class ModuleLayout {
  public:
    explicit ModuleLayout(const std::vector<char>& file) : file_(file) {}
    uint32_t Little(uint64_t at, int bytes) {
        uint32_t value = 0;
        for (int i = bytes - 1; i >= 0; --i)
            value = (value << 8) | Byte(at + static_cast<uint64_t>(i));
        return value;
    }
    uint32_t Big16(uint64_t at) { return (Byte(at) << 8) | Byte(at + 1); }
    uint32_t Byte(uint64_t at) {
        if (at >= file_.size()) {
            cut_ = true;
            return 0;
        }
        return static_cast<unsigned char>(file_[at]);
    }
    bool Holds(uint64_t end) const { return !cut_ && end <= file_.size(); }
    bool Begins(const char* text) const {
        return file_.size() >= std::strlen(text) &&
               std::memcmp(file_.data(), text, std::strlen(text)) == 0;
    }

  private:
    const std::vector<char>& file_;
    bool cut_ = false;
};

// XM of version 1.04, the one every tracker writes: the header, the packed patterns, then each
// instrument's header, its samples' headers and their data. False when the claims are unusual.
bool XmCutShort(ModuleLayout& layout) {
    constexpr uint64_t kHeaderStart = 60;
    constexpr uint32_t kSampleHeaderBytes = 40;
    if (layout.Little(58, 2) != 0x0104)
        return false;
    uint64_t at = kHeaderStart + layout.Little(kHeaderStart, 4);
    const uint32_t patterns = layout.Little(70, 2);
    const uint32_t instruments = layout.Little(72, 2);
    for (uint32_t pattern = 0; pattern < patterns && layout.Holds(at); ++pattern) {
        const uint32_t headerBytes = layout.Little(at, 4);
        if (headerBytes < 9)
            return false;
        at += headerBytes + layout.Little(at + 7, 2);
    }
    for (uint32_t instrument = 0; instrument < instruments && layout.Holds(at); ++instrument) {
        const uint32_t headerBytes = layout.Little(at, 4);
        const uint32_t samples = layout.Little(at + 27, 2);
        if (samples == 0) {
            at += std::max<uint32_t>(headerBytes, 29);
            continue;
        }
        if (headerBytes < 33 || layout.Little(at + 29, 4) != kSampleHeaderBytes)
            return false;
        at += headerBytes;
        uint64_t data = 0;
        for (uint32_t sample = 0; sample < samples; ++sample) {
            const uint64_t header = at + uint64_t{sample} * kSampleHeaderBytes;
            const uint32_t length = layout.Little(header, 4);
            // ModPlug's 4-bit ADPCM: a 16-byte table, then two samples a byte.
            const bool adpcm = layout.Byte(header + 17) == 0xAD;
            data += adpcm ? 16 + (uint64_t{length} + 1) / 2 : length;
        }
        at += uint64_t{samples} * kSampleHeaderBytes + data;
    }
    return !layout.Holds(at);
}

// MOD with 31 samples, known by the mark at 1080 that also gives its channels: the header, the
// patterns that the song plays, then the samples' data.
bool ModCutShort(ModuleLayout& layout, const std::vector<char>& file) {
    constexpr uint64_t kMarkAt = 1080;
    if (file.size() < kMarkAt + 4)
        return false;
    const std::string mark(file.data() + kMarkAt, 4);
    int channels = 0;
    if (mark == "M.K." || mark == "M!K!" || mark == "FLT4" || mark == "4CHN") {
        channels = 4;
    } else if (mark[1] == 'C' && mark[2] == 'H' && mark[3] == 'N' && mark[0] >= '1' &&
               mark[0] <= '9') {
        channels = mark[0] - '0';
    } else if (mark[2] == 'C' && (mark[3] == 'H' || mark[3] == 'N') && mark[0] >= '1' &&
               mark[0] <= '9' && mark[1] >= '0' && mark[1] <= '9') {
        channels = (mark[0] - '0') * 10 + (mark[1] - '0');
    } else {
        return false;
    }
    const uint32_t songLength = layout.Byte(950);
    uint32_t patterns = 0;
    for (uint32_t order = 0; order < std::min<uint32_t>(songLength, 128); ++order)
        patterns = std::max(patterns, layout.Byte(952 + order) + 1);
    uint64_t at = kMarkAt + 4 + uint64_t{patterns} * 64 * 4 * static_cast<uint64_t>(channels);
    for (int sample = 0; sample < 31; ++sample)
        at += uint64_t{layout.Big16(20 + 30 * static_cast<uint64_t>(sample) + 22)} * 2;
    return !layout.Holds(at);
}

}  // namespace

bool ModuleCutShort(const std::vector<char>& file) {
    ModuleLayout layout(file);
    if (layout.Begins("Extended Module: "))
        return XmCutShort(layout);
    return ModCutShort(layout, file);
}

// On false, GetLastError gives the reason, and the vector may already have been resized.
bool ReadModuleFile(const char* fileName, std::vector<char>* file) {
    HANDLE handle = CreateFileA(fileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    DWORD sizeHigh = 0;
    const DWORD size = GetFileSize(handle, &sizeHigh);
    DWORD error = ERROR_SUCCESS;
    // INVALID_FILE_SIZE is also a legal low half of a 64-bit size, so only the last error tells
    // failure from such a length.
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
    // The failure code is kept in a local because CloseHandle may overwrite the thread's last
    // error; it is set again afterwards.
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
