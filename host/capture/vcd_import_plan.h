// What a dump's header settles for its import before any value is read: the signals
// listed, the taps and the channels they feed, the sample rate and the window.
#pragma once

#include <string>
#include <vector>

#include "capture/capture_import.h"
#include "capture/vcd_reader.h"

namespace capture {

// What the header settles before any value is read: the signals listed, the taps and the
// channels they feed, the rate and the window. False with result.error set when the file
// cannot be imported so.
bool PlanVcd(const VcdReader& reader, const std::string& fileName, const ImportOptions& options, CaptureImport& result,
             std::vector<VcdTap>& taps);

}  // namespace capture
