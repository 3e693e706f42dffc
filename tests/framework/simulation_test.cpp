/*
 * Checks the simulated signal: SimChannel records levels and durations as run words,
 * SimChannelGroup keeps up to 32 channels in slots, SimClock turns periods and seconds into sample
 * counts, and BitSource hands out the bits of a value. Hold lengthens the current run and a level
 * change starts a new one; the tests then read the store behind Block() directly. Positions in the
 * store are in hundredths of a sample, while Position() is in whole samples. The allocation tests
 * arm a countdown in platform, let one allocation fail, disarm it and check what state is left.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <analyzer_framework/simulation.h>
#include <platform/platform.h>

namespace {

// A run word carries its level in RunLevelBit and its length in hundredths of a sample in the
// rest, so High(300) is three samples at level 1.
constexpr RunWord High(uint32_t hundredths) { return RunLevelBit | hundredths; }
constexpr RunWord Low(uint32_t hundredths) { return hundredths; }

const RunStoreHeader& StoreOf(const SimChannel& channel) { return *channel.Block()->store; }

std::vector<RunWord> Words(const RunStoreHeader& store) {
    std::vector<RunWord> words;
    for (uint32_t n = 0; n < store.runCount; ++n)
        words.push_back(store.chunkTable[n / RunWordsPerChunk].runWords[n % RunWordsPerChunk]);
    return words;
}

// The invariants a host relies on when it reads a store.
void ExpectValidStore(const RunStoreHeader& store) {
    // Rounds up: 16384 words need 1 chunk, 16385 need 2, none need 0. ASSERT leaves this function
    // only, so the calling test goes on after a failure; here that keeps the loop from indexing
    // chunks that do not exist.
    ASSERT_EQ(store.chunkCount, (store.runCount + RunWordsPerChunk - 1) / RunWordsPerChunk);
    uint64_t position = 0;
    for (uint32_t n = 0; n < store.runCount; ++n) {
        const ChunkEntry& chunk = store.chunkTable[n / RunWordsPerChunk];
        uint32_t slot = n % RunWordsPerChunk;
        if (slot == 0) {
            ASSERT_EQ(chunk.startPosition, position) << "chunk " << n / RunWordsPerChunk;
        }
        if (slot % PositionIndexStride == 0) {
            ASSERT_EQ(chunk.positionIndex[slot / PositionIndexStride], position) << "word " << n;
        }
        position += RunLength(chunk.runWords[slot]);
    }
    ASSERT_EQ(store.endPosition, position);
}

// Alternating one-sample runs: word n starts at position 100 n.
void WriteAlternatingWords(SimChannel& channel, uint32_t count) {
    // Expects a new channel at level 0; even words are then low and odd words high. This first
    // Hold is outside the loop, so a count of 0 would still write one word.
    channel.Hold(1);
    for (uint32_t n = 1; n < count; ++n) {
        channel.Toggle();
        channel.Hold(1);
    }
}

struct AllocationGuard {
    // ASSERT macros return from the test early; the destructor disarms the countdown then too, so
    // it cannot hit an allocation of the next test.
    ~AllocationGuard() { platform::FailAllocationAfter(0); }
};

TEST(SimChannel, NewChannelIsEmptyAndWritesNothingBeforeItsFirstHold) {
    SimChannel channel;
    ASSERT_NE(channel.Block(), nullptr);
    const SimChannelBlock& block = *channel.Block();
    EXPECT_EQ(block.channel, nullptr);
    ASSERT_NE(block.store, nullptr);
    EXPECT_NE(block.store->chunkTable, nullptr);
    const uint8_t zeros[sizeof(block.store->captureWords)] = {};
    EXPECT_EQ(std::memcmp(block.store->captureWords, zeros, sizeof(zeros)), 0);
    EXPECT_EQ(channel.Position(), 0);

    // A Hold of 0 samples does not count as the first Hold: the following LevelTo still finds an
    // empty store and changes the level without writing a word.
    channel.Hold(0);
    channel.LevelTo(1);
    EXPECT_EQ(channel.Level(), 1u);
    EXPECT_EQ(block.currentLevel, 1u);
    EXPECT_EQ(block.store->runCount, 0u);
    EXPECT_EQ(block.store->chunkCount, 0u);
    EXPECT_EQ(block.store->endPosition, 0u);

    // The first Hold takes the level set before it.
    channel.Hold(3);
    EXPECT_EQ(Words(*block.store), (std::vector<RunWord>{High(300)}));
}

TEST(SimChannel, RecordsChannelRateAndLevelsInItsBlock) {
    SimChannel channel;
    channel.Attach(ChannelId{0x1122334455667788ull, 5});
    channel.SetSimRate(2500000);
    channel.SetInitialLevel(7);
    const SimChannelBlock& block = *channel.Block();
    ASSERT_NE(block.channel, nullptr);
    EXPECT_EQ(block.channel->deviceId, 0x1122334455667788ull);
    EXPECT_EQ(block.channel->channelIndex, 5u);
    EXPECT_EQ(block.sampleRate, 2500000u);
    EXPECT_EQ(block.initialLevel, 7u);
    EXPECT_EQ(block.currentLevel, 1u);
    EXPECT_EQ(channel.Level(), 1u);

    // A second Attach reuses the record.
    const ChannelId* record = block.channel;
    channel.Attach(ChannelId{1, 9});
    EXPECT_EQ(block.channel, record);
    EXPECT_EQ(block.channel->channelIndex, 9u);
}

TEST(SimChannel, HoldsMergeAndLevelChangesStartNewWords) {
    SimChannel channel;
    channel.SetInitialLevel(1);
    channel.Hold(10);
    channel.LevelTo(0);
    channel.Hold(5);
    EXPECT_EQ(Words(StoreOf(channel)), (std::vector<RunWord>{High(1000), Low(500)}));
    EXPECT_EQ(channel.Position(), 15);

    // Same level merges; LevelTo to the current level writes nothing.
    channel.LevelTo(0);
    channel.Hold(2);
    EXPECT_EQ(Words(StoreOf(channel)), (std::vector<RunWord>{High(1000), Low(700)}));

    // Two level changes on one position leave a word of length 0.
    channel.LevelTo(1);
    channel.LevelTo(0);
    channel.Hold(1);
    // At position 17 LevelTo(1) opens High(0) and LevelTo(0) opens another low word, which the
    // Hold fills. Low(700) is not taken up again, although it has the same level.
    EXPECT_EQ(Words(StoreOf(channel)), (std::vector<RunWord>{High(1000), Low(700), High(0), Low(100)}));
    EXPECT_EQ(channel.Position(), 18);
    ExpectValidStore(StoreOf(channel));
}

TEST(SimChannel, LongHoldsAreCutIntoPiecesAndMergeStaysBelowTheLimit) {
    SimChannel channel;
    channel.Hold(30000000);  // 3000000000 hundredths
    // 3000000000 - 0x7FFFFFFF leaves 852516353. Both pieces have the same level, so a reader must
    // not take a new word for a level change.
    EXPECT_EQ(Words(StoreOf(channel)), (std::vector<RunWord>{Low(0x7FFFFFFF), Low(852516353)}));
    EXPECT_EQ(StoreOf(channel).endPosition, 3000000000ull);
    EXPECT_EQ(channel.Position(), 30000000);

    SimChannel nearLimit;
    nearLimit.Hold(21474836);  // 2147483600 hundredths
    nearLimit.Hold(1);         // 2147483700 would reach the limit: a new word
    EXPECT_EQ(Words(StoreOf(nearLimit)), (std::vector<RunWord>{Low(2147483600), Low(100)}));

    SimChannel longest;
    longest.Hold(0xFFFFFFFFu);
    EXPECT_EQ(StoreOf(longest).endPosition, 429496729500ull);
    // 200 full pieces of 2147483647 make 429496729400; the missing 100 need the 201st word.
    EXPECT_EQ(StoreOf(longest).runCount, 201u);
    ExpectValidStore(StoreOf(longest));
}

TEST(SimChannel, WordsFillChunksAndThePositionIndex) {
    SimChannel channel;
    WriteAlternatingWords(channel, RunWordsPerChunk);
    const RunStoreHeader& store = StoreOf(channel);
    EXPECT_EQ(store.chunkCount, 1u);
    EXPECT_EQ(store.chunkTable[0].startPosition, 0u);
    EXPECT_EQ(store.chunkTable[0].positionIndex[0], 0u);
    EXPECT_EQ(store.chunkTable[0].positionIndex[1], 3200u);  // word 32

    const uint64_t endBefore = store.endPosition;
    channel.Toggle();  // the 16385th word
    EXPECT_EQ(store.chunkCount, 2u);
    EXPECT_EQ(store.runCount, RunWordsPerChunk + 1);
    EXPECT_EQ(store.chunkTable[1].startPosition, endBefore);
    EXPECT_EQ(store.chunkTable[1].positionIndex[0], endBefore);
    EXPECT_EQ(store.chunkTable[1].runWords[0], Low(0));
    channel.Hold(4);
    // The Toggle already opened the word with length 0, so Hold lengthens it in place instead of
    // adding a word.
    EXPECT_EQ(store.chunkTable[1].runWords[0], Low(400));
    ExpectValidStore(store);
}

TEST(SimChannelGroup, FillsSlotsFromTheLowestAndHoldsEveryChannel) {
    SimChannelGroup group;
    const SimChannelGroupBlock& block = *group.Block();
    SimChannel* a = group.AddSimChannel(ChannelId{0, 3}, 1000000, 1);
    SimChannel* b = group.AddSimChannel(ChannelId{0, 1}, 1000000, 0);
    SimChannel* c = group.AddSimChannel(ChannelId{0, 7}, 1000000, 5);
    EXPECT_EQ(group.ChannelCount(), 3u);
    SimChannel* list = group.ChannelList();
    // A SimChannel here is no more than its entry in objects: the list starts at objects[0], and
    // adding 1 to the pointer reaches the next slot's channel. This needs SimChannel to be the
    // size of one block pointer.
    EXPECT_EQ(static_cast<void*>(list), static_cast<const void*>(&block.objects[0]));
    EXPECT_EQ(reinterpret_cast<const uint8_t*>(list) - reinterpret_cast<const uint8_t*>(&block), 128);
    EXPECT_EQ(a, list + 0);
    EXPECT_EQ(b, list + 1);
    EXPECT_EQ(c, list + 2);
    EXPECT_EQ(block.slots[2], c);
    EXPECT_EQ(block.slots[3], nullptr);
    EXPECT_EQ(block.objects[2], c->Block());
    EXPECT_EQ(c->Block()->channel->channelIndex, 7u);
    EXPECT_EQ(c->Block()->sampleRate, 1000000u);
    EXPECT_EQ(c->Block()->initialLevel, 5u);
    EXPECT_EQ(c->Level(), 1u);

    group.Hold(10);
    b->Toggle();
    group.Hold(5);
    EXPECT_EQ(Words(StoreOf(*a)), (std::vector<RunWord>{High(1500)}));
    EXPECT_EQ(Words(StoreOf(*b)), (std::vector<RunWord>{Low(1000), High(500)}));
    EXPECT_EQ(c->Position(), 15);

    for (uint32_t i = 3; i < SimGroupSlots; ++i) ASSERT_NE(group.AddSimChannel(ChannelId{0, 0}, 1, 0), nullptr);
    EXPECT_EQ(group.AddSimChannel(ChannelId{0, 0}, 1, 0), nullptr);  // the 33rd
    EXPECT_EQ(group.ChannelCount(), SimGroupSlots);
}

TEST(SimChannelGroup, ClearEmptiesEverySlotAndLaterChannelsStartEmpty) {
    SimChannelGroup group;
    SimChannel* first = group.AddSimChannel(ChannelId{0, 2}, 100, 1);
    group.AddSimChannel(ChannelId{0, 4}, 100, 0);
    group.Hold(50);
    group.Clear();
    EXPECT_EQ(group.ChannelCount(), 0u);
    for (uint32_t i = 0; i < SimGroupSlots; ++i) {
        EXPECT_EQ(group.Block()->slots[i], nullptr);
        EXPECT_EQ(group.Block()->objects[i], nullptr);
    }
    group.Hold(10);  // no channel in use: nothing to extend

    SimChannel* again = group.AddSimChannel(ChannelId{0, 6}, 200, 0);
    // Slot 0 is the lowest free one again, so the address comes back. A pointer kept from before
    // Clear can therefore refer to a later channel.
    EXPECT_EQ(again, first);
    EXPECT_EQ(again->Position(), 0);
    EXPECT_EQ(StoreOf(*again).runCount, 0u);
    EXPECT_EQ(again->Block()->channel->channelIndex, 6u);
    EXPECT_EQ(group.ChannelCount(), 1u);
}

TEST(SimClock, TurnsPeriodsAndSecondsIntoSampleCounts) {
    struct Case {
        double target;
        uint32_t rate;
        double periods;
        uint32_t samples;
    };
    // Samples are periods * rate / target, cut to a whole number and raised to at least 1. Half a
    // period at 1000000 and 40000 is 12.5, giving 12. With 40000.9 left as it is, the fifth row
    // would come to 24.99 and give 24 instead of 25.
    const Case cases[] = {
        {40000.0, 1000000, 0.5, 12},
        {40000.0, 1000000, 10.0, 250},
        {40000.0, 10, 0.5, 1},  // below one sample: one
        {100000.0, 1000000, 12, 120},
        {40000.9, 1000000, 1, 25},       // target truncated to 40000
        {0.0, 1000000, 1, 0xFFFFFFFFu},  // no target: saturates instead of overflowing
        {40000.0, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SimClock clock;
        clock.SetRates(c.target, c.rate);
        EXPECT_EQ(clock.SamplesForPeriods(c.periods), c.samples) << c.target << " Hz at " << c.rate;
    }
    SimClock clock;
    clock.SetRates(40000.0, 1000);
    EXPECT_EQ(clock.SamplesForSeconds(0.5), 500u);
    EXPECT_EQ(clock.SamplesForSeconds(0.0), 1u);
    clock.SetRates(40000.0, 10000000);
    EXPECT_EQ(clock.SamplesForSeconds(0.0006), 5999u);  // 0.0006 is just below in binary
    clock.SetRates(1.0, 4000000000u);
    // Seconds keep the low 32 bits where periods saturate: 8000000000 - 4294967296 is 3705032704.
    EXPECT_EQ(clock.SamplesForSeconds(2.0), 3705032704u);  // low 32 bits of 8000000000
}

TEST(BitSource, YieldsExactlyItsBitsInEitherOrderThenZeros) {
    struct Case {
        uint64_t value;
        uint32_t order;
        uint32_t count;
        std::string bits;  // in the order they come out
    };
    const std::string inner(62, '0');
    const Case cases[] = {
        {0xA0, MostSignificantFirst, 8, "10100000"},
        {0x01, LeastSignificantFirst, 1, "1"},
        {0x06, 7, 4, "0110"},  // any non-zero order is least significant first
        {0xFF, MostSignificantFirst, 0, ""},
        {0xFF, LeastSignificantFirst, 0, ""},
        {0x8000000000000002ull, MostSignificantFirst, 64, "1" + std::string(61, '0') + "10"},
        {0x8000000000000002ull, LeastSignificantFirst, 64, "01" + std::string(61, '0') + "1"},
        // More than 64 bits: the value reads as zero-extended.
        {0x8000000000000001ull, MostSignificantFirst, 66, "001" + inner + "1"},
        {0x8000000000000001ull, LeastSignificantFirst, 66, "1" + inner + "100"},
    };
    for (const Case& c : cases) {
        BitSource source(c.value, c.order, c.count);
        std::string got;
        // Eight calls beyond the count must give zeros; for 0xFF with a count of 0 this shows that
        // no bit of the value comes through.
        for (uint32_t i = 0; i < c.count + 8; ++i) got += source.NextBit() ? '1' : '0';
        EXPECT_EQ(got, c.bits + std::string(8, '0'))
            << std::hex << c.value << " order " << c.order << " count " << std::dec << c.count;
    }
}

TEST(SimChannelAllocation, FailedCreationLeavesAChannelThatDoesNothing) {
    AllocationGuard guard;
    // Creation takes the block, the header and the chunk table, in that order.
    for (uint64_t failing = 1; failing <= 3; ++failing) {
        platform::FailAllocationAfter(failing);
        SimChannel channel;
        platform::FailAllocationAfter(0);
        channel.Attach(ChannelId{0, 1});
        channel.SetInitialLevel(1);
        channel.Hold(10);
        channel.Toggle();
        channel.Hold(10);
        EXPECT_EQ(channel.Position(), 0) << "allocation " << failing;
        if (failing == 3) {
            ASSERT_NE(channel.Block(), nullptr);
            // A missing chunk table leaves the block and header in place; for the first two
            // failures there is no block and StoreOf would follow a null pointer.
            const RunStoreHeader& store = StoreOf(channel);
            EXPECT_EQ(store.chunkTable, nullptr);
            EXPECT_EQ(store.runCount, 0u);
            EXPECT_EQ(store.chunkCount, 0u);
            EXPECT_EQ(store.endPosition, 0u);
        } else {
            EXPECT_EQ(channel.Block(), nullptr) << "allocation " << failing;
        }
    }
}

TEST(SimChannelAllocation, ChunkThatCannotBeAllocatedStopsTheChannel) {
    AllocationGuard guard;
    // Chunk 0: its run words (first) or its position index (second).
    for (uint64_t failing = 1; failing <= 2; ++failing) {
        SimChannel channel;
        // Armed after construction, so the count starts with the allocations of the first Hold.
        platform::FailAllocationAfter(failing);
        channel.Hold(10);
        platform::FailAllocationAfter(0);
        // Memory is available again, yet the channel stays stopped: one failed chunk ends it for
        // good, so later runs cannot follow a gap.
        channel.Hold(10);
        channel.Toggle();
        channel.Hold(10);
        EXPECT_EQ(channel.Position(), 0);
        EXPECT_EQ(StoreOf(channel).runCount, 0u);
        EXPECT_EQ(StoreOf(channel).chunkCount, 0u);
    }

    // Chunk 1: what was written stays, and nothing more is added, not even to the last word.
    SimChannel channel;
    WriteAlternatingWords(channel, RunWordsPerChunk);
    const RunStoreHeader& store = StoreOf(channel);
    const uint64_t end = store.endPosition;
    const RunWord last = store.chunkTable[0].runWords[RunWordsPerChunk - 1];
    platform::FailAllocationAfter(1);
    // Chunk 0 is full, so the new word needs chunk 1 and meets the failure. Holds after it must
    // not lengthen the last word, which would record time at a level that has already changed.
    channel.Toggle();
    platform::FailAllocationAfter(0);
    channel.Hold(10);
    channel.Toggle();
    channel.Hold(10);
    EXPECT_EQ(store.chunkCount, 1u);
    EXPECT_EQ(store.runCount, RunWordsPerChunk);
    EXPECT_EQ(store.endPosition, end);
    EXPECT_EQ(store.chunkTable[0].runWords[RunWordsPerChunk - 1], last);
    EXPECT_EQ(channel.Position(), static_cast<int64_t>(end / 100));
    ExpectValidStore(store);
}

TEST(SimChannelAllocation, FullChunkTableStopsTheChannelInsteadOfWritingPastIt) {
    // 65536 real chunks do not fit a 32-bit process: make the store look full by
    // pointing the last table entry at chunk 0, then restore it before destruction.
    SimChannel channel;
    WriteAlternatingWords(channel, RunWordsPerChunk);
    RunStoreHeader& store = *channel.Block()->store;
    const uint64_t end = store.endPosition;
    // With the counts set below, the last word is looked up through entry 65535, which must lead
    // to real arrays.
    store.chunkTable[ChunkTableEntries - 1] = store.chunkTable[0];
    store.chunkCount = ChunkTableEntries;
    // 65536 * 16384 is 2^30 and fits 32 bits. As a multiple of the chunk size it makes the next
    // word ask for a new chunk.
    store.runCount = ChunkTableEntries * RunWordsPerChunk;
    const uint64_t allocationsBefore = platform::AllocationCount();
    channel.Toggle();
    channel.Hold(10);
    channel.Toggle();
    channel.Hold(10);
    EXPECT_EQ(platform::AllocationCount(), allocationsBefore);
    EXPECT_EQ(store.chunkCount, ChunkTableEntries);
    EXPECT_EQ(store.runCount, ChunkTableEntries * RunWordsPerChunk);
    EXPECT_EQ(store.endPosition, end);
    // The last entry still shares the arrays of chunk 0, so the counts must go back to one chunk
    // before the destructor runs.
    store.chunkCount = 1;
    store.runCount = RunWordsPerChunk;
}

TEST(SimChannelGroupAllocation, FailedAllocationsGiveNoChannelAndKeepSlotsInOrder) {
    AllocationGuard guard;
    {
        platform::FailAllocationAfter(1);
        SimChannelGroup group;
        platform::FailAllocationAfter(0);
        // The group's own block is missing; allocations work again, so the null comes from that
        // state. Hold and Clear must accept it as well.
        EXPECT_EQ(group.AddSimChannel(ChannelId{0, 1}, 100, 0), nullptr);
        EXPECT_EQ(group.ChannelCount(), 0u);
        EXPECT_EQ(group.ChannelList(), nullptr);
        group.Hold(10);
        group.Clear();
    }
    // A channel block, its header, or its channel record (fourth) that cannot be had.
    for (uint64_t failing : {1, 2, 4}) {
        SimChannelGroup group;
        platform::FailAllocationAfter(failing);
        EXPECT_EQ(group.AddSimChannel(ChannelId{0, 1}, 100, 0), nullptr) << "allocation " << failing;
        platform::FailAllocationAfter(0);
        EXPECT_EQ(group.ChannelCount(), 0u);
        EXPECT_EQ(group.Block()->objects[0], nullptr);
        // A failed add must not use up its slot: the next channel lands in slot 0, so the list has
        // no gap.
        SimChannel* next = group.AddSimChannel(ChannelId{0, 2}, 100, 0);
        EXPECT_EQ(next, group.ChannelList());
        EXPECT_EQ(group.ChannelCount(), 1u);
    }
}

}  // namespace
