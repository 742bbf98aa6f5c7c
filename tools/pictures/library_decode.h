// libjpeg's own decode of a JPEG, the reference that the stand-in's decoder is compared with in
// the imaging tests and timed against in the load benchmark.
#pragma once

#include <cstdint>
#include <vector>

// ISLOW, BGR; row y at rows->data() + y * rowStep(width). rows grows to hold the picture and one
// row more and is never shrunk, so that a benchmark's loop allocates once.
void LibraryDecodeJpeg(const std::vector<uint8_t>& file, int32_t (*rowStep)(uint32_t width),
                       std::vector<uint8_t>* rows, uint32_t* width, uint32_t* height);
