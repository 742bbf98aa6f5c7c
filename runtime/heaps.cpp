// The heaps and the text buffer made at start-up and gone at teardown; apart from the text
// operations (memory.cpp), so that the demo's tests can link a recording stand-in for these.
#include "runtime/memory.h"

HANDLE ProgramHeapCreate() {
    ProgramHeap = HeapCreate(0, 4000, 0);
    return ProgramHeap;
}

void ProgramHeapDestroy() {
    if (ProgramHeap != nullptr) {
        HeapDestroy(ProgramHeap);
    }
    ProgramHeap = nullptr;
}

HANDLE ObjectHeapCreate() {
    ObjectHeap = HeapCreate(0, 1024, 0);
    return ObjectHeap;
}

void ObjectHeapDestroy() {
    if (ObjectHeap != nullptr) {
        HeapDestroy(ObjectHeap);
    }
    ObjectHeap = nullptr;
}

bool TextAccumulatorCreate() {
    TextAccumulator.buffer =
        static_cast<char*>(HeapAlloc(ProgramHeap, HEAP_ZERO_MEMORY, kTextAccumulatorSize));
    TextAccumulator.end = TextAccumulator.buffer;
    return TextAccumulator.buffer != nullptr;
}
