// The host's own run-store writer and capture: the chunked format a cursor reads.
#include <gtest/gtest.h>

#include <vector>

#include "capture/capture_set.h"
#include "capture/run_store_writer.h"
#include "contract/run_store_view.h"

namespace {

using contract::RunLevelBit;

std::vector<uint32_t> Words(const capture::RunStoreWriter& writer) {
    contract::RunStoreSnapshot store = contract::SnapshotOf(writer.Header());
    std::vector<uint32_t> words;
    for (uint32_t n = 0; n < store.runCount; ++n) words.push_back(contract::RunWordAt(store, n));
    return words;
}

TEST(RunStoreWriter, MergesRunsAndKeepsZeroLengthWords) {
    capture::RunStoreWriter writer;
    writer.LevelTo(true);       // empty store: only remembered
    EXPECT_EQ(writer.Header().runCount, 0u);
    writer.Extend(250);
    writer.Extend(50);          // merges
    writer.LevelTo(false);
    writer.LevelTo(true);       // two changes at one position
    writer.Extend(100);
    writer.LevelTo(false);      // a change at the end of the data
    EXPECT_EQ(Words(writer), (std::vector<uint32_t>{RunLevelBit | 300, 0, RunLevelBit | 100, 0}));
    EXPECT_EQ(writer.EndPosition(), 400u);
    EXPECT_EQ(writer.Header().chunkCount, 1u);
    EXPECT_EQ(writer.Header().chunkTable[0].startPosition, 0u);
    EXPECT_EQ(writer.Header().chunkTable[0].positionIndex[0], 0u);
}

TEST(RunStoreWriter, LongRunsAreCutAtTheWordLimit) {
    capture::RunStoreWriter writer;
    writer.Extend(3000000000ull);   // 0x7FFFFFFF and 852516353
    writer.Extend(1294967293ull);   // merges up to 2147483646, the longest merged word
    writer.Extend(1);               // no longer fits
    EXPECT_EQ(Words(writer), (std::vector<uint32_t>{0x7FFFFFFF, 2147483646u, 1}));
    EXPECT_EQ(writer.EndPosition(), 3000000000ull + 1294967293ull + 1);
}

TEST(RunStoreWriter, ChunksAndPositionIndex) {
    capture::RunStoreWriter writer;
    const uint32_t words = 16384 + 40;
    for (uint32_t n = 0; n < words; ++n) {
        writer.Extend(100 + n % 7);
        writer.LevelTo(!writer.CurrentLevel());
    }
    const contract::RunStoreHeader& header = writer.Header();
    EXPECT_EQ(header.runCount, words + 1);   // the last level change added a zero-length word
    ASSERT_EQ(header.chunkCount, 2u);
    uint64_t position = 0;
    contract::RunStoreSnapshot store = contract::SnapshotOf(header);
    for (uint32_t n = 0; n < header.runCount; ++n) {
        const contract::ChunkEntry& chunk = header.chunkTable[n / 16384];
        uint32_t slot = n % 16384;
        if (slot == 0) {
            EXPECT_EQ(chunk.startPosition, position) << n;
        }
        if (slot % 32 == 0) {
            EXPECT_EQ(chunk.positionIndex[slot / 32], position) << n;
        }
        position += contract::RunWordAt(store, n) & contract::RunLengthMask;
    }
    EXPECT_EQ(position, header.endPosition);
}

TEST(CaptureSet, ChannelZeroIsPaddedToTheEndOfTheCapture) {
    capture::CaptureSet capture(1000000);
    capture.Writer(3).Extend(100000);
    EXPECT_FALSE(capture.HasChannel(0));
    capture.PadChannelZeroTo(capture.EndPosition());
    const contract::CaptureInfo& info = capture.Info();
    EXPECT_EQ(info.sampleRate, 1000000u);
    EXPECT_EQ(info.endPositions[0], 100000u);
    EXPECT_EQ(info.runCounts[0], 1u);
    EXPECT_EQ(info.endPositions[3], 100000u);
    EXPECT_EQ(info.endPositions[1], 0u);
    EXPECT_EQ(info.chunkTables[1], nullptr);

    // A borrowed channel 0 that ends early is copied, not extended in its writer's store.
    capture::RunStoreWriter foreign;
    foreign.LevelTo(true);
    foreign.Extend(500);
    foreign.LevelTo(false);
    foreign.Extend(500);
    capture::CaptureSet borrowing(1000000);
    borrowing.Borrow(0, foreign.Header());
    borrowing.Writer(1).Extend(5000);
    borrowing.PadChannelZeroTo(borrowing.EndPosition());
    EXPECT_EQ(foreign.EndPosition(), 1000u);
    EXPECT_EQ(borrowing.Info().endPositions[0], 5000u);
    EXPECT_NE(borrowing.Info().chunkTables[0], foreign.Header().chunkTable);
}

}  // namespace
