// The one-way out-of-memory state, driven by making one heap allocation fail.
#include <analyzer_framework/analyzer_results.h>
#include <platform/platform.h>

#include <gtest/gtest.h>

#include "support/store_only_results.h"

#include <cstring>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// Heap bytes in use, where the C library can tell; elsewhere the leak check is the
// sanitizer and valgrind runs.
size_t HeapInUse() {
#if defined(__GLIBC__)
    return mallinfo2().uordblks;
#else
    return 0;
#endif
}

ResultFrame Frame(int64_t k) {
    ResultFrame frame{};
    frame.firstSample = 2 * k;
    frame.lastSample = 2 * k + 1;
    frame.value1 = static_cast<uint64_t>(k);
    return frame;
}

class ResultsOutOfMemoryTest : public testing::Test {
protected:
    void TearDown() override { platform::FailAllocationAfter(0); }
};

// Fills a results object until an allocation fails, checks what the host then sees, and
// destroys it; with measureHeap, the heap must be back where it was.
void FailThenReadBack(bool measureHeap) {
    const size_t heapBefore = HeapInUse();
    auto* results = new StoreOnly;
    ResultsHostBlock& block = *results->HostBlock();
    const ChannelId channel(0, 4);

    // Packet 0 closed, packet 1 open; then frames and markers until an allocation fails.
    results->AppendFrame(Frame(0));
    results->ClosePacket();
    platform::FailAllocationAfter(1);
    int64_t k = 1;
    for (; k < 1000000 && block.outOfMemory == 0; ++k) {
        results->AppendFrame(Frame(k));
        results->PlaceMarker(static_cast<uint64_t>(k), MarkerOne, channel);
    }
    ASSERT_EQ(block.outOfMemory, 1u);
    ASSERT_GT(k, 2) << "the first nodes should have fitted in memory already held";

    // What was stored up to the failure, as the host walks it.
    std::vector<uint64_t> frames;
    for (const FrameNode* node = block.frameHead; node != nullptr; node = node->next)
        frames.push_back(node->frame.value1);
    std::vector<uint64_t> markers;
    for (const MarkerNode* node = block.markerLists[4].markerHead; node != nullptr; node = node->next) {
        markers.push_back(node->sample);
    }
    ASSERT_EQ(frames.size(), block.frameCount);
    ASSERT_EQ(markers.size(), block.markerLists[4].markerCount);
    for (size_t n = 0; n < frames.size(); ++n) ASSERT_EQ(frames[n], n);
    for (size_t n = 0; n < markers.size(); ++n) ASSERT_EQ(markers[n], n + 1);
    EXPECT_EQ(block.frameTail->frame.value1, frames.back());
    EXPECT_EQ(block.markerLists[4].markerTail->sample, markers.back());

    // Nothing more is added, even to a new channel, and discarding stops.
    const uint32_t frameCount = block.frameCount;
    platform::FailAllocationAfter(0);
    results->AppendFrame(Frame(2000000));
    results->PlaceMarker(5000000, MarkerZero, channel);
    results->PlaceMarker(1, MarkerZero, ChannelId(0, 9));
    results->DiscardPacket();
    EXPECT_EQ(block.frameCount, frameCount);
    EXPECT_EQ(block.frameTail->frame.value1, frames.back());
    EXPECT_EQ(block.markerLists[4].markerCount, markers.size());
    EXPECT_EQ(block.markerLists[9].markerHead, nullptr);
    EXPECT_EQ(block.outOfMemory, 1u);
    for (const FrameNode* node = block.frameHead; node != nullptr; node = node->next) EXPECT_EQ(node->visible, 1u);

    // The host-side readers still work.
    EXPECT_EQ(results->FrameCount(), frameCount);
    EXPECT_EQ(results->FrameAt(frameCount - 1).value1, frames.back());
    EXPECT_EQ(results->PacketOfFrame(0), 0u);
    EXPECT_EQ(results->PacketOfFrame(1), 1u);
    results->ClearResultText();
    results->AddResultText("still", " here");
    EXPECT_STREQ(block.textArea, "still here");

    // Slot 0 with the free flag gives every node and the block back.
    std::vector<uint64_t>().swap(frames);
    std::vector<uint64_t>().swap(markers);
    results->DeletingDestructor(1);
    if (measureHeap && heapBefore != 0) {
        EXPECT_EQ(HeapInUse(), heapBefore);
    }
}

