/*
 * Checks the creation and destruction of the two runtime heaps and the text accumulator, a buffer
 * in which strings are built one behind another. `TextAccumulator.end` marks the terminating zero
 * of the string being built, and an append writes there and moves it on. Stepping `end` past the
 * zero keeps the string, while setting it back to an earlier mark discards what follows. The
 * accumulator needs the program heap, so that heap has to be created first.
 */
#include "runtime/memory.h"

#include "platform/win32/testing.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

class TextTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(ProgramHeapCreate(), nullptr);
        ASSERT_TRUE(TextAccumulatorCreate());
    }
    void TearDown() override { ProgramHeapDestroy(); }
};

TEST_F(TextTest, AccumulatorStartsZeroedWithEndAtStart) {
    EXPECT_EQ(TextAccumulator.end, TextAccumulator.buffer);
    for (int i = 0; i < kTextAccumulatorSize; ++i) {
        // ASSERT stops at the first wrong byte instead of reporting the whole buffer.
        ASSERT_EQ(TextAccumulator.buffer[i], 0) << i;
    }
}

TEST_F(TextTest, NumberLeavesEndOnTerminatingZero) {
    struct Case {
        int32_t value;
        const char* text;
    };
    // INT32_MIN is the special row: its magnitude does not fit in an int32_t, so negating it first
    // would overflow.
    const Case cases[] = {{0, "0"},
                          {22, "22"},
                          {-1, "-1"},
                          {1000, "1000"},
                          {INT32_MAX, "2147483647"},
                          {INT32_MIN, "-2147483648"}};
    for (const Case& c : cases) {
        char* place = TextAccumulator.end;
        // The buffer starts zeroed, which would hide a missing terminator. Sixteen bytes cover the
        // longest text, 11 characters and its zero.
        std::memset(place, 'x', 16);
        // The result is the start of the text; the new end is found only in the accumulator.
        EXPECT_EQ(TextAppendNumber(c.value, place), place);
        EXPECT_STREQ(place, c.text);
        EXPECT_EQ(TextAccumulator.end, place + std::strlen(c.text)) << c.value;
        EXPECT_EQ(*TextAccumulator.end, '\0');
        // Each case writes behind the previous one.
        ++TextAccumulator.end;
    }
}

TEST_F(TextTest, NumberThenTextConcatenates) {
    char* start = TextAccumulator.end;
    TextAppendNumber(7, TextAccumulator.end);
    // Overwrites the zero after "7", on which `end` rests, so the two pieces form one string.
    TextAppend(".cng");
    EXPECT_STREQ(start, "7.cng");
    EXPECT_EQ(TextAccumulator.end, start + 5);
    TextAppend("");
    TextAppend("!");
    EXPECT_STREQ(start, "7.cng!");
    EXPECT_EQ(TextAccumulator.end, start + 6);
}

TEST_F(TextTest, NullTextOnlyTerminates) {
    char* start = TextAccumulator.end;
    TextAppend("ab");
    char* end = TextAccumulator.end;
    TextAppend(nullptr);
    EXPECT_STREQ(start, "ab");
    EXPECT_EQ(TextAccumulator.end, end);

    // Over leftover text a null append still leaves a terminated string.
    *end = 'z';
    TextAppend(nullptr);
    EXPECT_STREQ(start, "ab");
    EXPECT_EQ(TextAccumulator.end, end);
}

TEST_F(TextTest, DiscardedStringIsRebuiltInPlace) {
    TextAppend("kept");
    // Without this step the next append would lengthen "kept" instead of starting a new string.
    ++TextAccumulator.end;
    char* const mark = TextAccumulator.end;

    TextAppendNumber(22, TextAccumulator.end);
    TextAppend(".cng");
    ++TextAccumulator.end;
    EXPECT_STREQ(mark, "22.cng");
    TextAccumulator.end = mark;

    TextAppendNumber(3, TextAccumulator.end);
    TextAppend(".cng");
    // The new text is shorter than "22.cng", so its own zero has to cut off the old tail.
    EXPECT_STREQ(mark, "3.cng");
    EXPECT_EQ(TextAccumulator.end, mark + 5);
    EXPECT_STREQ(TextAccumulator.buffer, "kept");
}

TEST(Heaps, CreateAndDestroy) {
    ASSERT_NE(ProgramHeapCreate(), nullptr);
    ASSERT_NE(ObjectHeapCreate(), nullptr);
    EXPECT_NE(ProgramHeap, ObjectHeap);
    // Larger than the 1024 bytes the object heap starts with, so the heap has to grow or hold
    // large blocks.
    void* block = HeapAlloc(ObjectHeap, HEAP_ZERO_MEMORY, 5000);
    EXPECT_NE(block, nullptr);
    ObjectHeapDestroy();
    ProgramHeapDestroy();
    EXPECT_EQ(ObjectHeap, nullptr);
    EXPECT_EQ(ProgramHeap, nullptr);
    // Shutdown of heaps that do not exist does nothing.
    ObjectHeapDestroy();
    ProgramHeapDestroy();
}

// Each of the three start-up allocations fails on its own, with a null result and nothing
// left behind.
TEST(Heaps, ExhaustedMemoryGivesNullResults) {
    struct Case {
        const char* name;
        SIZE_T refusedCreate;  // initial size of the heap creation refused, 0 for none
        SIZE_T refusedAlloc;   // size of the allocation refused, 0 for none
        bool programHeap;
        bool objectHeap;
        bool text;
    };
    // The accumulator lives in the program heap, so refusing that heap loses both, while refusing
    // the object heap leaves the text intact.
    const Case cases[] = {
        {"program heap", 4000, 0, false, true, false},
        {"object heap", 1024, 0, true, false, true},
        {"text accumulator", 0, kTextAccumulatorSize, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A hook refuses by returning false. Requests are told apart by size alone, so these
        // numbers must match what the creation functions ask for.
        PlatformSetHeapHooks([&c](SIZE_T initial, SIZE_T) { return initial != c.refusedCreate; },
                             [&c](HANDLE, SIZE_T bytes) { return bytes != c.refusedAlloc; });
        EXPECT_EQ(ProgramHeapCreate() != nullptr, c.programHeap);
        EXPECT_EQ(ObjectHeapCreate() != nullptr, c.objectHeap);
        EXPECT_EQ(TextAccumulatorCreate(), c.text);
        // A failed creation must null both pointers, whatever an earlier row left in them.
        if (!c.text) {
            EXPECT_EQ(TextAccumulator.buffer, nullptr);
            EXPECT_EQ(TextAccumulator.end, nullptr);
        }
        // The hooks refer to the loop's `c`, so they are removed before the row ends.
        PlatformSetHeapHooks(nullptr, nullptr);
        ObjectHeapDestroy();
        ProgramHeapDestroy();
    }
}

}  // namespace
