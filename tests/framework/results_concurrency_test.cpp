// A reader on another thread walks the lists while the worker appends, as the host does.
#include <analyzer_framework/analyzer_results.h>

#include <gtest/gtest.h>

#include "support/store_only_results.h"

#include <atomic>
#include <string>
#include <thread>

namespace {

// Large enough that many walks fall while the worker is still appending. Frame numbers also run
// past 255, so the bits kept in flags change during the run.
constexpr uint32_t Additions = 1000000;
constexpr uint32_t MarkerChannel = 5;

// The acquire load makes whatever the writer stored before releasing this field visible to the
// reads that follow it. With a plain read, a node could be reached before its contents are seen.
template <typename T>
T Load(const T& field) {
    return __atomic_load_n(&field, __ATOMIC_ACQUIRE);
}

// Every field of frame k follows from k, so a half-written node shows.
ResultFrame FrameNumber(uint32_t k) {
    ResultFrame frame{};
    frame.firstSample = 2 * static_cast<int64_t>(k);
    frame.lastSample = 2 * static_cast<int64_t>(k) + 1;
    frame.value1 = k;
    // The complement is all ones for k = 0, so a node that is still zeroed cannot pass for frame
    // 0.
    frame.value2 = ~static_cast<uint64_t>(k);
    // For k = 1000 this keeps the low seven bits, 104, and flags below becomes 1000 >> 8 = 3.
    frame.kind = static_cast<uint8_t>(k & 0x7F);
    frame.flags = static_cast<uint8_t>(k >> 8);
    return frame;
}

// One pass as the host makes it: counts first, then the lists from their heads.
// Returns an empty text when everything met was complete and the counts held.
std::string WalkOnce(const ResultsHostBlock& block, uint32_t& framesSeen) {
    // Reading the count before walking matters: frames appended meanwhile only lengthen the list.
    // Read afterwards, the count could rightly exceed the nodes already walked, and a correct
    // store would fail.
    const uint32_t frameCount = Load(block.frameCount);
    uint32_t k = 0;
    for (const FrameNode* node = Load(block.frameHead); node != nullptr; node = Load(node->next), ++k) {
        const ResultFrame expected = FrameNumber(k);
        // Plain reads suffice for the frame, since the pointer to its node came from an acquire
        // load. packetId stays 0 because the worker closes no packet.
        if (node->frame.firstSample != expected.firstSample || node->frame.lastSample != expected.lastSample ||
            node->frame.value1 != expected.value1 || node->frame.value2 != expected.value2 ||
            node->frame.kind != expected.kind || node->frame.flags != expected.flags ||
            __atomic_load_n(&node->visible, __ATOMIC_RELAXED) != 1 || node->packetId != 0) {
            return "frame node " + std::to_string(k) + " incomplete";
        }
    }
    // Only a shortfall is a fault; finding more nodes than the earlier count promised is normal
    // while the worker runs.
    if (k < frameCount)
        return "frameCount " + std::to_string(frameCount) + " ahead of " + std::to_string(k) + " frames";
    framesSeen = k;

    const MarkerList& list = block.markerLists[MarkerChannel];
    const uint32_t markerCount = Load(list.markerCount);
    uint32_t m = 0;
    uint64_t previous = 0;
    for (const MarkerNode* node = Load(list.markerHead); node != nullptr; node = Load(node->next), ++m) {
        // Marker 17, for instance, must have sample 52 and kind 1, matching what the worker places
        // for k = 17.
        if (node->sample != 3ull * m + 1 || node->kind != m % 16 || (m > 0 && node->sample <= previous)) {
            return "marker node " + std::to_string(m) + " incomplete or out of order";
        }
        previous = node->sample;
    }
    if (m < markerCount) return "markerCount " + std::to_string(markerCount) + " ahead of the list";

    // Index nodes point at frames 1, 1025, ... and markers likewise.
    uint32_t j = 0;
    for (const IndexNode* index = Load(block.frameIndexHead); index != nullptr; index = Load(index->next), ++j) {
        const auto* target = static_cast<const FrameNode*>(index->target);
        // value1 counts from 0, so index node 1 must lead to value1 1024, the 1025th frame.
        // Widening j keeps the product from wrapping at 32 bits.
        if (target == nullptr || target->frame.value1 != uint64_t{j} * IndexStep) return "frame index node incomplete";
    }
    j = 0;
    for (const IndexNode* index = Load(list.indexHead); index != nullptr; index = Load(index->next), ++j) {
        const auto* target = static_cast<const MarkerNode*>(index->target);
        if (target == nullptr || target->sample != 3ull * j * IndexStep + 1) return "marker index node incomplete";
    }
    return {};
}

// The worker appends while this thread walks repeatedly, stopping at the first fault or when the
// worker is done. The joined worker then allows one last walk over the finished lists.
TEST(ResultsConcurrencyTest, AReaderMeetsOnlyCompleteNodesAndCountsNeverAhead) {
    StoreOnly results;
    const ResultsHostBlock& block = *results.HostBlock();
    std::atomic<bool> readerStarted{false};
    std::atomic<bool> workerDone{false};

    std::thread worker([&] {
        while (!readerStarted.load()) std::this_thread::yield();
        for (uint32_t k = 0; k < Additions; ++k) {
            results.AppendFrame(FrameNumber(k));
            results.PlaceMarker(3ull * k + 1, k % 16, ChannelId(0, MarkerChannel));
            results.CommitFrames();
        }
        workerDone.store(true);
    });

    std::string fault;
    uint32_t walks = 0;
    uint32_t framesSeen = 0;
    // The worker spins until this is set, so it must come before the join, which would otherwise
    // never return.
    readerStarted.store(true);
    while (fault.empty() && !workerDone.load()) {
        fault = WalkOnce(block, framesSeen);
        ++walks;
    }
    worker.join();
    // A walk made during the appending may end early, so only this one can bring framesSeen up to
    // Additions. It is skipped after a fault to keep the first message.
    if (fault.empty()) fault = WalkOnce(block, framesSeen);  // and once more, complete

    EXPECT_EQ(fault, "") << "after " << walks << " walks";
    EXPECT_EQ(framesSeen, Additions);
    EXPECT_EQ(block.frameCount, Additions);
    EXPECT_EQ(block.markerLists[MarkerChannel].markerCount, Additions);
}

}  // namespace
