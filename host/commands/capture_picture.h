// An SVG picture of a window of the capture, drawn as a logic analyzer shows it: one row
// per assigned channel with its label and waveform, the frames as bubbles on the channels
// the analyzer asked bubbles for (each with the longest of its texts that fits), markers
// as small glyphs by kind, and a time axis.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "commands/frame_listing.h"
#include "contract/results_object.h"
#include "contract/run_store_view.h"

namespace commands {

struct PictureChannel {
    uint32_t channel = 0;
    std::string label;
    contract::RunStoreSnapshot store;
    std::vector<contract::MarkerView> markers;
};

struct PictureRequest {
    std::string title;
    uint32_t sampleRate = 0;
    uint64_t firstSample = 0;
    uint64_t endSample = 0;     // exclusive
    std::vector<PictureChannel> channels;
    std::vector<ListedFrame> frames;
};

// The SVG document.
std::string DrawPicture(const PictureRequest& request);

// Of a bubble's texts, the longest that fits in the width (in pixels), else empty.
std::string FittingText(const std::vector<std::string>& texts, double width);

}  // namespace commands
