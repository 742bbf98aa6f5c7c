// The libraries under the loaders are not instrumented, so the sanitizers cannot see them read
// past the input. A copy that ends right at an inaccessible page makes any such read fault.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

class GuardedInput {
  public:
    GuardedInput(const uint8_t* data, size_t size) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t body = (size + page - 1) / page * page;
        length_ = body + page;
        void* mapped =
            mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) {
            __builtin_trap();
        }
        base_ = static_cast<uint8_t*>(mapped);
        mprotect(base_ + body, page, PROT_NONE);
        data_ = base_ + body - size;
        if (size > 0) {
            std::memcpy(data_, data, size);
        }
    }
    ~GuardedInput() { munmap(base_, length_); }
    GuardedInput(const GuardedInput&) = delete;
    GuardedInput& operator=(const GuardedInput&) = delete;

    const uint8_t* data() const { return data_; }

  private:
    uint8_t* base_ = nullptr;
    size_t length_ = 0;
    uint8_t* data_ = nullptr;
};
