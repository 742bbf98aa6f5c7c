// A small module made in memory, for the music tests and the mixing benchmark.
#pragma once

#include <cstdint>
#include <vector>

// A 4-channel module: a looped square wave playing a few notes on one channel, speed 2, with a
// pattern break after 8 rows, so the song lasts kSongFrames at 44100 Hz.
std::vector<uint8_t> MakeSquareWaveModule();
constexpr int kSongFrames = 8 * 2 * 882;
