// Where a capture may be cut so that analyzers of their own decode its pieces as one
// analyzer decodes the whole: at points where the decoder's state is known from the
// levels alone. JTAG: a rising TCK edge that changes the TAP state (a host pass over TMS
// at rising TCK follows the state); the next segment starts on the frame that edge opens.
// UNI/O: the falling edge that ends a standby pulse, where a decoder either waits for a
// standby pulse or has just finished a transaction, and in both cases reads a start
// header next. Every cut is checked after the decode (SegmentDecode); one that does not
// hold is taken back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture/capture_set.h"
#include "contract/settings_object.h"

namespace commands {

// A cut between two segments.
struct SegmentCut {
    uint64_t sample = 0;      // the later segment's frames and markers start here
    uint64_t storeFrom = 0;   // position (hundredths) from which its capture holds the runs
    uint64_t earlierTo = 0;   // position up to which the earlier segment's capture runs
    int32_t tapState = -1;    // JTAG: the state the later segment's analyzer starts in
    uint32_t headerSpan = 0;  // UNI/O: samples from the cut to the end of the start header
};

// Segments a decode is cut into at most.
constexpr size_t MaxSegments = 256;

struct SegmentPlan {
    std::vector<SegmentCut> cuts;  // in capture order
    std::string why;               // why there are none, when the capture could have had some
    bool endsAtLastCut = false;    // the decode ends at the last cut: nothing after it is decoded
};

// Cuts at least `segmentSamples` apart (0: none at all). The analyzer's settings name its
// channels; an analyzer the host knows no cut points of gets none. With `endAfter`, the
// plan of a window that ends there: the cuts before it, then the first cut after that
// sample, at which the decode ends (none at all when no cut follows it).
SegmentPlan PlanSegments(const std::string& analyzerName, const contract::SettingsObject& settings,
                         capture::CaptureSet& capture, uint64_t segmentSamples, uint64_t endAfter = UINT64_MAX);

// The longest stretch between two cuts (or the capture's ends), in samples.
uint64_t LongestSegment(const SegmentPlan& plan, uint64_t endSample);

}  // namespace commands
