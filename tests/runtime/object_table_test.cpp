/*
 * Tests ObjectTable, which keeps records either by number in a growing array or, when asked for id
 * -1, as separately allocated nodes whose address serves as the handle. The array comes from the
 * program heap and the nodes from the object heap, so the fixture creates both. A record counts as
 * present while its first word is non-zero: Acquire hands out storage, the owner fills it, Find
 * sees it from then on and Release clears it. The chain beneath the dynamic records is also tested
 * by itself.
 */
#include "runtime/object_table.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Shaped like the owners' records: a main handle first, then further words.
struct SpriteLike {
    // Decides whether the record is present, so it has to be the first member and non-zero once
    // filled.
    uintptr_t surface;
    int32_t width;
    int32_t height;
};
// Used with tables whose third Init argument is true, where a release clears the second word too.
struct MusicLike {
    uintptr_t module;
    uintptr_t playHandle;
};

class ObjectTableTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(ProgramHeapCreate(), nullptr);
        ASSERT_NE(ObjectHeapCreate(), nullptr);
    }
    void TearDown() override {
        ObjectHeapDestroy();
        ProgramHeapDestroy();
    }
};

// The owners' free operation: find the record, then release it.
template <typename Record>
auto RecordingFree(ObjectTable<Record>& table, std::vector<ObjectId>& freed) {
    // Holds references, so the table and the vector must outlive the lambda. Asking Find first
    // keeps empty records out of the log.
    return [&table, &freed](ObjectId id) {
        if (table.Find(id) != nullptr) {
            freed.push_back(id);
            table.Release(id);
        }
    };
}

TEST_F(ObjectTableTest, GrowsWhenNumberReachesCapacity) {
    struct Case {
        int32_t initial;
        int32_t step;
        ObjectId number;
        int32_t capacity;
    };
    // A number at or above the capacity grows the table to number + step, not to the next
    // multiple: 120 with step 50 gives 170. A number below it changes nothing.
    const Case cases[] = {
        {50, 10, 49, 50},    // sprites: below capacity
        {50, 10, 50, 60},    // sprites: the capacity itself grows the table
        {50, 50, 120, 170},  // quad sprites
        {10, 10, 0, 10},     // music modules
        {10, 10, 10, 20},
    };
    for (const Case& c : cases) {
        ObjectTable<SpriteLike> table = {};
        ASSERT_TRUE(table.Init(c.initial, c.step));
        SpriteLike* record = table.Acquire(c.number);
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record, &table.records[c.number]);
        EXPECT_EQ(table.capacity, c.capacity) << c.number;
        // Every record up to the capacity exists and is zero (the sanitizer build checks
        // the bound).
        for (int32_t number = 0; number <= table.capacity; ++number) {
            // Reading index `capacity` is intended, as the array holds one record more than the
            // capacity: 51 for 50.
            ASSERT_EQ(table.records[number].surface, 0u) << number;
            ASSERT_EQ(table.records[number].height, 0) << number;
        }
    }
}

TEST_F(ObjectTableTest, GrowthKeepsRecords) {
    ObjectTable<SpriteLike> table = {};
    ASSERT_TRUE(table.Init(50, 10));
    *table.Acquire(0) = {0x10, 1, 2};
    *table.Acquire(49) = {0x20, 3, 4};
    *table.Acquire(50) = {0x30, 5, 6};
    ASSERT_NE(table.Acquire(500), nullptr);
    // One growth jumps straight to 500 + 10, and the earlier records have to move along.
    EXPECT_EQ(table.capacity, 510);

    const ObjectId numbers[] = {0, 49, 50};
    const SpriteLike expected[] = {{0x10, 1, 2}, {0x20, 3, 4}, {0x30, 5, 6}};
    for (int i = 0; i < 3; ++i) {
        SpriteLike* found = table.Find(numbers[i]);
        ASSERT_NE(found, nullptr) << numbers[i];
        EXPECT_EQ(found->surface, expected[i].surface);
        EXPECT_EQ(found->width, expected[i].width);
        EXPECT_EQ(found->height, expected[i].height);
    }
    // Neither has content: 1 was never acquired, and 500 was acquired but not filled, so its first
    // word is still zero.
    EXPECT_EQ(table.Find(1), nullptr);
    EXPECT_EQ(table.Find(500), nullptr);
}

