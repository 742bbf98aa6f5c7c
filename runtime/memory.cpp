/*
 * Holds the heap handles and builds text in place: both append functions leave TextAccumulator.end
 * on the terminating zero, where the next text begins.
 */
#include "runtime/memory.h"

HANDLE ProgramHeap = nullptr;
HANDLE ObjectHeap = nullptr;
TextAccumulatorState TextAccumulator = {nullptr, nullptr};

namespace {

// wvsprintfA takes its arguments as a list only.
int FormatText(char* output, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int written = wvsprintfA(output, format, arguments);
    va_end(arguments);
    return written;
}

}  // namespace

char* TextAppendNumber(int32_t value, char* place) {
    const int written = FormatText(place, "%ld", value);
    // For 250 written is 3, so end lands on the zero after the digits.
    TextAccumulator.end = place + written;
    return place;
}

void TextAppend(const char* text) {
    if (text == nullptr) {
        *TextAccumulator.end = '\0';
        return;
    }
    char* end = TextAccumulator.end;
    // The zero is copied before the test ends the loop.
    while ((*end = *text) != '\0') {
        ++end;
        ++text;
    }
    TextAccumulator.end = end;
}
