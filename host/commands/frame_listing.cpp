#include "commands/frame_listing.h"

#include <cstdio>

#include "commands/dialog_listing.h"

namespace commands {

const std::string& ListedFrame::MainText() const {
    static const std::string none;
    for (const ListedBubble& bubble : bubbles)
        if (!bubble.text.empty()) return bubble.text;
    return none;
}

FrameStream::FrameStream(const contract::ResultsObject& results, const std::vector<contract::ReportedChannel>& reported,
                         const contract::AnalyzerFacts* facts, uint32_t base, bool includeDiscarded, FrameWindow window)
    : results_(results),
      reported_(reported),
      facts_(facts),
      base_(base),
      includeDiscarded_(includeDiscarded),
      window_(window),
      frames_(results),
      bubbleChannels_(results.BubbleChannels()),
      bitMarkers_(results, [&] {
          if (facts && facts->bitMarkerLabel)
              for (const contract::ReportedChannel& channel : reported)
                  if (channel.label == facts->bitMarkerLabel && !contract::IsNoChannel(channel.channel)) {
                      countsBits_ = true;
                      return channel.channel.channelIndex;
                  }
          return 0u;
      }()) {}

bool FrameStream::Next(ListedFrame& listed) {
    contract::FrameView frame;
    while (frames_.Next(frame)) {
        ++walked_;
        if (!frame.visible && !includeDiscarded_) continue;
        const uint64_t index = index_++;
        if (counted_) counted_(frame);
        if (facts_ && facts_->attemptStartKind >= 0 && (frame.kind == facts_->attemptStartKind || attempt_ < 0))
            ++attempt_;
        const bool shift = IsShiftKind(facts_, frame.kind);
        const int64_t bits = shift ? CountBits(frame) : -1;
        if (!window_.Overlaps(frame)) continue;
        listed = ListedFrame{};
        listed.index = index;
        listed.frame = frame;
        listed.bits = bits;
        listed.attempt = attempt_;
        listed.kindName = KindName(facts_, frame.kind);
        listed.flagNames = FlagNames(facts_, frame.flags);
        for (uint32_t channel : bubbleChannels_) {
            std::vector<std::string> texts = results_.BubbleTexts(index, channel, 0, base_);
            std::string longest;
            for (const std::string& text : texts)
                if (text.size() > longest.size()) longest = text;
            if (!longest.empty())
                listed.bubbles.push_back({channel, ChannelLabel(reported_, channel), longest, std::move(texts)});
        }
        return true;
    }
    return false;
}

int64_t FrameStream::CountBits(const contract::FrameView& frame) {
    if (!countsBits_ || frame.lastSample < frame.firstSample || frame.lastSample < 0) return -1;
    const uint64_t first = frame.firstSample < 0 ? 0 : static_cast<uint64_t>(frame.firstSample);
    const uint64_t last = static_cast<uint64_t>(frame.lastSample);
    // Frames come in sample order: markers before this frame are never needed again.
    int64_t count = 0;
    for (;;) {
        if (!markerPending_) {
            if (markersDone_ || !bitMarkers_.Next(pendingMarker_)) {
                markersDone_ = true;
                return count;
            }
            markerPending_ = true;
        }
        if (pendingMarker_.sample > last) return count;
        if (pendingMarker_.sample >= first && pendingMarker_.kind == facts_->bitMarkerKind) ++count;
        markerPending_ = false;
    }
}

std::string SecondsText(int64_t sample, uint32_t sampleRate) {
    if (sampleRate == 0) return "0";
    const bool negative = sample < 0;
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(sample) : static_cast<uint64_t>(sample);
    uint64_t whole = magnitude / sampleRate, remainder = magnitude % sampleRate;
    // Decimals: as many as make the time exact when the rate divides a power of ten within
    // reach, else as many as the rate has digits (finer than the sample period).
    int decimals = 0;
    uint64_t power = 1;
    while (power % sampleRate != 0 && decimals < 15) power *= 10, ++decimals;
    if (power % sampleRate != 0) {
        decimals = 1;
        for (uint64_t rate = sampleRate; rate >= 10; rate /= 10) ++decimals;
    }
    std::string digits;
    for (int i = 0; i < decimals; ++i) {
        remainder *= 10;
        digits += static_cast<char>('0' + remainder / sampleRate);
        remainder %= sampleRate;
    }
    if (2 * remainder >= sampleRate) {  // round half up, carrying into the whole seconds
        int i = decimals - 1;
        for (; i >= 0 && digits[i] == '9'; --i) digits[i] = '0';
        if (i >= 0) ++digits[i];
        else ++whole;
    }
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    std::string text = (negative ? "-" : "") + std::to_string(whole);
    return digits.empty() ? text : text + "." + digits;
}

std::string TimeText(int64_t sample, uint32_t sampleRate) { return SecondsText(sample, sampleRate) + " s"; }

void PrintFrame(std::ostream& out, const ListedFrame& listed, uint32_t sampleRate) {
    const contract::FrameView& frame = listed.frame;
    char flags[8];
    std::snprintf(flags, sizeof flags, "0x%02X", frame.flags);
    out << "frame " << listed.index << ": samples " << frame.firstSample << "-" << frame.lastSample << ", "
        << TimeText(frame.firstSample, sampleRate) << ", packet " << frame.packetId;
    if (listed.attempt >= 0) out << ", attempt " << listed.attempt;
    out << ", kind " << static_cast<unsigned>(frame.kind);
    if (!listed.kindName.empty()) out << " (" << listed.kindName << ")";
    out << ", flags " << flags;
    if (!listed.flagNames.empty()) out << " (" << listed.flagNames << ")";
    if (!frame.visible) out << ", discarded";
    // A shift's bit count follows its first data line (the one after the state's own).
    const std::string bits = listed.bits < 0 ? "" : std::to_string(listed.bits) + (listed.bits == 1 ? " bit" : " bits");
    bool bitsShown = bits.empty();
    for (size_t i = 0; i < listed.bubbles.size(); ++i) {
        const ListedBubble& bubble = listed.bubbles[i];
        out << ", " << bubble.label << " \"" << bubble.text << "\"";
        if (i > 0 && !bitsShown) {
            out << " (" << bits << ")";
            bitsShown = true;
        }
    }
    if (!bitsShown) out << ", " << bits;
    out << "\n";
}

}  // namespace commands
