#include "commands/segment_results.h"

namespace commands {

DecodeResults::DecodeResults(contract::ResultsObject whole) { segments_.push_back(ResultSegment{whole}); }

DecodeResults::DecodeResults(std::vector<ResultSegment> segments) : segments_(std::move(segments)) {}

std::vector<uint32_t> DecodeResults::BubbleChannels() const {
    return segments_.empty() ? std::vector<uint32_t>{} : segments_.front().results.BubbleChannels();
}

uint64_t DecodeResults::MarkerCount(uint32_t channelIndex) const {
    uint64_t count = 0;
    for (const ResultSegment& segment : segments_)
        count += segment.whole ? segment.results.MarkerCount(channelIndex) : segment.markers[channelIndex];
    return count;
}

bool DecodeResults::OutOfMemory() const {
    for (const ResultSegment& segment : segments_)
        if (segment.results.OutOfMemory()) return true;
    return false;
}

void DecodeResults::SetHideDiscarded(bool hide) const {
    for (const ResultSegment& segment : segments_) segment.results.SetHideDiscarded(hide);
}

namespace {

const contract::ResultsObject& FirstResults(const std::vector<ResultSegment>& segments) {
    static const contract::ResultsObject none{nullptr};
    return segments.empty() ? none : segments.front().results;
}

}  // namespace

ResultFrameWalk::ResultFrameWalk(const DecodeResults& results, bool countDiscarded)
    : segments_(results.Segments()), countDiscarded_(countDiscarded), walk_(FirstResults(segments_)) {}

bool ResultFrameWalk::Next(contract::FrameView& frame) {
    while (segment_ < segments_.size()) {
        const ResultSegment& segment = segments_[segment_];
        while (walk_.Next(frame)) {
            if (countDiscarded_ || frame.visible) ++localIndex_;
            if (!segment.Keeps(frame.firstSample)) continue;
            frame.packetId += segment.packetOffset;
            return true;
        }
        if (++segment_ < segments_.size()) {
            walk_ = contract::FrameWalk(segments_[segment_].results);
            localIndex_ = 0;
        }
    }
    return false;
}

ResultMarkerWalk::ResultMarkerWalk(const DecodeResults& results, uint32_t channelIndex)
    : segments_(results.Segments()), channel_(channelIndex), walk_(FirstResults(segments_), channelIndex) {}

bool ResultMarkerWalk::Next(contract::MarkerView& marker) {
    while (segment_ < segments_.size()) {
        const ResultSegment& segment = segments_[segment_];
        while (walk_.Next(marker))
            if (segment.Keeps(static_cast<int64_t>(marker.sample))) return true;
        if (++segment_ < segments_.size()) walk_ = contract::MarkerWalk(segments_[segment_].results, channel_);
    }
    return false;
}

}  // namespace commands
