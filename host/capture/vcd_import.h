// Imports the chosen one-bit signals of a VCD file into a capture the host owns.
// Levels: 1 High, 0 Low; z reads as High (an undriven line floats to its pull-up, as
// UNI/O and JTAG lines idle); x keeps the level the line had, so no edge is invented.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "capture/capture_set.h"

namespace capture {

struct SignalMapping {
    std::string signal;     // full dotted path or short name
    uint32_t channel = 0;
};

struct VcdImport {
    std::string error;                      // empty on success; one line
    std::unique_ptr<CaptureSet> capture;
    uint32_t sampleRate = 0;
    std::string rateNote;                   // how the rate was chosen
    std::vector<std::pair<uint32_t, std::string>> channelNames;   // channel, signal path
    uint64_t unknownValues = 0;             // x read
    uint64_t floatingValues = 0;            // z read
    uint64_t endSample = 0;
};

// sampleRate 0: one sample per timescale unit. Without mappings, the one-bit signals are
// given channels 0, 1, ... in file order (at most 16).
VcdImport ImportVcd(std::istream& input, const std::string& fileName, uint32_t sampleRate,
                    const std::vector<SignalMapping>& mappings);

}  // namespace capture
