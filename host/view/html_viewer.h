// The --html viewer: one self-contained file (no network, no external script or font)
// holding the whole capture and its decode, drawn on a canvas by the viewer script at any zoom.
//
// What the file holds, all deflated and base64 inside inert <script> elements, written as
// the data arrives so that no frame list is ever held whole:
// - per edge: its distance from the previous edge as a base-128 number, in units of the
//   common divisor of its chunk (EdgeChunkSize edges to a chunk);
// - per marker: its distance from the previous marker and its kind (MarkerBlockSize a block);
// - per frame (or layer record): index step, start step, length, flags, kind, packet and,
//   for each bubble, its channel and its texts as numbers into the block's own text table,
//   then a record's sources (the spans of the scans it came from, at most eight)
//   (ItemBlockSize items a block, texts of at most 1024 characters); a frame or record that
//   spans at least two bins is also copied, its texts cut to what a bubble can show, into
//   the wide level of its length, so the overview draws it without the rest;
// - per bin of the window (at most BinLimit bins) and channel: low seen, high seen and the
//   marker kinds seen; per bin and bubble row: frame starts, covered, error, discarded.
//   The viewer folds these into its coarser levels (a min/max pyramid);
// - per bin: the frames, the records and the errors (error frames, flagged records) that
//   start in it, for the activity strip (summed into coarser levels).
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>

#include "view/view_writer.h"

namespace view {

constexpr uint32_t EdgeChunkSize = 32768;
constexpr uint32_t MarkerBlockSize = 32768;
constexpr uint32_t ItemBlockSize = 4096;
constexpr uint32_t BinLimit = 524288;

class HtmlViewer : public ViewWriter {
public:
    // Writes to out as it goes: the run data at Begin, blocks of markers, frames and records
    // as they fill, the bins, the index and the script at Finish.
    explicit HtmlViewer(std::ostream& out);
    ~HtmlViewer() override;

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

// The viewer's script and style sheet, embedded at build time from host/view/viewer_*.js
// and host/view/viewer.css.
extern const char* const ViewerScript;
extern const char* const ViewerStyle;

}  // namespace view
