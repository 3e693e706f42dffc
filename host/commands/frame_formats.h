// The frame list in machine-readable forms: JSON lines (one object per frame) and CSV
// (RFC 4180 quoting, one column per channel the analyzer shows bubbles on).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "commands/frame_listing.h"

namespace commands {

struct BubbleColumn {
    uint32_t channel = 0;
    std::string label;
};

// One JSON object per line: index, first_sample, last_sample, start_time, end_time (s),
// packet, kind, flags, error, discarded, value1, value2, bubbles {label: [texts]} and,
// where a TDI or TDO channel shows text, tdi and tdo.
void WriteFramesJson(std::ostream& out, const std::vector<ListedFrame>& frames, uint32_t sampleRate);

void WriteFramesCsv(std::ostream& out, const std::vector<ListedFrame>& frames, uint32_t sampleRate,
                    const std::vector<BubbleColumn>& columns);

// Seconds as the listing writes them, without the unit.
std::string SecondsText(int64_t sample, uint32_t sampleRate);

}  // namespace commands
