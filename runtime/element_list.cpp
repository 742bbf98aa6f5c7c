/*
 * Keeps doubly linked lists whose elements carry program data behind their two links, with one
 * current position that adding, walking and deleting share. ElementListCreate comes first and
 * fixes the element size; ElementListReset clears the position, so the next ElementListNext starts
 * at the first element. Adding inserts after the position and moves it to the new element. Headers
 * and elements come from the ProgramHeap.
 */
#include "runtime/element_list.h"

#include "runtime/memory.h"

void ElementListCreate(ElementList* list, int32_t dataSize) {
    list->header =
        static_cast<ListHeader*>(HeapAlloc(ProgramHeap, HEAP_ZERO_MEMORY, sizeof(ListHeader)));
    if (list->header != nullptr) {
        // With 64-bit pointers the links take 16 bytes, so 20 bytes of data make elements of 36.
        // The position is not set here; list->current must already be null.
        list->header->elementSize = dataSize + static_cast<int32_t>(sizeof(ListElement));
    }
}

// A list whose header could not be had stays empty: adding fails, walking finds nothing.
ListElement* ElementListAdd(ElementList* list) {
    ListHeader* header = list->header;
    if (header == nullptr) {
        return nullptr;
    }
    auto* element = static_cast<ListElement*>(
        HeapAlloc(ProgramHeap, HEAP_ZERO_MEMORY, static_cast<SIZE_T>(header->elementSize)));
    if (element == nullptr) {
        return nullptr;
    }
    ListElement* current = list->current;
    if (current == nullptr) {
        // Without a position the element goes to the front. Its previous link is already null from
        // the zeroed allocation, which the test below relies on to update header->first.
        element->next = header->first;
        if (header->first != nullptr) {
            header->first->previous = element;
        }
    } else {
        element->previous = current;
        element->next = current->next;
        if (current->next != nullptr) {
            current->next->previous = element;
        }
        // Done last, because current->next is still needed above. With A, B and the position on A,
        // adding C gives A, C, B.
        current->next = element;
    }
    list->current = element;
    if (element->previous == nullptr) {
        header->first = element;
    }
    if (element->next == nullptr) {
        header->last = element;
    }
    return element;
}

void ElementListReset(ElementList* list) {
    list->current = nullptr;
}

ListElement* ElementListNext(ElementList* list) {
    if (list->current == nullptr) {
        list->current = list->header != nullptr ? list->header->first : nullptr;
        return list->current;
    }
    if (list->current->next != nullptr) {
        list->current = list->current->next;
        return list->current;
    }
    // At the end the position stays on the last element, so an add appends.
    return nullptr;
}

void ElementListDelete(ElementList* list) {
    ListElement* element = list->current;
    if (element == nullptr) {
        return;
    }
    ListHeader* header = list->header;
    ListElement* previous = element->previous;
    ListElement* next = element->next;
    if (previous == nullptr && next == nullptr) {
        header->first = nullptr;
        header->last = nullptr;
        list->current = nullptr;
    } else if (previous == nullptr) {
        next->previous = nullptr;
        header->first = next;
        // There is no previous element to step back to, so the position moves forward to the new
        // first one. In the other cases it steps back, and ElementListNext then continues with the
        // deleted element's successor.
        list->current = next;
    } else if (next == nullptr) {
        previous->next = nullptr;
        header->last = previous;
        list->current = previous;
    } else {
        previous->next = next;
        next->previous = previous;
        list->current = previous;
    }
    HeapFree(ProgramHeap, 0, element);
}

void ElementListClear(ElementList* list) {
    ElementListReset(list);
    // With A, B, C: A goes and the position is B, Next moves to C, C goes and the position is B
    // again, then Next returns null.
    while (ElementListNext(list) != nullptr) {
        ElementListDelete(list);
    }
    // The walk stops on the last element left, which still has to go.
    ElementListDelete(list);
}

// Walks the links from the first element, so the current position is neither used nor moved.
int32_t ElementListCount(const ElementList* list) {
    int32_t count = 0;
    if (list->header == nullptr) {
        return 0;
    }
    for (const ListElement* element = list->header->first; element != nullptr;
         element = element->next) {
        ++count;
    }
    return count;
}
