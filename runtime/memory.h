// The runtime's two private heaps and the text accumulator.
#pragma once

#include <cstdint>

#include "platform/win32/win32.h"

// Object tables, element lists, the text accumulator, the keyboard format, memory sprites.
extern HANDLE ProgramHeap;
// The nodes of the dynamic object chains.
extern HANDLE ObjectHeap;

constexpr int kTextAccumulatorSize = 64000;

struct TextAccumulatorState {
    char* buffer;
    // Where the next text goes; always on a terminating zero after an append.
    char* end;
};
extern TextAccumulatorState TextAccumulator;

// Creates the ProgramHeap (4000 bytes, growable); returns it or null.
HANDLE ProgramHeapCreate();
void ProgramHeapDestroy();
HANDLE ObjectHeapCreate();
void ObjectHeapDestroy();
// 64000 zeroed bytes from the ProgramHeap; returns false when they cannot be had.
bool TextAccumulatorCreate();

// Writes the decimal text of value at place, moves the end pointer onto its terminating zero,
// and returns place.
char* TextAppendNumber(int32_t value, char* place);
// Appends text at the end pointer; a null text only writes a terminating zero there.
void TextAppend(const char* text);
