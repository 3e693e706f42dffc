/*
 * Walks the result lists a decoder leaves behind and aborts the process at the first broken rule,
 * so that a fuzzer sees a wrong result as a crash. CheckParkedDecode belongs first: it follows the
 * frame and marker lists directly, which needs a worker that has stopped changing them.
 * ReadBackResults then calls the text and export methods with indexes inside and beyond the frame
 * list.
 */
#include "decoded_results_check.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Checks without a limit pass 0 as bound, and most of them use found for the place, such as a
// frame index or a channel.
[[noreturn]] void Fail(const char* what, uint64_t found, uint64_t bound) {
    std::fprintf(stderr, "decode check failed: %s (%llu, bound %llu)\n", what, static_cast<unsigned long long>(found),
                 static_cast<unsigned long long>(bound));
    std::abort();
}

// A decoder emits a bounded number of frames and markers per level change: more than
// this means it produced results without moving through the data.
constexpr uint64_t PerEdgeBound = 8;
constexpr uint64_t FixedBound = 64;

constexpr uint32_t BaseCount = 5;  // the four bases and one the host does not define

}  // namespace

void CheckParkedDecode(const Analyzer& analyzer, AnalyzerResults* results, uint64_t edges) {
    if (__atomic_load_n(&analyzer.HostBlock()->stopFlag, __ATOMIC_SEQ_CST) == 0) Fail("worker returned unparked", 0, 0);
    if (results == nullptr) return;
    const ResultsHostBlock* block = results->HostBlock();
    // The fixed part leaves room when there are few or no edges: 10 edges allow 10 * 8 + 64 = 144.
    const uint64_t bound = edges * PerEdgeBound + FixedBound;
    uint64_t frames = 0;
    const FrameNode* previous = nullptr;
    for (const FrameNode* node = block->frameHead; node != nullptr; node = node->next) {
        if (node->prev != previous) Fail("frame list back link broken at", frames, 0);
        if (node->frame.lastSample < node->frame.firstSample) Fail("frame ends before it starts, index", frames, 0);
        previous = node;
        // Counting against the bound also ends the walk if the list loops.
        if (++frames > bound) Fail("frames", frames, bound);
    }
    // For an empty list previous is still null, so the tail must be null too.
    if (block->frameTail != previous) Fail("frame tail is not the last node", frames, 0);
    // Fewer visible frames than listed ones are accepted; more would count frames the list does
    // not hold.
    if (block->frameCount > frames) Fail("visible frame count above the listed frames", block->frameCount, frames);
    for (uint32_t channel = 0; channel < ChannelSlots; ++channel) {
        const MarkerList& list = block->markerLists[channel];
        uint64_t markers = 0;
        uint64_t lastSample = 0;
        for (const MarkerNode* node = list.markerHead; node != nullptr; node = node->next) {
            // Samples must strictly rise. The first marker is exempt because it may sit at sample
            // 0.
            if (markers != 0 && node->sample <= lastSample)
                Fail("marker not after the one before, channel", channel, 0);
            lastSample = node->sample;
            if (++markers > bound) Fail("markers", markers, bound);
        }
        if (markers != list.markerCount) Fail("marker count differs from the list", list.markerCount, markers);
    }
}

void ReadBackResults(AnalyzerResults& results, std::initializer_list<ChannelId> channels) {
    const uint64_t count = results.FrameCount();
    // With 5 frames these are 0, 1, 2, 4, 5, 1005 and the largest index; with none, each of them
    // is past the end.
    const uint64_t picks[] = {0, 1, count / 2, count > 0 ? count - 1 : 0, count, count + 1000, ~uint64_t{0}};
    for (uint32_t base = 0; base < BaseCount; ++base) {
        const NumberBase numberBase = static_cast<NumberBase>(base);
        for (uint64_t index : picks) {
            for (const ChannelId& channel : channels) {
                results.BuildBubbleText(index, channel, numberBase);
                if (results.HostBlock()->textArea[TextAreaBytes - 1] != 0) Fail("text area not terminated", index, 0);
            }
            results.BuildFrameTableText(index, numberBase);
            results.BuildPacketTableText(index, numberBase);
            results.BuildTransactionTableText(index, numberBase);
        }
        results.ExportToFile("/dev/null", numberBase, 0);
    }
}
