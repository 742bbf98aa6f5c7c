// Shared by the sound and music tests: files, level measurements, a bounded pull of the output
// stream and a clean slate between cases.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/module_fixture.h"
#include "platform/dsound/dsound.h"

// Writes bytes to a file in the test's temporary folder; returns its path.
std::string WriteTestFile(const std::string& name, const std::vector<uint8_t>& bytes);

// Root mean square of the interleaved samples from frame first to frame last (excluded).
double Rms(const std::vector<int16_t>& samples, int first, int last);

// Pulls frames from the headless audio device in device-sized blocks, each once the stream
// holds it (waiting at most a few seconds per block, so a stalled mixer fails the test rather
// than hanging it). Where the pulls themselves mix, nothing is waited for.
std::vector<int16_t> PullAudio(DirectSoundStream* stream, int frames, bool mixedByPulls = false);

// The headless host, the two heaps and the stand-in's modules; once per process.
void StartRuntimeForTests();
// Gives back what the sound device keeps for the life of the process and clears the sound and
// music state, so that the next case starts as a fresh process would.
void ResetSoundAndMusic();
