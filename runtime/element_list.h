// Doubly linked lists of fixed-size elements with a current position.
#pragma once

#include <cstdint>

struct ListElement {
    ListElement* next;
    ListElement* previous;
    // The program's data fields follow.
};

struct ListHeader {
    ListElement* first;
    ListElement* last;
    // The whole element: the two links plus the program's data.
    int32_t elementSize;
};

struct ElementList {
    ListHeader* header;
    ListElement* current;
};

void ElementListCreate(ElementList* list, int32_t dataSize);
ListElement* ElementListAdd(ElementList* list);
void ElementListReset(ElementList* list);
ListElement* ElementListNext(ElementList* list);
void ElementListDelete(ElementList* list);
void ElementListClear(ElementList* list);
int32_t ElementListCount(const ElementList* list);

// The program's data of an element.
template <typename Data>
Data* ElementData(ListElement* element) {
    return reinterpret_cast<Data*>(element + 1);
}
