// The results of a decode as the outputs read them: one analyzer's results object, or
// the results of segments decoded by analyzers of their own, merged in capture order.
// Each segment keeps the frames that start, and the markers placed, in its own stretch
// of samples; frame indexes and packet ids run on over the segments as one analyzer
// counts them.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "contract/contract_layout.h"
#include "contract/results_object.h"

namespace commands {

struct ResultSegment {
    contract::ResultsObject results{nullptr};
    uint64_t keepFrom = 0;                                   // samples: the stretch whose frames and markers are kept
    uint64_t keepTo = UINT64_MAX;                            // exclusive
    uint32_t packetOffset = 0;                               // packets the segments before it closed
    bool whole = true;                                       // the stretch is all of the results (no filter)
    std::array<uint32_t, contract::ChannelCount> markers{};  // kept, by channel (cut segments)
    bool Keeps(int64_t sample) const {
        return whole ||
               (sample >= 0 && static_cast<uint64_t>(sample) >= keepFrom && static_cast<uint64_t>(sample) < keepTo);
    }
};

class DecodeResults {
public:
    explicit DecodeResults(contract::ResultsObject whole);
    explicit DecodeResults(std::vector<ResultSegment> segments);

    const std::vector<ResultSegment>& Segments() const { return segments_; }
    std::vector<uint32_t> BubbleChannels() const;
    uint64_t MarkerCount(uint32_t channelIndex) const;
    bool OutOfMemory() const;
    void SetHideDiscarded(bool hide) const;

private:
    std::vector<ResultSegment> segments_;
};

// The kept frames of every segment in order.
class ResultFrameWalk {
public:
    // countDiscarded: frame indexes count hidden frames too (as FrameAt does while the
    // results do not hide discarded ones).
    explicit ResultFrameWalk(const DecodeResults& results, bool countDiscarded = true);
    bool Next(contract::FrameView& frame);
    // Of the frame Next gave last: its segment's results and its index there.
    const contract::ResultsObject& Results() const { return segments_[segment_].results; }
    uint64_t LocalIndex() const { return localIndex_ - 1; }

private:
    const std::vector<ResultSegment>& segments_;
    bool countDiscarded_;
    size_t segment_ = 0;
    contract::FrameWalk walk_;
    uint64_t localIndex_ = 0;
};

class ResultMarkerWalk {
public:
    ResultMarkerWalk(const DecodeResults& results, uint32_t channelIndex);
    bool Next(contract::MarkerView& marker);

private:
    const std::vector<ResultSegment>& segments_;
    uint32_t channel_;
    size_t segment_ = 0;
    contract::MarkerWalk walk_;
};

}  // namespace commands
