// The frames of a decode as a host shows them, one at a time in FrameAt order: samples,
// time, packet, kind and flags (with their names), for every channel the analyzer asked
// bubbles for the longest bubble text (as a host application shows the one that fits
// best), and for shift frames the number of bits shifted, counted from the bit markers
// the analyzer placed inside the frame.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "contract/analyzer_facts.h"
#include "contract/listed_frame.h"
#include "contract/results_object.h"
#include "contract/settings_object.h"
#include "commands/segment_results.h"

namespace commands {

using contract::ListedBubble;
using contract::ListedFrame;

// The part of the capture whose frames are shown: every frame that overlaps it.
struct FrameWindow {
    uint64_t first = 0;
    uint64_t last = UINT64_MAX;  // inclusive
    bool Overlaps(const contract::FrameView& frame) const {
        return frame.lastSample >= 0 && static_cast<uint64_t>(frame.lastSample) >= first &&
               (frame.firstSample < 0 || static_cast<uint64_t>(frame.firstSample) <= last);
    }
};

// Walks the results' frames once. Frames of discarded packets come along when
// includeDiscarded is set (the caller sets hideDiscarded to match, so that indexes agree
// with FrameAt); frames outside the window are passed over.
class FrameStream {
public:
    FrameStream(const DecodeResults& results, const std::vector<contract::ReportedChannel>& reported,
                const contract::AnalyzerFacts* facts, uint32_t base, bool includeDiscarded, FrameWindow window);
    bool Next(ListedFrame& listed);
    // Called for every frame FrameAt counts, inside the window or not.
    void OnCountedFrame(std::function<void(const contract::FrameView&)> hook) { counted_ = std::move(hook); }
    // Frame nodes walked so far, discarded ones included.
    uint64_t Walked() const { return walked_; }

private:
    int64_t CountBits(const contract::FrameView& frame);

    const DecodeResults& results_;
    const std::vector<contract::ReportedChannel>& reported_;
    const contract::AnalyzerFacts* facts_;
    uint32_t base_;
    bool includeDiscarded_;
    FrameWindow window_;
    std::function<void(const contract::FrameView&)> counted_;
    ResultFrameWalk frames_;
    std::vector<uint32_t> bubbleChannels_;
    // The channel whose bit markers count a shift frame's bits, walked in step with frames.
    bool countsBits_ = false;
    ResultMarkerWalk bitMarkers_;
    contract::MarkerView pendingMarker_{};
    bool markerPending_ = false;
    bool markersDone_ = false;
    uint64_t index_ = 0;
    uint64_t walked_ = 0;
    int64_t attempt_ = -1;
};

// Seconds of a sample number, exact where the rate allows it (4 MHz: 0.00000025) and
// rounded to a tenth of the sample period otherwise, without trailing zeros: "1.25".
// Rate 0 (a capture without a rate): the sample number itself.
std::string SecondsText(int64_t sample, uint32_t sampleRate);
void AppendSeconds(std::string& text, int64_t sample, uint32_t sampleRate);  // SecondsText, appended
std::string TimeText(int64_t sample, uint32_t sampleRate);                   // with " s" (rate 0: " samples")

// Rate 0: the frame's samples are its only time.
void PrintFrame(std::ostream& out, const ListedFrame& listed, uint32_t sampleRate);

}  // namespace commands
