// Pictures up to the loaders' largest side are legitimate, but one of 16384 x 16384 takes
// seconds and gigabytes however few bytes claim it; the fuzz programs pass such inputs by (their
// cost was measured with targeted inputs instead) and spend their time on the parsers.
#pragma once

#include <cstdio>
#include <jpeglib.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr uint64_t kFuzzLargestArea = 4u * 1024 * 1024;

namespace claimed_area {

struct Errors {
    jpeg_error_mgr pub;
    std::jmp_buf recoveryPoint;
};

[[noreturn]] inline void Leave(j_common_ptr common) {
    std::longjmp(reinterpret_cast<Errors*>(common->err)->recoveryPoint, 1);
}

inline void Silent(j_common_ptr) {}

inline uint64_t Jpeg(const uint8_t* data, size_t size) {
    jpeg_decompress_struct decompressor;
    Errors errors;
    decompressor.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = Leave;
    errors.pub.output_message = Silent;
    uint64_t area = 0;
    if (setjmp(errors.recoveryPoint) == 0) {
        jpeg_create_decompress(&decompressor);
        jpeg_mem_src(&decompressor, data, static_cast<unsigned long>(size));
        jpeg_read_header(&decompressor, TRUE);
        area = uint64_t{decompressor.image_width} * decompressor.image_height;
    }
    jpeg_destroy_decompress(&decompressor);
    return area;
}

inline uint32_t BigEndian32(const uint8_t* place) {
    return uint32_t{place[0]} << 24 | uint32_t{place[1]} << 16 | uint32_t{place[2]} << 8 | place[3];
}

}  // namespace claimed_area

// The picture area that the header of a PNG or JPEG claims; 0 for anything else.
inline uint64_t ClaimedArea(const uint8_t* data, size_t size) {
    static const uint8_t kPngStart[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n',
                                        0,    0,   0,   13,  'I',  'H',  'D',  'R'};
    if (size >= 24 && std::memcmp(data, kPngStart, sizeof kPngStart) == 0) {
        return uint64_t{claimed_area::BigEndian32(data + 16)} *
               claimed_area::BigEndian32(data + 20);
    }
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8) {
        return claimed_area::Jpeg(data, size);
    }
    return 0;
}