TEST_F(ObjectTableTest, InvalidNumbersFindAndAcquireNothing) {
    ObjectTable<SpriteLike> table = {};
    ASSERT_TRUE(table.Init(50, 10));
    table.Acquire(0)->surface = 1;
    // -1 is left out because it is a valid request for a dynamic record.
    for (ObjectId id : {ObjectId{-2}, ObjectId{-100}, ObjectId{INTPTR_MIN}}) {
        EXPECT_EQ(table.Acquire(id), nullptr) << id;
        EXPECT_EQ(table.Find(id), nullptr) << id;
        table.Release(id);
    }
    // Beyond the capacity, and an address that is no handle.
    SpriteLike unrelated = {1, 0, 0};
    EXPECT_EQ(table.Find(51), nullptr);
    // `unrelated` has a non-zero first word, so it would pass for a present record if the table
    // read the address without first looking it up in its chain.
    EXPECT_EQ(table.Find(reinterpret_cast<ObjectId>(&unrelated)), nullptr);
    table.Release(reinterpret_cast<ObjectId>(&unrelated));
    // The release must not have written through the unknown address.
    EXPECT_EQ(unrelated.surface, 1u);
    EXPECT_EQ(table.capacity, 50);
    EXPECT_NE(table.Find(0), nullptr);
}

TEST_F(ObjectTableTest, ExhaustedHeapsAcquireNothing) {
    // Room for the first array of 51 records but not for the grown one of 61.
    HANDLE programHeap = ProgramHeap;
    HANDLE objectHeap = ObjectHeap;
    // Space for 55 records lies between the 51 needed at first and the 61 needed after growing, so
    // Init succeeds and the growth fails.
    ProgramHeap = HeapCreate(0, 0, sizeof(SpriteLike) * 55);
    ObjectHeap = HeapCreate(0, 0, 1);
    ObjectTable<SpriteLike> table = {};
    ASSERT_TRUE(table.Init(50, 10));
    *table.Acquire(3) = {0x33, 1, 2};

    // A failed growth must keep the old array and capacity, so record 3 stays readable and numbers
    // below 50 still work.
    EXPECT_EQ(table.Acquire(50), nullptr);
    EXPECT_EQ(table.capacity, 50);
    EXPECT_EQ(table.Acquire(-1), nullptr);
    EXPECT_EQ(table.chain.head, nullptr);
    ASSERT_NE(table.Find(3), nullptr);
    EXPECT_EQ(table.Find(3)->height, 2);
    EXPECT_NE(table.Acquire(49), nullptr);

    // The small heaps are destroyed before the saved handles return, because TearDown destroys
    // whatever the two globals name.
    HeapDestroy(ObjectHeap);
    HeapDestroy(ProgramHeap);
    ObjectHeap = objectHeap;
    ProgramHeap = programHeap;
}

TEST_F(ObjectTableTest, ReleaseClearsFirstWordOrWholeRecord) {
    ObjectTable<SpriteLike> sprites = {};
    ASSERT_TRUE(sprites.Init(50, 10));
    *sprites.Acquire(3) = {0x1234, 640, 480};
    // By default only the first word is cleared. The record counts as absent, yet 640 and 480 stay
    // in place.
    sprites.Release(3);
    EXPECT_EQ(sprites.Find(3), nullptr);
    EXPECT_EQ(sprites.records[3].surface, 0u);
    EXPECT_EQ(sprites.records[3].width, 640);
    EXPECT_EQ(sprites.records[3].height, 480);
    EXPECT_EQ(sprites.capacity, 50);

    ObjectTable<MusicLike> music = {};
    // The third argument makes a release clear the whole record, so `playHandle` becomes zero as
    // well.
    ASSERT_TRUE(music.Init(10, 10, true));
    *music.Acquire(2) = {0x55, 0x66};
    ASSERT_NE(music.Find(2), nullptr);
    music.Release(2);
    EXPECT_EQ(music.Find(2), nullptr);
    EXPECT_EQ(music.records[2].module, 0u);
    EXPECT_EQ(music.records[2].playHandle, 0u);
}

TEST_F(ObjectTableTest, DynamicObjectsHaveTheirOwnHandles) {
    ObjectTable<SpriteLike> table = {};
    ASSERT_TRUE(table.Init(50, 10));
    SpriteLike* older = table.Acquire(-1);
    SpriteLike* newer = table.Acquire(-1);
    ASSERT_NE(older, nullptr);
    ASSERT_NE(newer, nullptr);
    EXPECT_NE(older, newer);
    // The handle of a dynamic record is its own address.
    const auto olderHandle = reinterpret_cast<ObjectId>(older);
    const auto newerHandle = reinterpret_cast<ObjectId>(newer);

    // A new dynamic record is zero, so absent until its owner fills it.
    EXPECT_EQ(table.Find(newerHandle), nullptr);
    EXPECT_EQ(newer->width, 0);
    *older = {0xA, 1, 1};
    *newer = {0xB, 2, 2};
    EXPECT_EQ(table.Find(olderHandle), older);
    EXPECT_EQ(table.Find(newerHandle), newer);

    // The node is unlinked and freed here, so `older` must not be read again; only its handle
    // value is used below.
    table.Release(olderHandle);
    EXPECT_EQ(table.Find(olderHandle), nullptr);
    EXPECT_EQ(table.Find(newerHandle), newer);
    EXPECT_EQ(newer->surface, 0xBu);
    // Releasing it a second time is no longer a handle of the table.
    table.Release(olderHandle);
    EXPECT_EQ(table.Find(newerHandle), newer);

    // A handle of one table is nothing to another.
    ObjectTable<SpriteLike> other = {};
    ASSERT_TRUE(other.Init(50, 10));
    // Both tables allocate from the same object heap, so only membership in the table's own chain
    // can tell their handles apart.
    EXPECT_EQ(other.Find(newerHandle), nullptr);
    other.Release(newerHandle);
    EXPECT_EQ(table.Find(newerHandle), newer);
}

