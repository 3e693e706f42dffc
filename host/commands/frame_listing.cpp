#include "commands/frame_listing.h"

#include <charconv>

#include "commands/dialog_listing.h"
#include "commands/terminal_text.h"

namespace commands {

FrameStream::FrameStream(const DecodeResults& results, const std::vector<contract::ReportedChannel>& reported,
                         const contract::AnalyzerFacts* facts, uint32_t base, bool includeDiscarded, FrameWindow window)
    : results_(results),
      reported_(reported),
      facts_(facts),
      base_(base),
      includeDiscarded_(includeDiscarded),
      window_(window),
      frames_(results, includeDiscarded),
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
            std::vector<std::string> texts = frames_.Results().BubbleTexts(frames_.LocalIndex(), channel, 0, base_);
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

namespace {

// A time's decimals at a rate: as many as make the time exact when the rate divides a
// power of ten within reach, else as many as the rate has digits (finer than the sample
// period). Worked out once for the last rate asked: listings ask for one rate only.
int DecimalsAt(uint32_t sampleRate) {
    static thread_local uint32_t lastRate = 0;
    static thread_local int lastDecimals = 0;
    if (sampleRate == lastRate) return lastDecimals;
    int decimals = 0;
    uint64_t power = 1;
    while (power % sampleRate != 0 && decimals < 15) power *= 10, ++decimals;
    if (power % sampleRate != 0) {
        decimals = 1;
        for (uint64_t rate = sampleRate; rate >= 10; rate /= 10) ++decimals;
    }
    lastRate = sampleRate;
    lastDecimals = decimals;
    return decimals;
}

// In 32 bits where the number fits (64-bit division is a library call on a 32-bit target).
void AppendNumber(std::string& text, uint64_t value) {
    char digits[24];
    const auto end = value <= UINT32_MAX
                         ? std::to_chars(digits, digits + sizeof digits, static_cast<uint32_t>(value)).ptr
                         : std::to_chars(digits, digits + sizeof digits, value).ptr;
    text.append(digits, end);
}

void AppendNumber(std::string& text, int64_t value) {
    if (value < 0) text += '-';
    AppendNumber(text, value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value));
}

}  // namespace

void AppendSeconds(std::string& text, int64_t sample, uint32_t sampleRate) {
    if (sampleRate == 0) {  // no rate: the time is the sample number
        AppendNumber(text, sample);
        return;
    }
    const bool negative = sample < 0;
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(sample) : static_cast<uint64_t>(sample);
    // 32-bit division where the sample allows it (64-bit division is a library call on a
    // 32-bit target).
    uint64_t whole, remainder;
    if (magnitude <= UINT32_MAX) {
        whole = static_cast<uint32_t>(magnitude) / sampleRate;
        remainder = static_cast<uint32_t>(magnitude) % sampleRate;
    } else {
        whole = magnitude / sampleRate;
        remainder = magnitude % sampleRate;
    }
    const int decimals = DecimalsAt(sampleRate);
    char digits[16];
    if (decimals <= 9) {
        // The decimals at once: the remainder is below the rate, so below 2^32, and times
        // 10^9 it stays below 2^64.
        static constexpr uint32_t Powers[] = {1,      10,      100,      1000,      10000,
                                              100000, 1000000, 10000000, 100000000, 1000000000};
        const uint64_t scaled = remainder * Powers[decimals];
        uint64_t fraction = scaled / sampleRate;
        if (2 * (scaled % sampleRate) >= sampleRate && ++fraction == Powers[decimals]) {
            fraction = 0;  // round half up, carrying into the whole seconds
            ++whole;
        }
        for (int i = decimals - 1; i >= 0; --i, fraction /= 10) digits[i] = static_cast<char>('0' + fraction % 10);
    } else {
        for (int i = 0; i < decimals; ++i) {
            remainder *= 10;
            digits[i] = static_cast<char>('0' + remainder / sampleRate);
            remainder %= sampleRate;
        }
        if (2 * remainder >= sampleRate) {  // round half up, carrying into the whole seconds
            int i = decimals - 1;
            for (; i >= 0 && digits[i] == '9'; --i) digits[i] = '0';
            if (i >= 0) ++digits[i];
            else ++whole;
        }
    }
    int kept = decimals;
    while (kept > 1 && digits[kept - 1] == '0') --kept;
    if (negative) text += '-';
    AppendNumber(text, whole);
    if (kept > 0) text.append(1, '.').append(digits, static_cast<size_t>(kept));
}

std::string SecondsText(int64_t sample, uint32_t sampleRate) {
    std::string text;
    AppendSeconds(text, sample, sampleRate);
    return text;
}

std::string TimeText(int64_t sample, uint32_t sampleRate) {
    return SecondsText(sample, sampleRate) + (sampleRate ? " s" : sample == 1 || sample == -1 ? " sample" : " samples");
}

void PrintFrame(std::ostream& out, const ListedFrame& listed, uint32_t sampleRate) {
    // The line is put together here and written at once: a stream insertion per piece
    // costs more than the frame's own texts.
    static constexpr char Hex[] = "0123456789ABCDEF";
    const contract::FrameView& frame = listed.frame;
    std::string line;
    line.reserve(160);
    line += "frame ";
    AppendNumber(line, listed.index);
    line += ": samples ";
    AppendNumber(line, frame.firstSample);
    line += '-';
    AppendNumber(line, frame.lastSample);
    if (sampleRate != 0) {  // without a rate the samples are the time
        line += ", ";
        AppendSeconds(line, frame.firstSample, sampleRate);
        line += " s";
    }
    line += ", packet ";
    AppendNumber(line, uint64_t{frame.packetId});
    if (listed.attempt >= 0) {
        line += ", attempt ";
        AppendNumber(line, listed.attempt);
    }
    line += ", kind ";
    AppendNumber(line, uint64_t{frame.kind});
    if (!listed.kindName.empty()) line.append(" (").append(listed.kindName).append(")");
    line.append(", flags 0x").append(1, Hex[frame.flags >> 4]).append(1, Hex[frame.flags & 15]);
    if (!listed.flagNames.empty()) line.append(" (").append(listed.flagNames).append(")");
    if (!frame.visible) line += ", discarded";
    // A shift's bit count follows its first data line (the one after the state's own).
    std::string bits;
    if (listed.bits >= 0) {
        AppendNumber(bits, listed.bits);
        bits += listed.bits == 1 ? " bit" : " bits";
    }
    bool bitsShown = bits.empty();
    for (size_t i = 0; i < listed.bubbles.size(); ++i) {
        const ListedBubble& bubble = listed.bubbles[i];
        line += ", ";
        AppendTerminalText(line, bubble.label);
        line += " \"";
        AppendTerminalText(line, bubble.text);
        line += '"';
        if (i > 0 && !bitsShown) {
            line.append(" (").append(bits).append(")");
            bitsShown = true;
        }
    }
    if (!bitsShown) line.append(", ").append(bits);
    line += '\n';
    out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

}  // namespace commands
