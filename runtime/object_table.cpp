/*
 * Keeps a doubly linked list of heap nodes and hands out only the record inside each one, so a
 * record's address doubles as its handle. Freeing steps back from that address to the node; the
 * membership search compares addresses and never reads through the candidate.
 */
#include "runtime/object_table.h"

void* ObjectChainAlloc(DynamicObjectChain* chain, size_t recordSize) {
    auto* node = static_cast<ChainNode*>(
        HeapAlloc(ObjectHeap, HEAP_ZERO_MEMORY, offsetof(ChainNode, record) + recordSize));
    if (node == nullptr) {
        return nullptr;
    }
    // The heap zeroed the node, so its previous link is already null, which marks it as the head.
    node->next = chain->head;
    if (chain->head != nullptr) {
        chain->head->previous = node;
    }
    chain->head = node;
    return node->record;
}

void ObjectChainFree(DynamicObjectChain* chain, void* record) {
    ChainNode* node = ObjectChainNodeOf(record);
    if (node == chain->head) {
        chain->head = node->next;
        // The new head must not keep a link to the freed node.
        if (chain->head != nullptr) {
            chain->head->previous = nullptr;
        }
    } else {
        // A node that is not the head has a predecessor, so previous needs no null check. The
        // record must belong to this chain: the links are followed unchecked.
        node->previous->next = node->next;
        if (node->next != nullptr) {
            node->next->previous = node->previous;
        }
    }
    HeapFree(ObjectHeap, 0, node);
}

bool ObjectChainHolds(const DynamicObjectChain* chain, const void* record) {
    for (const ChainNode* node = chain->head; node != nullptr; node = node->next) {
        if (static_cast<const void*>(node->record) == record) {
            return true;
        }
    }
    return false;
}
