// Reads a run store (either side's writer) through its RunStoreHeader: run words by
// number over the chunk table, and the level changes they describe.
#pragma once

#include <cstdint>
#include <functional>

#include "contract/contract_layout.h"

namespace contract {

struct RunStoreSnapshot {
    const ChunkEntry* chunkTable = nullptr;
    uint32_t chunkCount = 0;
    uint32_t runCount = 0;
    uint64_t endPosition = 0;  // hundredths of a sample
};

RunStoreSnapshot SnapshotOf(const RunStoreHeader& header);
// A channel's store as a CaptureInfo describes it (no chunk table: no data).
RunStoreSnapshot SnapshotOf(const CaptureInfo& info, uint32_t channelIndex);

// Word n of the store (the caller keeps n below runCount).
uint32_t RunWordAt(const RunStoreSnapshot& store, uint32_t n);

// Level at position 0 (Low for an empty store).
bool InitialLevel(const RunStoreSnapshot& store);

// Calls visit(position, level) for every level change, in order; a zero-length word gives
// two changes at one position. Runs of one level spread over several words give none.
void ForEachLevelChange(const RunStoreSnapshot& store, const std::function<void(uint64_t, bool)>& visit);

}  // namespace contract
