// What both pictures of a decode are told, in the order a streaming decode knows it: the
// window and the channels first (their run stores are complete by then), then every frame
// in index order, the markers of each channel in sample order and the layer records, then
// Finish. Neither writer keeps every frame: a capture can give millions of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "contract/listed_frame.h"
#include "contract/results_object.h"
#include "contract/run_store_view.h"
#include "layers/layer_record.h"

namespace view {

struct ViewWindow {
    std::string title;
    uint32_t sampleRate = 0;
    uint64_t firstSample = 0;
    uint64_t endSample = 0;  // exclusive; above firstSample
};

struct ViewChannel {
    uint32_t channel = 0;
    std::string label;
    contract::RunStoreSnapshot store;
};

constexpr uint8_t FrameErrorFlag = 0x80;

class ViewWriter {
public:
    virtual ~ViewWriter() = default;
    // Empty on success, else one line.
    virtual std::string Begin(const ViewWindow& window, const std::vector<ViewChannel>& channels) = 0;
    // Every frame, discarded ones included (visible == false), in index order.
    virtual void AddFrame(const contract::ListedFrame& frame) = 0;
    virtual void AddMarker(uint32_t channel, const contract::MarkerView& marker) = 0;
    virtual void AddRecord(const layers::LayerRecord& record) = 0;
    // The decode was cut short: the picture says so, in these words, where it is seen first.
    virtual void CutShort(const std::string& note) = 0;
    // Writes what is left; empty on success, else one line.
    virtual std::string Finish() = 0;
    // One line for the user: what the file shows and what was merged.
    virtual std::string Summary() const = 0;
};

}  // namespace view
