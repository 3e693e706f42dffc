// Imports the chosen one-bit signals (or single bits of vectors) of a VCD file into a
// capture the host owns, streamed: memory grows with the edges of the chosen signals.
// Levels: 1 High, 0 Low; z reads as High (an undriven line floats to its pull-up, as
// UNI/O and JTAG lines idle); x keeps the level the line had, so no edge is invented.
// Sample numbers are the file's times at the rate, so a file that starts late keeps its
// times; before its first value a line has the level of that value.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "capture/capture_import.h"

namespace capture {

using VcdImport = CaptureImport;

CaptureImport ImportVcd(std::istream& input, const std::string& fileName, const ImportOptions& options);

// What ImportVcd would give before it reads a value: the signals, the channel of each and
// the rate, from the header alone (no capture).
CaptureImport ReadVcdSignals(std::istream& input, const std::string& fileName, const ImportOptions& options);

// sampleRate 0: one sample per timescale unit.
CaptureImport ImportVcd(std::istream& input, const std::string& fileName, uint32_t sampleRate,
                        const std::vector<SignalMapping>& mappings);

}  // namespace capture
