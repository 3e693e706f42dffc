// Reads the results lists the way a host does while a worker still appends to them.
#pragma once

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include <analyzer_framework/analyzer_results.h>

template <typename Node>
Node* Next(Node* node) {
    return __atomic_load_n(&node->next, __ATOMIC_ACQUIRE);
}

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

// How a decoder's frames follow each other: each right after the one before (JTAG's state
// visits), or anywhere after its end (UNI/O, whose frames leave gaps).
enum class FrameJoin { Adjacent, Later };

// Walks the frames as a host does; fails on a node out of order or not filled in.
inline std::vector<ResultFrame> WalkFrames(const ResultsHostBlock* block, FrameJoin join) {
    std::vector<ResultFrame> frames;
    for (FrameNode* node = __atomic_load_n(&block->frameHead, __ATOMIC_ACQUIRE); node != nullptr; node = Next(node)) {
        const ResultFrame f = node->frame;
        // Fields of the packed frame are copied out before the checks take references.
        const int64_t first = f.firstSample;
        const int64_t last = f.lastSample;
        EXPECT_LE(first, last);
        if (!frames.empty()) {
            const int64_t previousLast = frames.back().lastSample;
            if (join == FrameJoin::Adjacent) {
                EXPECT_EQ(first, previousLast + 1);
            } else {
                EXPECT_GT(first, previousLast);
            }
        }
        frames.push_back(f);
    }
    return frames;
}
