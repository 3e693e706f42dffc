// Reads the results lists the way a host does while a worker still appends to them.
#pragma once

#include <cstdint>

#include <gtest/gtest.h>

#include <analyzer_framework/analyzer_results.h>

template <typename Node>
Node* Next(Node* node) { return __atomic_load_n(&node->next, __ATOMIC_ACQUIRE); }

// The count is read first: the list it counts must already hold that many nodes, in
// strictly increasing sample order.
inline void CheckMarkers(const MarkerList& list) {
    const uint32_t count = __atomic_load_n(&list.markerCount, __ATOMIC_ACQUIRE);
    uint32_t reachable = 0;
    uint64_t last = 0;
    for (MarkerNode* node = __atomic_load_n(&list.markerHead, __ATOMIC_ACQUIRE); node != nullptr; node = Next(node)) {
        if (reachable != 0) {
            EXPECT_GT(node->sample, last);
        }
        last = node->sample;
        ++reachable;
    }
    EXPECT_GE(reachable, count);
}