TEST_F(ObjectTableTest, ChainUnlinksAnyNode) {
    // Remove the middle, then the newest, then the oldest of three nodes.
    DynamicObjectChain chain = {nullptr};
    void* records[3];
    // New nodes are linked at the head, so records[2] is the newest and records[0] the oldest.
    for (void*& record : records) {
        record = ObjectChainAlloc(&chain, sizeof(SpriteLike));
        ASSERT_NE(record, nullptr);
    }
    EXPECT_EQ(static_cast<void*>(chain.head->record), records[2]);

    ObjectChainFree(&chain, records[1]);
    EXPECT_FALSE(ObjectChainHolds(&chain, records[1]));
    EXPECT_TRUE(ObjectChainHolds(&chain, records[0]));
    EXPECT_TRUE(ObjectChainHolds(&chain, records[2]));
    // Removing the middle node must repair the link in both directions, so that the oldest points
    // back to the newest.
    EXPECT_EQ(chain.head->next->previous, chain.head);

    ObjectChainFree(&chain, records[2]);
    EXPECT_EQ(static_cast<void*>(chain.head->record), records[0]);
    // The survivor has become the head and must not point back to the freed node.
    EXPECT_EQ(chain.head->previous, nullptr);
    EXPECT_EQ(chain.head->next, nullptr);

    // A node added now links in front of the survivor.
    void* added = ObjectChainAlloc(&chain, sizeof(SpriteLike));
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(chain.head->next->previous, chain.head);
    ObjectChainFree(&chain, records[0]);
    EXPECT_EQ(static_cast<void*>(chain.head->record), added);
    EXPECT_EQ(chain.head->next, nullptr);
    ObjectChainFree(&chain, added);
    EXPECT_EQ(chain.head, nullptr);
}

TEST_F(ObjectTableTest, FreeAllGoesNewestFirstThenByNumber) {
    ObjectTable<MusicLike> table = {};
    ASSERT_TRUE(table.Init(10, 10, true));
    MusicLike* older = table.Acquire(-1);
    MusicLike* newer = table.Acquire(-1);
    *older = {1, 1};
    *newer = {2, 2};
    *table.Acquire(5) = {3, 3};
    *table.Acquire(0) = {4, 4};
    // Acquired but left empty: the free operation skips it.
    table.Acquire(-1);
    *table.Acquire(19) = {5, 5};

    std::vector<ObjectId> freed;
    // The callback releases records while FreeAll is still walking, so the walk must not depend on
    // a node after handing out its id.
    table.FreeAll(RecordingFree(table, freed));
    // Dynamic records come first, newest to oldest, then the numbers in ascending order, although
    // 5 was acquired before 0. The number 19 is included because acquiring it grew the capacity
    // from 10 to 29.
    const std::vector<ObjectId> expected = {reinterpret_cast<ObjectId>(newer),
                                            reinterpret_cast<ObjectId>(older), 0, 5, 19};
    EXPECT_EQ(freed, expected);
    for (ObjectId id : expected) {
        EXPECT_EQ(table.Find(id), nullptr);
    }
    table.Destroy();
    EXPECT_FALSE(table.Initialised());
    EXPECT_EQ(table.Find(0), nullptr);
}

TEST_F(ObjectTableTest, NeverInitialisedTableDoesNothing) {
    // Static storage is zeroed without an initialiser, so this is the state of a table whose Init
    // was never called. Every operation has to accept it, and Acquire must not create the array on
    // its own.
    static ObjectTable<SpriteLike> table;
    int calls = 0;
    table.FreeAll([&calls](ObjectId) { ++calls; });
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(table.Find(0), nullptr);
    EXPECT_EQ(table.Acquire(0), nullptr);
    table.Release(0);
    table.Destroy();
    EXPECT_EQ(table.capacity, 0);
}

}  // namespace
