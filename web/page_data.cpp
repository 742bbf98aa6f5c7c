// What the page asks the program before it hands a visitor's files over.
#include <emscripten.h>

#include <algorithm>

#include "display/sprite.h"
#include "platform/midas/midas.h"

// The largest file any loader reads. The page copies a visitor's file into the program's files
// only up to this size; a larger one gets its size alone, which the loader refuses as the
// desktop's does, without the browser reading gigabytes first.
extern "C" EMSCRIPTEN_KEEPALIVE double sprite_web_largest_data_file() {
    return static_cast<double>(
        std::max<uint64_t>(kSpriteLargestFile, uint64_t{kMidasLargestModuleBytes}));
}
