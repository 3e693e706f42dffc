// The --svg picture of a window, as a logic analyzer shows it: layer rows (transactions,
// scans) on top, then one row per channel with its label, waveform, the frames as bubbles
// with the longest text that fits, and its markers as glyphs; a time axis, a legend and
// notes on what was merged.
//
// Its size is bounded by its width, not by the capture. Every row keeps one small state
// per pixel column: a column where the level changes more than once is drawn as a band,
// frames narrower than MinimumBubbleWidth (or overlapping one already drawn) become busy
// marks, markers closer than a glyph apart become strips. Nothing is dropped without a
// count in the notes.
#pragma once

#include <cstddef>
#include <memory>
#include <ostream>

#include "view/view_writer.h"

namespace view {

constexpr double SvgDefaultWidth = 1540, SvgMinimumWidth = 400, SvgMaximumWidth = 20000;
constexpr double SvgLabelWidth = 120, SvgRightMargin = 20;
constexpr double MinimumBubbleWidth = 3;
// Layer rows beyond this many share the last one (said in the notes).
constexpr size_t SvgRecordRowLimit = 16;
// The SVG file stays within SvgFixedBytes + SvgBytesPerColumnAndRow per plot column and row.
constexpr size_t SvgFixedBytes = 32768, SvgBytesPerColumnAndRow = 400;

class SvgPicture : public ViewWriter {
public:
    // The whole SVG is written to out by Finish.
    explicit SvgPicture(std::ostream& out, double width = SvgDefaultWidth);
    ~SvgPicture() override;

    std::string Begin(const ViewWindow& window, const std::vector<ViewChannel>& channels) override;
    void AddFrame(const contract::ListedFrame& frame) override;
    void AddMarker(uint32_t channel, const contract::MarkerView& marker) override;
    void AddRecord(const layers::LayerRecord& record) override;
    void CutShort(const std::string& note) override { cutShort_ = note; }
    std::string Finish() override;
    std::string Summary() const override;

private:
    struct State;
    std::ostream& out_;
    std::unique_ptr<State> state_;
    std::string cutShort_;
};

}  // namespace view
