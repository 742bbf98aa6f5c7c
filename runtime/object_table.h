// Numbered records with a chain for objects created with the number -1, shared by sprites,
// quad sprites and music modules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "runtime/memory.h"

// An object number (0 and up), -1 for a new dynamic object, or a dynamic object's handle (the
// address of its record). Pointer-sized, so that a handle fits.
using ObjectId = intptr_t;

struct ChainNode {
    ChainNode* next;
    ChainNode* previous;
    // The record follows, aligned for any record type.
    alignas(std::max_align_t) unsigned char record[1];
};

struct DynamicObjectChain {
    ChainNode* head;
};

// A zeroed record linked at the front of the chain, from the ObjectHeap; null when the heap
// cannot supply the node.
void* ObjectChainAlloc(DynamicObjectChain* chain, size_t recordSize);
// Unlinks the node holding record and frees it.
void ObjectChainFree(DynamicObjectChain* chain, void* record);
// True when record is the record of a node of this chain.
bool ObjectChainHolds(const DynamicObjectChain* chain, const void* record);
inline ChainNode* ObjectChainNodeOf(void* record) {
    return reinterpret_cast<ChainNode*>(static_cast<unsigned char*>(record) -
                                        offsetof(ChainNode, record));
}

// A record is present when its first word (pointer-sized here) is non-zero.
template <typename Record>
bool ObjectRecordPresent(const Record* record) {
    static_assert(std::is_standard_layout_v<Record> && sizeof(Record) >= sizeof(uintptr_t));
    uintptr_t first;
    std::memcpy(&first, record, sizeof first);
    return first != 0;
}

template <typename Record>
struct ObjectTable {
    // The highest number the array holds; 0 until Init.
    int32_t capacity;
    Record* records;
    DynamicObjectChain chain;
    int32_t growthStep;
    // Words cleared by Release of a numbered record: 1 (the first) or all of them.
    bool releaseClearsAll;

    // Zeroed array of initialCapacity + 1 records from the ProgramHeap; false if it cannot be had.
    bool Init(int32_t initialCapacity, int32_t step, bool clearsAll = false);
    bool Initialised() const { return records != nullptr; }
    // The record to fill: a new dynamic record for -1, else the numbered one (growing the
    // array when number >= capacity). Null for numbers below -1 or when memory runs out.
    Record* Acquire(ObjectId number);
    // The present record for a number or a live handle of this table, else null.
    Record* Find(ObjectId id);
    void Release(ObjectId id);
    // Calls freeOne(id) for every chain record (newest first) and then for 0 .. capacity - 1.
    template <typename Free>
    void FreeAll(Free freeOne);
    // Returns the array to the ProgramHeap.
    void Destroy();
};

#include "runtime/object_table_impl.h"
