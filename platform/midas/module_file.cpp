// Module files: read whole, under the rules of every data file, and handed to libopenmpt.
#include <new>

#include "platform/midas/library.h"

namespace midas {

// The error code stays local, so a caller learns of a file libopenmpt rejects only from a null
// result. A non-null module belongs to the caller, who releases it with openmpt_module_destroy.
openmpt_module* CreatePlayer(const std::vector<char>& file) {
    int error = OPENMPT_ERROR_OK;
    return openmpt_module_create_from_memory2(file.data(), file.size(), &openmpt_log_func_silent,
                                              nullptr, &openmpt_error_func_ignore, nullptr, &error,
                                              nullptr, nullptr);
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
