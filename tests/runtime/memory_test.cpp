#include "runtime/memory.h"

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
        ASSERT_EQ(TextAccumulator.buffer[i], 0) << i;
    }
}

TEST_F(TextTest, NumberLeavesEndOnTerminatingZero) {
    struct Case {
        int32_t value;
        const char* text;
    };
    const Case cases[] = {{0, "0"},
                          {22, "22"},
                          {-1, "-1"},
                          {1000, "1000"},
                          {INT32_MAX, "2147483647"},
                          {INT32_MIN, "-2147483648"}};
    for (const Case& c : cases) {
        char* place = TextAccumulator.end;
        std::memset(place, 'x', 16);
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
    ++TextAccumulator.end;
    char* const mark = TextAccumulator.end;

    TextAppendNumber(22, TextAccumulator.end);
    TextAppend(".cng");
    ++TextAccumulator.end;
    EXPECT_STREQ(mark, "22.cng");
    TextAccumulator.end = mark;

    TextAppendNumber(3, TextAccumulator.end);
    TextAppend(".cng");
    EXPECT_STREQ(mark, "3.cng");
    EXPECT_EQ(TextAccumulator.end, mark + 5);
    EXPECT_STREQ(TextAccumulator.buffer, "kept");
}

TEST(Heaps, CreateAndDestroy) {
    ASSERT_NE(ProgramHeapCreate(), nullptr);
    ASSERT_NE(ObjectHeapCreate(), nullptr);
    EXPECT_NE(ProgramHeap, ObjectHeap);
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

}  // namespace
