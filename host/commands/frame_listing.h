// The frame list a decode prints: one line per frame with its samples, time, packet,
// kind, flags and, for every channel the analyzer asked bubbles for, the longest
// bubble text (as a host application shows the one that fits best).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "contract/results_object.h"
#include "contract/settings_object.h"

namespace commands {

struct ListedBubble {
    uint32_t channel = 0;
    std::string label;
    std::string text;                  // the longest
    std::vector<std::string> texts;    // all, as the analyzer gave them
};

struct ListedFrame {
    uint64_t index = 0;
    contract::FrameView frame;
    std::vector<ListedBubble> bubbles;
};

// Frames in the order the results' FrameAt counts them: the visible ones, or all of them
// when discarded frames are shown (the caller sets hideDiscarded to match).
std::vector<ListedFrame> ListFrames(contract::ResultsObject& results,
                                    const std::vector<contract::ReportedChannel>& reported, uint32_t base,
                                    bool includeDiscarded);

std::string TimeText(int64_t sample, uint32_t sampleRate);
void PrintFrame(std::ostream& out, const ListedFrame& listed, uint32_t sampleRate);

}  // namespace commands
