/*
 * Checks a doubly linked list of equal-sized elements that carries its own position, `current`.
 * Adding, stepping and deleting all work relative to that position, so most tests first reset the
 * list and step to the place they want. The fixture creates the program heap, then the list inside
 * it, and leaves the list's memory to the destruction of the heap. Tests that need memory to run
 * out swap `ProgramHeap` for a small heap and put the saved one back at the end.
 */
#include "runtime/element_list.h"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/memory.h"

namespace {

// The first word identifies an element in the tests; the others give the payload a tail, so that
// zeroing can be checked beyond that word.
struct Item {
    int32_t value;
    int32_t more[5];
};

class ElementListTest : public testing::Test {
  protected:
    // The heap has to exist first because the list header is allocated from it. A failed creation
    // shows as a null header, hence the second assertion.
    void SetUp() override {
        ASSERT_NE(ProgramHeapCreate(), nullptr);
        ElementListCreate(&list, sizeof(Item));
        ASSERT_NE(list.header, nullptr);
    }
    void TearDown() override { ProgramHeapDestroy(); }

    // Inserts at the list's position and tags the element. The add also makes the new element
    // current, so consecutive calls come out in call order.
    ListElement* Add(int32_t value) {
        ListElement* element = ElementListAdd(&list);
        EXPECT_NE(element, nullptr);
        ElementData<Item>(element)->value = value;
        return element;
    }
    // Appends in call order from an empty list.
    void Fill(int32_t count) {
        // Counts from 1 because ValueOf uses 0 to mean that there is no element.
        for (int32_t value = 1; value <= count; ++value) {
            Add(value);
        }
    }
    static int32_t ValueOf(ListElement* element) {
        return element == nullptr ? 0 : ElementData<Item>(element)->value;
    }
    // The values front to back, after checking that both directions of links agree.
    std::vector<int32_t> Values() {
        // Walks the links directly instead of using ElementListNext, so checking the list never
        // moves `current`.
        std::vector<int32_t> forward;
        std::vector<int32_t> backward;
        const ListElement* previous = nullptr;
        for (ListElement* element = list.header->first; element != nullptr;
             element = element->next) {
            EXPECT_EQ(element->previous, previous);
            forward.push_back(ValueOf(element));
            previous = element;
        }
        EXPECT_EQ(list.header->last, previous);
        for (ListElement* element = list.header->last; element != nullptr;
             element = element->previous) {
            // Inserting at the front turns the backward walk into front-to-back order, so both
            // vectors can be compared as they are.
            backward.insert(backward.begin(), ValueOf(element));
        }
        EXPECT_EQ(forward, backward);
        EXPECT_EQ(ElementListCount(&list), static_cast<int32_t>(forward.size()));
        return forward;
    }

