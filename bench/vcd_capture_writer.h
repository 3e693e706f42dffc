// Writes channels of a capture as a value change dump, the way capture tools write
// them: every initial value at #0, then one timestamp line per sample that changes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <analyzer_framework/analyzer.h>

// names[i] is channel i's signal name; the timescale is one sample of sampleRate
// (which must be 1, 10 or 100 times a power of ten seconds). False when writing failed.
bool WriteCaptureVcd(const CaptureInfo& info, const std::vector<std::string>& names, const std::string& path);
