// The host's own run-store writer and capture: the chunked format a cursor reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "capture/capture_set.h"
#include "capture/run_store_writer.h"
#include "contract/run_store_view.h"
#include "vector_forms.h"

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
    writer.LevelTo(true);  // empty store: only remembered
    EXPECT_EQ(writer.Header().runCount, 0u);
    writer.Extend(250);
    writer.Extend(50);  // merges
    writer.LevelTo(false);
    writer.LevelTo(true);  // two changes at one position
    writer.Extend(100);
    writer.LevelTo(false);  // a change at the end of the data
    EXPECT_EQ(Words(writer), (std::vector<uint32_t>{RunLevelBit | 300, 0, RunLevelBit | 100, 0}));
    EXPECT_EQ(writer.EndPosition(), 400u);
    EXPECT_EQ(writer.Header().chunkCount, 1u);
    EXPECT_EQ(writer.Header().chunkTable[0].startPosition, 0u);
    EXPECT_EQ(writer.Header().chunkTable[0].positionIndex[0], 0u);
}

TEST(RunStoreWriter, LongRunsAreCutAtTheWordLimit) {
    capture::RunStoreWriter writer;
    writer.Extend(3000000000ull);  // 0x7FFFFFFF and 852516353
    writer.Extend(1294967293ull);  // merges up to 2147483646, the longest merged word
    writer.Extend(1);              // no longer fits
    EXPECT_EQ(Words(writer), (std::vector<uint32_t>{0x7FFFFFFF, 2147483646u, 1}));
    EXPECT_EQ(writer.EndPosition(), 3000000000ull + 1294967293ull + 1);
}

// Chunks, position index and every word read back, over a store of many chunks.
TEST(RunStoreWriter, ChunksAndPositionIndex) {
    capture::RunStoreWriter writer;
    const uint32_t chunks = 8 + 64 + 3;
    const uint32_t words = 16384 * (chunks - 1) + 40;
    for (uint32_t n = 0; n < words; ++n) {
        writer.Extend(100 + n % 7);
        writer.LevelTo(!writer.CurrentLevel());
    }
    const contract::RunStoreHeader& header = writer.Header();
    EXPECT_EQ(header.runCount, words + 1);  // the last level change added a zero-length word
    ASSERT_EQ(header.chunkCount, chunks);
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
        const uint32_t word = contract::RunWordAt(store, n);
        const uint32_t expected = n == words ? 0 : (n % 2 == 0 ? 0 : RunLevelBit) | (100 + n % 7);
        if (word != expected) {
            ADD_FAILURE() << "word " << n << " reads " << word << ", written " << expected;
            break;
        }
        position += word & contract::RunLengthMask;
    }
    EXPECT_EQ(position, header.endPosition);
}

// Everything a reader sees of a store: words, chunk starts, position index, end, level.
struct StoreImage {
    std::vector<uint32_t> words;
    std::vector<uint64_t> chunkStarts, index;
    uint64_t end = 0;
    bool level = false;
    bool operator==(const StoreImage& other) const {
        return words == other.words && chunkStarts == other.chunkStarts && index == other.index && end == other.end &&
               level == other.level;
    }
};

StoreImage ImageOf(const capture::RunStoreWriter& writer) {
    const contract::RunStoreHeader& header = writer.Header();
    StoreImage image{Words(writer), {}, {}, header.endPosition, writer.CurrentLevel()};
    for (uint32_t chunk = 0; chunk < header.chunkCount; ++chunk) {
        image.chunkStarts.push_back(header.chunkTable[chunk].startPosition);
        const uint32_t words = std::min<uint32_t>(header.runCount - chunk * 16384, 16384);
        for (uint32_t entry = 0; entry * 32 < words; ++entry)
            image.index.push_back(header.chunkTable[chunk].positionIndex[entry]);
    }
    return image;
}

// The bulk form writes what one ToggleAt per change writes, whatever the store holds
// before it: runs across chunk ends, runs too long for one word, an open word that has
// a length already, an empty store.
TEST(RunStoreWriter, TogglesAtWritesWhatToggleAtDoes) {
    struct Case {
        const char* what;
        uint64_t lead;    // the store's first run (0: empty store)
        bool extendLast;  // the last word merged a length before the toggles
        uint64_t base;
        std::vector<uint32_t> gaps;  // between successive toggles, in hundredths
        size_t repeat;               // the gaps again and again
    };
    const Case cases[] = {
        {"empty store", 0, false, 500, {100, 300}, 10},
        {"after a first run", 700, false, 700, {100, 200, 300}, 10},
        {"an open word with a length", 700, true, 900, {100}, 10},
        {"across two chunk ends", 100, false, 100, {100, 100, 700}, 12000},
        {"a run too long for one word first", 100, false, 3000000000ull, {100}, 40},
        {"a run too long for one word inside", 100, false, 200, {100, 2147483647u, 100}, 1},
        {"a run of the longest word inside", 100, false, 200, {100, 2147483646u, 100}, 1},
        {"toggles at the base itself", 100, false, 100, {0, 100}, 30},
    };
    host_test::ForEachVectorForm([&] {
        for (const Case& c : cases) {
            capture::RunStoreWriter bulk, single;
            for (capture::RunStoreWriter* writer : {&bulk, &single}) {
                writer->LevelTo(true);
                if (c.lead) writer->ToggleAt(c.lead);
                if (c.extendLast) writer->ExtendTo(c.lead + 50);
            }
            std::vector<uint32_t> offsets;
            uint32_t at = 0;
            for (size_t n = 0; n < c.repeat; ++n)
                for (uint32_t gap : c.gaps) offsets.push_back(at += gap);
            if (c.base + offsets.front() <= bulk.EndPosition()) offsets.erase(offsets.begin());
            bulk.TogglesAt(c.base, offsets.data(), offsets.size());
            for (uint32_t offset : offsets) single.ToggleAt(c.base + offset);
            EXPECT_TRUE(ImageOf(bulk) == ImageOf(single)) << c.what;
            EXPECT_EQ(bulk.Header().runCount, single.Header().runCount) << c.what;
        }
    });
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
