// BMP files built in memory for the display tests, and small file helpers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bmp {

// A BMP with a 40-byte information header, its colour table (entries 0x00RRGGBB) and rows.
// rows holds the used bytes of each row, bottom row first, without padding; each row is padded
// to the stored row length. Header fields can be damaged afterwards with Put32/Put16.
std::vector<uint8_t> Make(int32_t width, int32_t height, uint16_t bitCount,
                          const std::vector<uint32_t>& palette,
                          const std::vector<std::vector<uint8_t>>& rows);
// A 24-bit BMP whose every pixel is (blue, green, red).
std::vector<uint8_t> Solid24(int32_t width, int32_t height, uint8_t blue, uint8_t green,
                             uint8_t red);

void Put32(std::vector<uint8_t>& file, size_t offset, uint32_t value);
void Put16(std::vector<uint8_t>& file, size_t offset, uint16_t value);

constexpr size_t kOffBits = 10;
constexpr size_t kInfoSize = 14;
constexpr size_t kWidth = 18;
constexpr size_t kHeight = 22;
constexpr size_t kBitCount = 28;
constexpr size_t kCompression = 30;

// A fresh empty folder under the system's temporary folder, removed with its files when the
// object goes.
class TemporaryFolder {
  public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    std::string File(const std::string& name) const { return path + "/" + name; }

    std::string path;
};
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace bmp
