// Private heaps, the global allocator and file reading.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "platform/host/host.h"
#include "platform/os/os.h"
#include "platform/win32/testing.h"
#include "platform/win32/win32.h"

// ---- Private heaps -----------------------------------------------------------------------------

namespace {

// A heap knows every block it handed out, so that destroying it releases them all and a
// reallocation knows how much of the block is new.
struct Heap {
    std::mutex lock;
    SIZE_T maximum = 0;  // 0: grows without limit
    SIZE_T used = 0;
    std::unordered_map<void*, SIZE_T> blocks;

    bool Fits(SIZE_T more) const {
        return maximum == 0 || (more <= maximum && used <= maximum - more);
    }

    // Records a new block; false, with the block freed, when the record cannot be had.
    bool Keep(void* block, SIZE_T bytes) {
        try {
            blocks.emplace(block, bytes);
        } catch (const std::bad_alloc&) {
            std::free(block);
            return false;
        }
        used += bytes;
        return true;
    }
};

// Test hooks that stand for exhausted memory.
std::atomic<bool> heapHooked{false};
std::mutex heapHooksLock;
HeapCreateHook heapCreateHook;
HeapAllocHook heapAllocHook;

bool HeapCreateRefused(SIZE_T initialSize, SIZE_T maximumSize) {
    if (!heapHooked.load(std::memory_order_acquire))
        return false;
    std::lock_guard<std::mutex> hold(heapHooksLock);
    return heapCreateHook && !heapCreateHook(initialSize, maximumSize);
}

bool HeapAllocRefused(HANDLE heap, SIZE_T bytes) {
    if (!heapHooked.load(std::memory_order_acquire))
        return false;
    std::lock_guard<std::mutex> hold(heapHooksLock);
    return heapAllocHook && !heapAllocHook(heap, bytes);
}

}  // namespace

void PlatformSetHeapHooks(HeapCreateHook create, HeapAllocHook alloc) {
    std::lock_guard<std::mutex> hold(heapHooksLock);
    heapCreateHook = std::move(create);
    heapAllocHook = std::move(alloc);
    heapHooked.store(heapCreateHook || heapAllocHook, std::memory_order_release);
}

// Out of memory is a null result, as the callers expect; no exception leaves these calls.
HANDLE HeapCreate(DWORD, SIZE_T initialSize, SIZE_T maximumSize) {
    if (HeapCreateRefused(initialSize, maximumSize))
        return nullptr;
    Heap* heap = new (std::nothrow) Heap;
    if (heap == nullptr)
        return nullptr;
    heap->maximum = maximumSize;
    return heap;
}

BOOL HeapDestroy(HANDLE handle) {
    Heap* heap = static_cast<Heap*>(handle);
    if (heap == nullptr)
        return FALSE;
    for (auto& [block, size] : heap->blocks)
        std::free(block);
    delete heap;
    return TRUE;
}

void* HeapAlloc(HANDLE handle, DWORD flags, SIZE_T bytes) {
    Heap* heap = static_cast<Heap*>(handle);
    if (heap == nullptr)
        return nullptr;
    if (HeapAllocRefused(handle, bytes))
        return nullptr;
    std::lock_guard<std::mutex> hold(heap->lock);
    if (!heap->Fits(bytes))
        return nullptr;
    // A zero-byte request still gets a distinct block, as on Windows.
    void* block = (flags & HEAP_ZERO_MEMORY) != 0 ? std::calloc(bytes != 0 ? bytes : 1, 1)
                                                  : std::malloc(bytes != 0 ? bytes : 1);
    if (block == nullptr || !heap->Keep(block, bytes))
        return nullptr;
    return block;
}

void* HeapReAlloc(HANDLE handle, DWORD flags, void* block, SIZE_T bytes) {
    Heap* heap = static_cast<Heap*>(handle);
    if (heap == nullptr || block == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> hold(heap->lock);
    auto found = heap->blocks.find(block);
    if (found == heap->blocks.end())
        return nullptr;
    const SIZE_T oldSize = found->second;
    if (bytes > oldSize && !heap->Fits(bytes - oldSize))
        return nullptr;
    void* moved = std::realloc(block, bytes != 0 ? bytes : 1);
    if (moved == nullptr)
        return nullptr;
    if ((flags & HEAP_ZERO_MEMORY) != 0 && bytes > oldSize) {
        std::memset(static_cast<uint8_t*>(moved) + oldSize, 0, bytes - oldSize);
    }
    // The block's record is moved, not made anew, so nothing here can run out of memory.
    auto record = heap->blocks.extract(found);
    record.key() = moved;
    record.mapped() = bytes;
    heap->blocks.insert(std::move(record));
    heap->used = heap->used - oldSize + bytes;
    return moved;
}

BOOL HeapFree(HANDLE handle, DWORD, void* block) {
    Heap* heap = static_cast<Heap*>(handle);
    if (heap == nullptr)
        return FALSE;
    if (block == nullptr)
        return TRUE;
    std::lock_guard<std::mutex> hold(heap->lock);
    auto found = heap->blocks.find(block);
    if (found == heap->blocks.end())
        return FALSE;
    heap->used -= found->second;
    heap->blocks.erase(found);
    std::free(block);
    return TRUE;
}

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
    const SIZE_T size = bytes != 0 ? bytes : 1;
    return (flags & GMEM_ZEROINIT) != 0 ? std::calloc(size, 1) : std::malloc(size);
}

