// The floor a decoder is measured against: one plain pass that reads every run word of
// the given channels once.
#pragma once

#include <cstdint>

#include <analyzer_framework/analyzer.h>

struct FloorPass {
    uint64_t words = 0;
    uint64_t levelChanges = 0;  // between neighbouring words: the channels' edges
    uint64_t lengthSum = 0;     // keeps the reads from being optimised away
};

// Channels 0 to channelCount - 1 of the capture.
FloorPass ReadEveryWord(const CaptureInfo& info, uint32_t channelCount);

// The other floor of a decode that stores markers: `count` marker-sized nodes written and
// linked into 64 KiB heap slabs, as the results store takes them, then freed. Seconds.
double StoreMarkerNodes(uint64_t count);