    ElementList list = {};
};

TEST_F(ElementListTest, CreateSetsElementSizeAndLeavesListEmpty) {
    // The stored size covers the two links as well as the payload: with 8-byte pointers, 24 + 2 *
    // 8 = 40.
    EXPECT_EQ(list.header->elementSize,
              static_cast<int32_t>(sizeof(Item) + 2 * sizeof(ListElement*)));
    EXPECT_EQ(list.header->first, nullptr);
    EXPECT_EQ(list.header->last, nullptr);
    EXPECT_EQ(ElementListCount(&list), 0);
}

TEST_F(ElementListTest, NextOnEmptyListFindsNothing) {
    EXPECT_EQ(ElementListNext(&list), nullptr);
    EXPECT_EQ(list.current, nullptr);
    EXPECT_EQ(ElementListNext(&list), nullptr);
    EXPECT_EQ(list.current, nullptr);
}

TEST_F(ElementListTest, WalkStopsOnLastAndAddAppends) {
    Fill(3);
    EXPECT_EQ(Values(), (std::vector<int32_t>{1, 2, 3}));

    // Fill leaves the last element current, so without the reset the first step would already
    // return null.
    ElementListReset(&list);
    std::vector<int32_t> walked;
    while (ListElement* element = ElementListNext(&list)) {
        walked.push_back(ValueOf(element));
    }
    EXPECT_EQ(walked, (std::vector<int32_t>{1, 2, 3}));
    // Stepping past the end returns null but keeps the position on the last element. That is why
    // the add below appends; with no position it would insert at the front.
    EXPECT_EQ(list.current, list.header->last);
    EXPECT_EQ(ElementListNext(&list), nullptr);
    EXPECT_EQ(list.current, list.header->last);

    ListElement* added = Add(4);
    EXPECT_EQ(list.current, added);
    EXPECT_EQ(Values(), (std::vector<int32_t>{1, 2, 3, 4}));
}

TEST_F(ElementListTest, AddInsertsAfterCurrentOrAtFront) {
    Fill(2);
    // After a reset nothing is current, so 10 goes to the front. It then becomes current, and 11
    // lands behind it.
    ElementListReset(&list);
    Add(10);
    EXPECT_EQ(Values(), (std::vector<int32_t>{10, 1, 2}));
    Add(11);
    EXPECT_EQ(Values(), (std::vector<int32_t>{10, 11, 1, 2}));

    ElementListReset(&list);
    // Three steps pass 10 and 11 and stop on 1, so 12 goes between 1 and 2.
    ElementListNext(&list);
    ElementListNext(&list);
    ElementListNext(&list);
    Add(12);
    EXPECT_EQ(Values(), (std::vector<int32_t>{10, 11, 1, 12, 2}));

    ElementListReset(&list);
    ElementListClear(&list);
    Add(13);
    EXPECT_EQ(Values(), (std::vector<int32_t>{13}));
}

TEST_F(ElementListTest, DeleteWhileWalking) {
    struct Case {
        int32_t count;
        int32_t deleted;  // the value, 1-based, that is current when deleting
        int32_t current;  // current after the delete, 0 for none
        int32_t next;     // what the following Next returns, 0 for none
        std::vector<int32_t> remaining;
    };
    const Case cases[] = {
        {3, 2, 1, 3, {1, 3}},        // middle: the predecessor becomes current
        {3, 3, 2, 0, {1, 2}},        // last: the predecessor, which is now last
        {3, 1, 2, 3, {2, 3}},        // first: the successor, so the walk skips it
        {1, 1, 0, 0, {}},            // only
        {5, 4, 3, 5, {1, 2, 3, 5}},  // middle of a longer list
    };
    for (const Case& c : cases) {
        // All rows share one list, so what the previous row left is removed first.
        ElementListReset(&list);
        ElementListClear(&list);
        Fill(c.count);
        ElementListReset(&list);
        // Fill numbers elements from 1, so this many steps make the element with the value
        // `deleted` current.
        for (int32_t i = 0; i < c.deleted; ++i) {
            ElementListNext(&list);
        }
        ElementListDelete(&list);
        EXPECT_EQ(ValueOf(list.current), c.current) << "delete " << c.deleted << " of " << c.count;
        // Next continues from the position the delete chose. Deleting 2 of 1, 2, 3 leaves 1
        // current, so 3 follows; deleting 1 leaves 2 current, so 3 follows there too.
        EXPECT_EQ(ValueOf(ElementListNext(&list)), c.next)
            << "delete " << c.deleted << " of " << c.count;
        EXPECT_EQ(Values(), c.remaining);
    }
}

TEST_F(ElementListTest, DeleteWithoutCurrentDoesNothing) {
    Fill(2);
    // Fill leaves 2 current, so only the reset brings about the case without a position.
    ElementListReset(&list);
    ElementListDelete(&list);
    EXPECT_EQ(Values(), (std::vector<int32_t>{1, 2}));
}

TEST_F(ElementListTest, ClearEmptiesAnyLength) {
    for (int32_t count : {0, 1, 2, 3, 50}) {
        Fill(count);
        // Clearing starts from the front wherever the position was.
        ElementListClear(&list);
        EXPECT_EQ(list.header->first, nullptr) << count;
        EXPECT_EQ(list.header->last, nullptr) << count;
        EXPECT_EQ(list.current, nullptr) << count;
        EXPECT_EQ(ElementListCount(&list), 0) << count;
        // The list has to stay usable after a clear, with the next add becoming its only element.
        Add(7);
        EXPECT_EQ(Values(), (std::vector<int32_t>{7})) << count;
        ElementListClear(&list);
    }
}

TEST_F(ElementListTest, FullHeapAddsNothingAndFreedElementsAreReused) {
    // A heap with room for the header and a few elements only.
    HANDLE saved = ProgramHeap;
    // A non-zero maximum size makes a heap that cannot grow, so adds must fail after a while.
    ProgramHeap = HeapCreate(0, 0, 256);
    ElementListCreate(&list, sizeof(Item));
    ASSERT_NE(list.header, nullptr);
    int32_t room = 0;
    // The number that fits is measured, since it depends on the heap's own overhead. Each
    // successful add makes its element current, so `list.current` is the one to number.
    while (ElementListAdd(&list) != nullptr) {
        ElementData<Item>(list.current)->value = ++room;
    }
    // With more than two elements, positions 0, 1 and `room` stand for three distinct cases: none,
    // first and last.
    ASSERT_GT(room, 2);

    // A failed add changes nothing, wherever the position is.
    for (int32_t position : {0, 1, room}) {
        ElementListReset(&list);
        for (int32_t i = 0; i < position; ++i) {
            ElementListNext(&list);
        }
        ListElement* current = list.current;
        const std::vector<int32_t> before = Values();
        EXPECT_EQ(ElementListAdd(&list), nullptr);
        EXPECT_EQ(list.current, current);
        EXPECT_EQ(Values(), before);
    }

    // Deleted and cleared elements go back to the heap.
    ElementListReset(&list);
    // One deleted element makes room for exactly one add, and the next must fail again.
    ElementListNext(&list);
    ElementListDelete(&list);
    EXPECT_NE(ElementListAdd(&list), nullptr);
    EXPECT_EQ(ElementListAdd(&list), nullptr);
    for (int round = 0; round < 3; ++round) {
        ElementListClear(&list);
        int32_t count = 0;
        while (ElementListAdd(&list) != nullptr) {
            ++count;
        }
        // An element that a clear failed to give back would lower the count in the following
        // round.
        EXPECT_EQ(count, room);
    }

    // TearDown destroys whatever heap `ProgramHeap` names, so the small one goes here and the
    // fixture's own is put back.
    HeapDestroy(ProgramHeap);
    ProgramHeap = saved;
}

// Does without the fixture, whose SetUp insists on a header.
TEST(ElementListWithoutHeader, EveryOperationIsSafeAndFindsNothing) {
    // Too small a heap for even the header: the list stays without one.
    HANDLE saved = ProgramHeap;
    ProgramHeap = HeapCreate(0, 0, 8);
    ASSERT_NE(ProgramHeap, nullptr);
    ElementList list{};
    ElementListCreate(&list, sizeof(Item));
    ASSERT_EQ(list.header, nullptr);

    EXPECT_EQ(ElementListAdd(&list), nullptr);
    EXPECT_EQ(list.current, nullptr);
    ElementListReset(&list);
    EXPECT_EQ(ElementListNext(&list), nullptr);
    EXPECT_EQ(ElementListCount(&list), 0);
    ElementListDelete(&list);
    ElementListClear(&list);
    EXPECT_EQ(list.current, nullptr);

    HeapDestroy(ProgramHeap);
    ProgramHeap = saved;
}

TEST_F(ElementListTest, NewElementsAreZero) {
    // Used memory freed by a delete comes back zeroed too.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 4; ++i) {
            ListElement* element = ElementListAdd(&list);
            ASSERT_NE(element, nullptr);
            const Item* item = ElementData<Item>(element);
            EXPECT_EQ(item->value, 0);
            for (int32_t word : item->more) {
                EXPECT_EQ(word, 0);
            }
            Item* written = ElementData<Item>(element);
            // Setting every bit makes any byte that is handed out again without zeroing show up in
            // the next round.
            written->value = -1;
            for (int32_t& word : written->more) {
                word = -1;
            }
        }
        ElementListClear(&list);
    }
}

}  // namespace
