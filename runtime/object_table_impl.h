// Template bodies of ObjectTable; included by object_table.h only.
#pragma once

// Sets the chain and growth settings even when the allocation fails; the table then has no array,
// but Acquire(-1) still works. The array has one record more than initialCapacity, so index
// capacity is a valid address: 100 gives records 0 to 100.
template <typename Record>
bool ObjectTable<Record>::Init(int32_t initialCapacity, int32_t step, bool clearsAll) {
    growthStep = step;
    releaseClearsAll = clearsAll;
    chain.head = nullptr;
    records = static_cast<Record*>(
        HeapAlloc(ProgramHeap, HEAP_ZERO_MEMORY, sizeof(Record) * (initialCapacity + 1)));
    capacity = records ? initialCapacity : 0;
    return records != nullptr;
}

// Growing may move the array, so a numbered record's pointer from an earlier call must not be used
// after another Acquire. Dynamic records stay where they are.
template <typename Record>
Record* ObjectTable<Record>::Acquire(ObjectId number) {
    if (number == -1) {
        return static_cast<Record*>(ObjectChainAlloc(&chain, sizeof(Record)));
    }
    if (number < 0 || records == nullptr) {
        return nullptr;
    }
    // Grows past the requested number by growthStep: with capacity 100 and step 50, number 120
    // gives capacity 170 and 171 records. The sum is taken in 64 bits, so it is checked before it
    // is narrowed to int32_t.
    if (number >= capacity) {
        // Numbers are small in practice; a number the heap cannot hold finds no record.
        const int64_t grown = static_cast<int64_t>(number) + growthStep;
        if (grown > INT32_MAX - 1) {
            return nullptr;
        }
        void* moved = HeapReAlloc(ProgramHeap, HEAP_ZERO_MEMORY, records,
                                  sizeof(Record) * static_cast<size_t>(grown + 1));
        // A failed reallocation leaves the old block valid, so records and capacity stay as they
        // were.
        if (moved == nullptr) {
            return nullptr;
        }
        records = static_cast<Record*>(moved);
        capacity = static_cast<int32_t>(grown);
    }
    return &records[number];
}

// Numbers up to capacity are array indexes; other ids are taken for handles and searched for in
// the chain. A stale handle or -1 is therefore refused without being dereferenced.
template <typename Record>
Record* ObjectTable<Record>::Find(ObjectId id) {
    Record* record = nullptr;
    if (id >= 0 && id <= capacity) {
        if (records == nullptr) {
            return nullptr;
        }
        record = &records[id];
    } else if (ObjectChainHolds(&chain, reinterpret_cast<const void*>(id))) {
        record = reinterpret_cast<Record*>(id);
    } else {
        return nullptr;
    }
    // A dynamic record is zeroed when created, so it too is found only once its first word has
    // been filled.
    return ObjectRecordPresent(record) ? record : nullptr;
}

template <typename Record>
void ObjectTable<Record>::Release(ObjectId id) {
    if (id >= 0 && id <= capacity) {
        if (records == nullptr) {
            return;
        }
        if (releaseClearsAll) {
            std::memset(static_cast<void*>(&records[id]), 0, sizeof(Record));
        } else {
            // Clearing the first word is enough for Find to treat the record as absent; the other
            // fields keep their old values until someone overwrites them.
            std::memset(static_cast<void*>(&records[id]), 0, sizeof(uintptr_t));
        }
    } else if (ObjectChainHolds(&chain, reinterpret_cast<const void*>(id))) {
        ObjectChainFree(&chain, reinterpret_cast<void*>(id));
    }
}

template <typename Record>
template <typename Free>
void ObjectTable<Record>::FreeAll(Free freeOne) {
    for (ChainNode* node = chain.head; node != nullptr;) {
        // The next link is read first, because freeOne may release this node.
        ChainNode* next = node->next;
        freeOne(reinterpret_cast<ObjectId>(&node->record));
        node = next;
    }
    for (int32_t number = 0; number < capacity; ++number) {
        freeOne(static_cast<ObjectId>(number));
    }
}

template <typename Record>
void ObjectTable<Record>::Destroy() {
    if (records != nullptr) {
        HeapFree(ProgramHeap, 0, records);
    }
    records = nullptr;
    capacity = 0;
}
