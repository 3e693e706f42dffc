// A frame as the host lists and draws it: the frame read through the contract with its
// bubble texts for every channel the analyzer asked bubbles for, the bits a shift frame
// shifted, and the names the host knows for its kind and flags. The listing makes these;
// the text, JSON and CSV forms and both pictures read them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "contract/results_object.h"

namespace contract {

struct ListedBubble {
    uint32_t channel = 0;
    std::string label;
    std::string text;                // the longest
    std::vector<std::string> texts;  // all, as the analyzer gave them
};

struct ListedFrame {
    uint64_t index = 0;  // as FrameAt counts it
    FrameView frame;
    std::vector<ListedBubble> bubbles;
    int64_t bits = -1;     // bits shifted in a shift frame; -1 for other frames
    int64_t attempt = -1;  // transaction attempt, counted from 0; -1 where none
    std::string kindName;  // empty when the host has no name for the kind
    std::string flagNames;

    // The longest text of the first bubble channel that has one.
    const std::string& MainText() const {
        static const std::string none;
        for (const ListedBubble& bubble : bubbles)
            if (!bubble.text.empty()) return bubble.text;
        return none;
    }
};

}  // namespace contract
