// The run-length store of one channel's samples, shared with the host.
// Positions count hundredths of a sample.
#pragma once

#include <cstddef>
#include <cstdint>

#include "types.h"

using RunWord = uint32_t;  // bit 31 level, bits 0..30 length in hundredths
constexpr RunWord RunLevelBit = 0x80000000u;
constexpr RunWord RunLengthMask = 0x7FFFFFFFu;

// A word of 0x80000064 reads as high for 100 hundredths, which is one whole sample; 0x00000032
// reads as low for half a sample.
constexpr Level RunLevel(RunWord word) { return (word & RunLevelBit) ? Level::High : Level::Low; }
constexpr uint32_t RunLength(RunWord word) { return word & RunLengthMask; }

#pragma pack(push, 4)

// With 4-byte pointers the entry is 8 + 4 + 4 = 16 bytes, so entry i of a chunk table lies at byte
// 16 * i.
struct ChunkEntry {
    uint64_t startPosition;
    RunWord* runWords;        // 16384 words
    uint64_t* positionIndex;  // 512 positions
};
static_assert(sizeof(ChunkEntry) == 16);
static_assert(offsetof(ChunkEntry, startPosition) == 0);
static_assert(offsetof(ChunkEntry, runWords) == 8);
static_assert(offsetof(ChunkEntry, positionIndex) == 12);

// Four 4-byte fields after the 48 capture bytes put endPosition at byte 64. An Analyzer frees its
// own record but not the chunkTable that the record points to.
struct RunStoreHeader {
    uint8_t captureWords[48];
    ChunkEntry* chunkTable;
    uint32_t chunkCount;
    uint32_t runCount;
    uint32_t reserved;
    uint64_t endPosition;
};
static_assert(sizeof(RunStoreHeader) == 72);
static_assert(offsetof(RunStoreHeader, captureWords) == 0);
static_assert(offsetof(RunStoreHeader, chunkTable) == 48);
static_assert(offsetof(RunStoreHeader, chunkCount) == 52);
static_assert(offsetof(RunStoreHeader, runCount) == 56);
static_assert(offsetof(RunStoreHeader, reserved) == 60);
static_assert(offsetof(RunStoreHeader, endPosition) == 64);

#pragma pack(pop)
