// Observers that the page's test build installs, for its frame-cost figure and its sound
// checks; the page that visitors load leaves them empty and carries none of that code.
#pragma once

#include <cstdint>

namespace page_probes {

// The frame's own time, without the wait for the next animation frame.
extern void (*frameTimed)(double milliseconds);
// A block of interleaved stereo samples just mixed for the browser.
extern void (*soundMixed)(const int16_t* samples, int frames);

}  // namespace page_probes
