/*
 * Cuts the two marker streams into one bit list per frame, holding one marker of lookahead for
 * each line so that no list is read twice.
 */
#include "layers/shift_bits.h"

#include <memory>

namespace layers {
namespace {

constexpr uint32_t MarkerHigh = 10;
constexpr uint32_t MarkerLow = 11;

}  // namespace

// Holds the list by reference, so it must outlive the source; the shared index makes copies of the
// source advance together.
MarkerSource MarkersOf(const std::vector<contract::MarkerView>& markers) {
    auto index = std::make_shared<size_t>(0);
    return [&markers, index](contract::MarkerView& marker) {
        if (*index >= markers.size()) return false;
        marker = markers[(*index)++];
        return true;
    };
}

ShiftBitsReader::ShiftBitsReader(MarkerSource tdi, MarkerSource tdo) {
    tdi_.source = std::move(tdi);
    tdo_.source = std::move(tdo);
    for (Line* line : {&tdi_, &tdo_}) line->hasNext = line->source && line->source(line->next);
}

// Markers up to last are consumed whether or not they are kept; the first one past last stays in
// next for a later frame, so frames out of order would lose bits.
void ShiftBitsReader::Line::Take(uint64_t first, uint64_t last, bool keep, Bits& bits) {
    bits.clear();
    while (hasNext && next.sample <= last) {
        if (keep && next.sample >= first && (next.kind == MarkerHigh || next.kind == MarkerLow))
            bits.push_back(next.kind == MarkerHigh ? 1 : 0);
        hasNext = source(next);
    }
}

void ShiftBitsReader::BitsOf(const contract::FrameView& frame, Bits& tdi, Bits& tdo) {
    bool shift = frame.kind == ShiftDrState || frame.kind == ShiftIrState;
    uint64_t first = frame.firstSample < 0 ? 0 : static_cast<uint64_t>(frame.firstSample);
    uint64_t last = frame.lastSample < 0 ? 0 : static_cast<uint64_t>(frame.lastSample);
    tdi_.Take(first, last, shift, tdi);
    tdo_.Take(first, last, shift, tdo);
}

}  // namespace layers
