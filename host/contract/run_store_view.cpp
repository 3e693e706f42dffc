/*
 * Turns the two descriptions of a run store, its own header or one channel of a capture, into one
 * snapshot form, and decodes run words from it. Each word carries a level in its top bit and a
 * length in the other 31. The snapshot copies the counts but only points at the chunks, so those
 * must outlive it.
 */
#include "contract/run_store_view.h"

namespace contract {

RunStoreSnapshot SnapshotOf(const RunStoreHeader& header) {
    RunStoreSnapshot store;
    store.chunkTable = header.chunkTable;
    store.chunkCount = header.chunkCount;
    store.runCount = header.runCount;
    store.endPosition = header.endPosition;
    // Words beyond the chunks the table holds cannot be read.
    uint64_t readable = static_cast<uint64_t>(store.chunkCount) * WordsPerChunk;
    if (!store.chunkTable) readable = 0;
    // Two chunks hold 32768 words, so a runCount of 40000 is cut to 32768.
    if (store.runCount > readable) store.runCount = static_cast<uint32_t>(readable);
    return store;
}

RunStoreSnapshot SnapshotOf(const CaptureInfo& info, uint32_t channelIndex) {
    RunStoreSnapshot store;
    if (channelIndex >= ChannelCount) return store;
    store.chunkTable = info.chunkTables[channelIndex];
    store.chunkCount = info.chunkCounts[channelIndex];
    store.runCount = info.runCounts[channelIndex];
    store.endPosition = info.endPositions[channelIndex];
    return store;
}

// Word 16385 is word 1 of chunk 1.
uint32_t RunWordAt(const RunStoreSnapshot& store, uint32_t n) {
    return store.chunkTable[n / WordsPerChunk].runWords[n % WordsPerChunk];
}

bool InitialLevel(const RunStoreSnapshot& store) {
    return store.runCount > 0 && (RunWordAt(store, 0) & RunLevelBit) != 0;
}

void ForEachLevelChange(const RunStoreSnapshot& store, const std::function<void(uint64_t, bool)>& visit) {
    if (store.runCount == 0) return;
    bool level = InitialLevel(store);
    uint64_t position = 0;
    for (uint32_t n = 0; n < store.runCount; ++n) {
        uint32_t word = RunWordAt(store, n);
        bool wordLevel = (word & RunLevelBit) != 0;
        // Starting from the first word's own level, that word never reports a change. High 10,
        // High 5, Low 3 gives a single visit, at position 15 with Low.
        if (wordLevel != level) {
            visit(position, wordLevel);
            level = wordLevel;
        }
        position += word & RunLengthMask;
    }
}

}  // namespace contract