HGLOBAL GlobalFree(HGLOBAL block) {
    std::free(block);
    return nullptr;
}

// ---- Files -------------------------------------------------------------------------------------

namespace {

// About 50 ms of a slow disk.
constexpr DWORD kReadPiece = 4u << 20;

struct OpenFile {
    int descriptor;
};

// Handles are checked against this set, so that a stale or foreign handle fails instead of
// reaching a closed descriptor.
std::mutex filesLock;
std::unordered_set<OpenFile*> openFiles;

OpenFile* FindFile(HANDLE handle) {
    std::lock_guard<std::mutex> hold(filesLock);
    auto found = openFiles.find(static_cast<OpenFile*>(handle));
    return found != openFiles.end() ? *found : nullptr;
}

}  // namespace

namespace {

thread_local DWORD lastError = ERROR_SUCCESS;

DWORD ErrorOf(int number) {
    switch (number) {
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR:
            return ERROR_ACCESS_DENIED;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        case ENOMEM:
            return ERROR_NOT_ENOUGH_MEMORY;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case ELOOP:
            return ERROR_CANT_RESOLVE_FILENAME;
        case EIO:
            return ERROR_READ_FAULT;
        default:
            return ERROR_OPEN_FAILED;
    }
}

HANDLE OpenFailed(DWORD error) {
    lastError = error;
    return INVALID_HANDLE_VALUE;
}

}  // namespace

DWORD GetLastError() {
    return lastError;
}

void SetLastError(DWORD error) {
    lastError = error;
}

HANDLE CreateFileA(const char* name, DWORD access, DWORD, SECURITY_ATTRIBUTES*, DWORD creation,
                   DWORD, HANDLE) {
    // Only reading existing files is carried out; the runtime asks for nothing else.
    if (name == nullptr || name[0] == '\0' || access != GENERIC_READ || creation != OPEN_EXISTING) {
        return OpenFailed(ERROR_INVALID_PARAMETER);
    }
    // Once the user asked the program to end, the loads still to come are skipped.
    if (StopRequested())
        return OpenFailed(ERROR_OPERATION_ABORTED);
    // Only regular files are data files.
    const int descriptor = os::OpenRegularFile(name);
    if (descriptor < 0)
        return OpenFailed(ErrorOf(errno));
    OpenFile* file = new OpenFile{descriptor};
    std::lock_guard<std::mutex> hold(filesLock);
    openFiles.insert(file);
    lastError = ERROR_SUCCESS;
    return file;
}

DWORD GetFileSize(HANDLE handle, DWORD* sizeHigh) {
    OpenFile* file = FindFile(handle);
    if (file == nullptr) {
        lastError = ERROR_INVALID_HANDLE;
        return INVALID_FILE_SIZE;
    }
    uint64_t size = 0;
    if (!os::FileSize(file->descriptor, &size)) {
        lastError = ErrorOf(errno);
        return INVALID_FILE_SIZE;
    }
    // A size whose low word reads as INVALID_FILE_SIZE is told from a failure by the last error.
    lastError = ERROR_SUCCESS;
    if (sizeHigh != nullptr)
        *sizeHigh = static_cast<DWORD>(size >> 32);
    return static_cast<DWORD>(size);
}

BOOL ReadFile(HANDLE handle, void* buffer, DWORD bytesToRead, DWORD* bytesRead, OVERLAPPED*) {
    if (bytesRead != nullptr)
        *bytesRead = 0;
    OpenFile* file = FindFile(handle);
    if (file == nullptr) {
        lastError = ERROR_INVALID_HANDLE;
        return FALSE;
    }
    if (buffer == nullptr && bytesToRead != 0) {
        lastError = ERROR_INVALID_PARAMETER;
        return FALSE;
    }
    DWORD total = 0;
    while (total < bytesToRead) {
        // A long read is made in pieces, so that a request to end is seen between them.
        if (StopRequested()) {
            lastError = ERROR_OPERATION_ABORTED;
            if (bytesRead != nullptr)
                *bytesRead = total;
            return FALSE;
        }
        const DWORD piece = std::min<DWORD>(bytesToRead - total, kReadPiece);
        const long got =
            os::ReadFile(file->descriptor, static_cast<uint8_t*>(buffer) + total, piece);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            lastError = ErrorOf(errno);
            if (bytesRead != nullptr)
                *bytesRead = total;
            return FALSE;
        }
        if (got == 0)
            break;  // end of file: a short read still succeeds
        total += static_cast<DWORD>(got);
    }
    if (bytesRead != nullptr)
        *bytesRead = total;
    return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
    OpenFile* file = nullptr;
    {
        std::lock_guard<std::mutex> hold(filesLock);
        auto found = openFiles.find(static_cast<OpenFile*>(handle));
        if (found == openFiles.end()) {
            lastError = ERROR_INVALID_HANDLE;
            return FALSE;
        }
        file = *found;
        openFiles.erase(found);
    }
    os::CloseFile(file->descriptor);
    delete file;
    return TRUE;
}
