// The TDI and TDO bits of JTAG shift frames, taken from the markers the analyzer placed
// on those lines (10 high, 11 low) at every rising TCK edge of a shift state. Markers are
// exact and in shift order whatever the texts' base and bit-order settings are. The marker
// lists are walked in step with the frames, so a capture is read once.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "contract/results_object.h"

namespace layers {

// One bit per element, 0 or 1, the first bit shifted first.
using Bits = std::vector<uint8_t>;

// Gives the next marker of one channel's list, false at its end.
using MarkerSource = std::function<bool(contract::MarkerView&)>;

// A source over a list already read.
MarkerSource MarkersOf(const std::vector<contract::MarkerView>& markers);

class ShiftBitsReader {
public:
    // A missing line (no source) gives empty bits.
    ShiftBitsReader(MarkerSource tdi, MarkerSource tdo);

    // Frames must come in index order. The bits of a Shift-DR or Shift-IR frame are the
    // line's markers from its first to its last sample; other frames get none, and the
    // markers before a frame are passed over.
    void BitsOf(const contract::FrameView& frame, Bits& tdi, Bits& tdo);

private:
    struct Line {
        MarkerSource source;
        contract::MarkerView next{};
        bool hasNext = false;
        void Take(uint64_t first, uint64_t last, bool keep, Bits& bits);
    };
    Line tdi_, tdo_;
};

constexpr uint8_t ShiftDrState = 4;
constexpr uint8_t ShiftIrState = 11;

}  // namespace layers
