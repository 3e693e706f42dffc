/*
 * Does bare memory work on run words and marker nodes, without decoding: ReadEveryWord goes
 * through the stored run words of the first channels, and StoreMarkerNodes builds one linked list
 * of marker nodes. The two share no state. Only StoreMarkerNodes measures time itself;
 * ReadEveryWord returns sums that depend on the words read.
 */
#include "run_word_floor.h"

#include <cstdlib>
#include <vector>

#include <analyzer_framework/analyzer_results.h>

#include "bench_timing.h"

FloorPass ReadEveryWord(const CaptureInfo& info, uint32_t channelCount) {
    FloorPass pass;
    for (uint32_t channel = 0; channel < channelCount && channel < ChannelSlots; ++channel) {
        const ChunkEntry* table = info.chunkTables[channel];
        uint32_t remaining = info.runCounts[channel];
        RunWord previous = 0;
        bool first = true;
        for (uint32_t chunk = 0; chunk < info.chunkCounts[channel] && remaining != 0; ++chunk) {
            const uint32_t count = remaining < RunWordsPerChunk ? remaining : RunWordsPerChunk;
            const RunWord* words = table[chunk].runWords;
            uint64_t sum = 0;
            uint64_t changes = 0;
            for (uint32_t n = 0; n < count; ++n) {
                const RunWord word = words[n];
                sum += RunLength(word);
                // The top bit holds the level, so the xor leaves 1 there when neighbours differ.
                changes += (word ^ previous) >> 31;
                previous = word;
            }
            if (first) {
                // previous starts at 0, so a first High word was counted as a change: High, Low,
                // High counts 3 and is corrected to 2.
                changes -= RunLevel(words[0]) == Level::High ? 1 : 0;  // no change before the first word
                first = false;
            }
            pass.lengthSum += sum;
            pass.levelChanges += changes;
            pass.words += count;
            remaining -= count;
        }
    }
    return pass;
}

double StoreMarkerNodes(uint64_t count) {
    constexpr size_t SlabBytes = 64 * 1024;
    constexpr size_t NodesPerSlab = (SlabBytes - 8) / sizeof(MarkerNode);
    std::vector<void*> slabs;
    // Reserved ahead so that the timed loop never regrows the vector.
    slabs.reserve(static_cast<size_t>(count / NodesPerSlab + 1));
    Stopwatch watch;
    MarkerNode* tail = nullptr;
    MarkerNode* node = nullptr;
    size_t left = 0;
    for (uint64_t n = 0; n < count; ++n) {
        if (left == 0) {
            void* slab = std::malloc(SlabBytes);
            if (slab == nullptr) break;
            slabs.push_back(slab);
            node = reinterpret_cast<MarkerNode*>(static_cast<char*>(slab) + 8);
            left = NodesPerSlab;
        }
        node->sample = n;
        node->kind = MarkerClockRise;
        node->next = nullptr;
        // The node is filled before the release store links it, so a reader that loads next with
        // acquire sees it complete.
        if (tail != nullptr) __atomic_store_n(&tail->next, node, __ATOMIC_RELEASE);
        tail = node++;
        --left;
    }
    // Taken before the slabs are freed, so freeing is not timed.
    const double seconds = watch.Seconds();
    for (void* slab : slabs) std::free(slab);
    return seconds;
}
