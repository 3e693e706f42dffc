// A stretch of a capture as a capture of its own, for an analyzer that decodes only that
// stretch: every channel holds, from sample 0, the level it has at the stretch's start,
// then exactly the runs of the original up to the stretch's end. Positions keep their
// numbers, so frames and markers keep their samples.
#pragma once

#include <cstdint>
#include <memory>

#include "capture/capture_set.h"

namespace capture {

// Positions in hundredths of a sample, from below to; `to` past a channel's end keeps
// that end. Channel 0 ends at `to` (or at its own end, where that comes first).
std::unique_ptr<CaptureSet> CutCapture(CaptureSet& source, uint64_t from, uint64_t to);

// True when every run of every channel is a whole number of samples long: cursors that
// align to sample boundaries then stand where the runs put them, wherever they start.
bool WholeSampleRuns(CaptureSet& source);

}  // namespace capture
