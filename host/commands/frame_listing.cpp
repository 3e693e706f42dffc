#include "commands/frame_listing.h"

#include <cstdio>

#include "commands/dialog_listing.h"

namespace commands {

std::vector<ListedFrame> ListFrames(contract::ResultsObject& results,
                                    const std::vector<contract::ReportedChannel>& reported, uint32_t base,
                                    bool includeDiscarded) {
    std::vector<uint32_t> bubbleChannels = results.BubbleChannels();
    std::vector<ListedFrame> listed;
    uint64_t index = 0;
    for (const contract::FrameView& frame : results.Frames()) {
        if (!frame.visible && !includeDiscarded) continue;
        ListedFrame entry;
        entry.index = index;
        entry.frame = frame;
        for (uint32_t channel : bubbleChannels) {
            std::vector<std::string> texts = results.BubbleTexts(index, channel, 0, base);
            std::string longest;
            for (const std::string& text : texts)
                if (text.size() > longest.size()) longest = text;
            if (!longest.empty())
                entry.bubbles.push_back({channel, ChannelLabel(reported, channel), longest, std::move(texts)});
        }
        listed.push_back(std::move(entry));
        ++index;
    }
    return listed;
}

std::string TimeText(int64_t sample, uint32_t sampleRate) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9f", sampleRate ? static_cast<double>(sample) / sampleRate : 0.0);
    std::string result(text);
    while (result.size() > 1 && result.back() == '0' && result[result.size() - 2] != '.') result.pop_back();
    return result + " s";
}

void PrintFrame(std::ostream& out, const ListedFrame& listed, uint32_t sampleRate) {
    const contract::FrameView& frame = listed.frame;
    char flags[8];
    std::snprintf(flags, sizeof flags, "0x%02X", frame.flags);
    out << "frame " << listed.index << ": samples " << frame.firstSample << "-" << frame.lastSample << ", "
        << TimeText(frame.firstSample, sampleRate) << ", packet " << frame.packetId << ", kind "
        << static_cast<unsigned>(frame.kind) << ", flags " << flags;
    if (!frame.visible) out << ", discarded";
    for (const ListedBubble& bubble : listed.bubbles) out << ", " << bubble.label << " \"" << bubble.text << "\"";
    out << "\n";
}

}  // namespace commands
