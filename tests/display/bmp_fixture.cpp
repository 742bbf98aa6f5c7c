/*
 * Builds uncompressed BMP files in memory and puts them on disk for the display tests. Make lays
 * out headers, palette and rows in that order, storing numbers low byte first through Put16 and
 * Put32; Solid24 hands it one row repeated.
 */
#include "display/bmp_fixture.h"
#include "support/test_os.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace bmp {

// The caller must leave four bytes from offset on, as nothing is checked. 0x12345678 is stored as
// 78 56 34 12.
void Put32(std::vector<uint8_t>& file, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        file[offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

void Put16(std::vector<uint8_t>& file, size_t offset, uint16_t value) {
    file[offset] = static_cast<uint8_t>(value);
    file[offset + 1] = static_cast<uint8_t>(value >> 8);
}

std::vector<uint8_t> Make(int32_t width, int32_t height, uint16_t bitCount,
                          const std::vector<uint32_t>& palette,
                          const std::vector<std::vector<uint8_t>>& rows) {
    // Rounds the bits up to whole bytes, then to a multiple of four as BMP rows require: 3 pixels
    // of 24 bits use 9 bytes and are stored in 12.
    const size_t used = (static_cast<size_t>(width) * bitCount + 7) / 8;
    const size_t rowLength = (used + 3) / 4 * 4;
    const size_t offBits = 14 + 40 + 4 * palette.size();
    std::vector<uint8_t> file(offBits + rowLength * rows.size(), 0);
    file[0] = 'B';
    file[1] = 'M';
    Put32(file, 2, static_cast<uint32_t>(file.size()));
    Put32(file, kOffBits, static_cast<uint32_t>(offBits));
    Put32(file, kInfoSize, 40);
    Put32(file, kWidth, static_cast<uint32_t>(width));
    // The file's size follows from rows, not from height, so the two can be made to disagree.
    Put32(file, kHeight, static_cast<uint32_t>(height));
    Put16(file, 26, 1);
    Put16(file, kBitCount, bitCount);
    Put32(file, kCompression, 0);
    for (size_t i = 0; i < palette.size(); ++i) {
        Put32(file, 54 + 4 * i, palette[i]);
    }
    for (size_t r = 0; r < rows.size(); ++r) {
        // A shorter row keeps its zero padding; a longer one would run into the next row or past
        // the end of the file.
        if (rows[r].size() > rowLength) {
            throw std::invalid_argument("row longer than the stored row");
        }
        std::copy(rows[r].begin(), rows[r].end(), file.begin() + offBits + r * rowLength);
    }
    return file;
}

std::vector<uint8_t> Solid24(int32_t width, int32_t height, uint8_t blue, uint8_t green,
                             uint8_t red) {
    std::vector<uint8_t> row;
    for (int32_t x = 0; x < width; ++x) {
        // BMP stores the colours of a 24-bit pixel in the order blue, green, red.
        row.push_back(blue);
        row.push_back(green);
        row.push_back(red);
    }
    return Make(width, height, 24, {}, std::vector<std::vector<uint8_t>>(height, row));
}

TemporaryFolder::TemporaryFolder() {
    path = test_os::MakeTemporaryFolder("display_test_");
}

TemporaryFolder::~TemporaryFolder() {
    // With an error code remove_all reports a failed deletion there; a filesystem exception
    // leaving a destructor would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        throw std::runtime_error("cannot write " + path);
    }
    if (!bytes.empty()) {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
    }
    std::fclose(file);
}

}  // namespace bmp
