// The UNI/O analyzer object: its entry points, slot values, results and simulation handover.
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "unio_decode_run.h"

// The plug-in's entry points, compiled into this test so they are called directly.
#include "exports.cpp"

namespace {

// Walks one analyzer from creation to destruction through the entry points, before any capture or
// results exist.
TEST(UnioAnalyzerObject, EntryPointsAndSlotValues) {
    ASSERT_STREQ(GetAnalyzerName(), "UNI/O");
    Analyzer* analyzer = CreateAnalyzer();
    ASSERT_NE(analyzer, nullptr);
    // Two char pointers compared with EXPECT_EQ are compared by address, so the object and the
    // entry point must return the very same string, not just equal text.
    EXPECT_EQ(analyzer->GetAnalyzerName(), GetAnalyzerName());
    EXPECT_EQ(analyzer->MinimumSampleRate(), 1000000u);
    EXPECT_FALSE(analyzer->WantsRerun());
    const AnalyzerHostBlock* block = analyzer->HostBlock();
    EXPECT_EQ(block->analyzer2Marker, 1u);
    EXPECT_EQ(block->settingsObject, static_cast<UnioAnalyzer*>(analyzer)->Settings());
    // No results object exists until PrepareResults has run, and the host must find null here
    // rather than a stale pointer.
    EXPECT_EQ(block->resultsObject, nullptr);
    DestroyAnalyzer(analyzer);
    DestroyAnalyzer(nullptr);
}

TEST(UnioAnalyzerObject, PrepareResultsReplacesTheResultsAndShowsBubblesOnScio) {
    UnioAnalyzerPtr analyzer(new UnioAnalyzer());
    analyzer->Settings()->channel = ChannelId{0, 5};
    analyzer->PrepareResults();
    UnioAnalyzerResults* first = analyzer->Results();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(analyzer->HostBlock()->resultsObject, first);
    // SCIO is channel 5, so the first entry names it and the second stays at 255.
    EXPECT_EQ(first->HostBlock()->bubbleChannels[0], 5u);
    EXPECT_EQ(first->HostBlock()->bubbleChannels[1], 255u);
    analyzer->PrepareResults();
    // The new address is not compared with the first one: once the old object is freed, its
    // successor may be placed at the same address.
    EXPECT_NE(analyzer->Results(), nullptr);
    EXPECT_EQ(analyzer->HostBlock()->resultsObject, analyzer->Results());
    EXPECT_EQ(analyzer->Results()->HostBlock()->bubbleChannels[0], 5u);
}

// When the new results object cannot be had, the host keeps the one it already reads.
TEST(UnioAnalyzerObject, PrepareResultsKeepsTheOldResultsWhenNoNewOnesCanBeHad) {
    UnioAnalyzerPtr analyzer(new UnioAnalyzer());
    analyzer->Settings()->channel = ChannelId{0, 0};
    analyzer->PrepareResults();
    UnioAnalyzerResults* first = analyzer->Results();
    // The failure is armed only for the second call, so its first allocation fails while the
    // results of the first call are complete.
    platform::FailAllocationAfter(1);
    analyzer->PrepareResults();
    platform::FailAllocationAfter(0);
    EXPECT_EQ(analyzer->Results(), first);
    EXPECT_EQ(analyzer->HostBlock()->resultsObject, first);
    // Reading through the old pointer also touches the object itself, which a sanitizer build
    // would report if it had been freed.
    EXPECT_EQ(first->HostBlock()->frameCount, 0u);
}

// Slot 2 hands the simulator's channel over; decoded, one cycle gives its three packets.
TEST(UnioAnalyzerObject, SimulationHandedOverBySlot2DecodesToThreePackets) {
    // Declared before the decoder and so destroyed after it: the capture below points into the run
    // store of this object's channel, without a copy.
    UnioAnalyzerPtr generator(new UnioAnalyzer());
    generator->Settings()->channel = ChannelId{0, 0};
    CaptureInfo hostInfo{};
    hostInfo.sampleRate = 1000000;
    generator->HostBlock()->captureInfo = &hostInfo;
    SimChannel* channels = nullptr;
    ASSERT_EQ(generator->GenerateSimulation(20000, 1000000, &channels), 1u);
    ASSERT_NE(channels, nullptr);
    const RunStoreHeader* store = channels->Block()->store;
    // Positions in the store are hundredths of a sample, so 20000 samples need an end position of
    // at least 2000000.
    ASSERT_GE(store->endPosition / 100, 20000u);

    UnioAnalyzerPtr decoder(new UnioAnalyzer());
    decoder->Settings()->channel = ChannelId{0, 0};
    CaptureInfo info{};
    info.sampleRate = 1000000;
    info.chunkTables[0] = store->chunkTable;
    info.chunkCounts[0] = store->chunkCount;
    info.runCounts[0] = store->runCount;
    info.endPositions[0] = store->endPosition;
    decoder->PrepareResults();
    ASSERT_TRUE(RunUntilParked(*decoder, info));

    using K = UnioFrameKind;
    struct Expected {
        K kind;
        uint64_t value;
        uint8_t flags;
    };
    std::vector<Expected> cycle;
    // Each packet has seven frames: header, address, four data bytes and a last data byte. The
    // header's 192 is eight bit periods of 24 samples. Flags 3 is MAK with SAK; the last byte has
    // SAK alone, which is 1.
    for (int t = 0; t < 3; ++t) {
        cycle.push_back({K::Header, 192, 0});
        cycle.push_back(t < 2 ? Expected{K::Address8, 0xA0, 3} : Expected{K::Address12, 0x008, 3});
        for (uint64_t v : {3, 0, 0, 1}) cycle.push_back({K::Data, v, 3});
        cycle.push_back({K::Data, 2, 1});
    }
    UnioAnalyzerResults& results = *decoder->Results();
    decoder->Results()->HostBlock()->hideDiscarded = 1;
    // More than one cycle is drawn to reach 20000 samples, so the count may exceed the 21 frames
    // of the first cycle, and only those are compared.
    ASSERT_GE(results.FrameCount(), cycle.size());
    for (size_t i = 0; i < cycle.size(); ++i) {
        const ResultFrame f = results.FrameAt(i);
        EXPECT_EQ(f.kind, uint8_t(cycle[i].kind)) << i;
        EXPECT_EQ(f.value1, cycle[i].value) << i;
        EXPECT_EQ(f.flags, cycle[i].flags) << i;
        // Frames 0 to 6 belong to packet 0, frame 7 opens packet 1.
        EXPECT_EQ(results.PacketOfFrame(i), i / 7) << i;
    }
}

}  // namespace
