// The least a frame of the demo can cost: its bytes moved with memset and memcpy (the clear, the
// full-screen picture, the 300x150 picture, 23 quads of 60x60 read and written, and the
// presentation copy). The frame benchmark and the web page measure their frames against it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

class FrameFloor {
  public:
    static constexpr int kWidth = 800;
    static constexpr int kHeight = 600;
    static constexpr int kQuads = 23;
    static constexpr size_t kScreenBytes = size_t{kWidth} * kHeight * 4;

    FrameFloor()
        : backBuffer_(kScreenBytes),
          background_(kScreenBytes, 0x40),
          presented_(kScreenBytes),
          swinging_(300 * 150 * 4, 0x80),
          texture_(64 * 64 * 4, 0x20) {}

    // One frame's bytes; returns the presented copy, for the caller to keep alive.
    const uint8_t* Run() {
        std::memcpy(presented_.data(), Draw(), kScreenBytes);
        return presented_.data();
    }

    // The frame's drawing without its presentation copy; returns the drawn 800x600 picture.
    const uint8_t* Draw() {
        std::memset(backBuffer_.data(), 0xFF, kScreenBytes);
        std::memcpy(backBuffer_.data(), background_.data(), kScreenBytes);
        for (int row = 0; row < 150; ++row) {
            std::memcpy(backBuffer_.data() + (size_t(225 + row) * kWidth + 250) * 4,
                        swinging_.data() + size_t(row) * 300 * 4, 300 * 4);
        }
        for (int quad = 0; quad < kQuads; ++quad) {
            const size_t left = size_t(quad * 31 % 740), top = size_t(quad * 23 % 540);
            for (int row = 0; row < 60; ++row) {
                std::memcpy(backBuffer_.data() + ((top + row) * kWidth + left) * 4,
                            texture_.data() + size_t(row) * 64 * 4, 60 * 4);
            }
        }
        return backBuffer_.data();
    }

  private:
    std::vector<uint8_t> backBuffer_, background_, presented_, swinging_, texture_;
};