TEST_F(ResultsOutOfMemoryTest, AfterAFailedAllocationNothingIsAddedAndWhatIsStoredStaysReadable) {
    // The first round takes the one-time allocations of the run-time library and the test
    // framework; the second must give back exactly what it took.
    FailThenReadBack(false);
    if (HasFatalFailure()) return;
    FailThenReadBack(true);
}

TEST_F(ResultsOutOfMemoryTest, AMarkerThatWouldStillFitIsRefusedAfterAFrameFailed) {
    // A failed frame may leave room for a marker in the memory already held; the marker must
    // be refused all the same. Several fillings put the failure at different remainders.
    const ChannelId channel(0, 3);
    for (uint64_t markersFirst = 1; markersFirst <= 8; ++markersFirst) {
        StoreOnly results;
        ResultsHostBlock& block = *results.HostBlock();
        for (uint64_t m = 1; m <= markersFirst; ++m) results.PlaceMarker(m, MarkerOne, channel);
        for (int64_t k = 0; k < 100000 && block.outOfMemory == 0; ++k) {
            platform::FailAllocationAfter(1);
            results.AppendFrame(Frame(k));
        }
        platform::FailAllocationAfter(0);
        ASSERT_EQ(block.outOfMemory, 1u);
        results.PlaceMarker(1000000, MarkerZero, channel);
        EXPECT_EQ(block.markerLists[3].markerCount, markersFirst) << markersFirst << " markers first";
        EXPECT_EQ(block.markerLists[3].markerTail->sample, markersFirst);
    }
}

TEST_F(ResultsOutOfMemoryTest, NodesComeFromBlocksNotOneHeapCallEach) {
    StoreOnly results;
    ResultsHostBlock& block = *results.HostBlock();
    const uint64_t allocationsBefore = platform::AllocationCount();
    for (int64_t k = 0; k < 1025; ++k) results.AppendFrame(Frame(k));
    for (uint64_t k = 0; k < 1025; ++k) results.PlaceMarker(k, MarkerOne, ChannelId(0, 2));
    // 2050 nodes and 4 index nodes, about 74 KiB: two blocks of nodes at most.
    const uint64_t allocations = platform::AllocationCount() - allocationsBefore;
    EXPECT_GE(allocations, 1u);
    EXPECT_LE(allocations, 3u);
    EXPECT_EQ(block.frameCount, 1025u);
    EXPECT_EQ(block.markerLists[2].markerCount, 1025u);
    EXPECT_EQ(block.outOfMemory, 0u);
}

TEST_F(ResultsOutOfMemoryTest, AStoreWhoseBlockCannotBeHadDoesNothingAndCrashesNothing) {
    platform::FailAllocationAfter(1);
    StoreOnly results;
    EXPECT_FALSE(results.IsUsable());
    EXPECT_EQ(results.HostBlock(), nullptr);
    EXPECT_EQ(results.AppendFrame(ResultFrame{}), 0u);
    EXPECT_EQ(results.ClosePacket(), 0u);
    results.DiscardPacket();
    results.PlaceMarker(1, MarkerOne, ChannelId(0, 1));
    results.ShowBubblesOn(ChannelId(0, 1));
    results.ClearResultText();
    results.AddResultText("text");
    EXPECT_EQ(results.FrameCount(), 0u);
    ResultFrame zero{};
    ResultFrame frame = results.FrameAt(0);
    EXPECT_EQ(std::memcmp(&frame, &zero, sizeof frame), 0);
    EXPECT_EQ(results.PacketOfFrame(0), 0u);
    EXPECT_FALSE(results.ExportProgress(1, 2));
}

}  // namespace
