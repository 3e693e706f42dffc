// An analyzer's results object: frames, packets and markers read straight from the
// ResultsHostBlock (following `next` from the heads, safe while the worker appends),
// the result texts of textArea, and the text and export slots.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace contract {

struct FrameView {
    int64_t firstSample = 0;
    int64_t lastSample = 0;
    uint64_t value1 = 0;
    uint64_t value2 = 0;
    uint8_t kind = 0;
    uint8_t flags = 0;
    bool visible = true;
    uint32_t packetId = 0;
};

struct MarkerView {
    uint64_t sample = 0;
    uint32_t kind = 0;
};

class ResultsObject;

// The frame list walked one node at a time from its head, as it stands: safe while the
// worker appends, and no copy of the whole list.
class FrameWalk {
public:
    explicit FrameWalk(const ResultsObject& results);
    bool Next(FrameView& frame);

private:
    const void* node_;
    uint32_t steps_ = 0;
};

// One channel's marker list, walked the same way.
class MarkerWalk {
public:
    MarkerWalk(const ResultsObject& results, uint32_t channelIndex);
    bool Next(MarkerView& marker);

private:
    const void* node_;
    uint32_t steps_ = 0;
};

class ResultsObject {
public:
    explicit ResultsObject(void* results) : object_(results) {}

    void* Object() const { return object_; }
    void* HostBlock() const;

    // Every frame node in list order, hidden ones included (see FrameView::visible).
    std::vector<FrameView> Frames() const;
    std::vector<MarkerView> Markers(uint32_t channelIndex) const;
    // The same markers one at a time, for lists too long to copy.
    void VisitMarkers(uint32_t channelIndex, const std::function<void(const MarkerView&)>& visit) const;
    uint32_t FrameCount() const;  // visible frames
    uint32_t MarkerCount(uint32_t channelIndex) const;
    bool OutOfMemory() const;
    // Channel indexes the analyzer asked bubbles for (free slots left out).
    std::vector<uint32_t> BubbleChannels() const;
    // The textCount texts of textArea, never read past the area.
    std::vector<std::string> Texts() const;

    void SetHideDiscarded(bool hide) const;
    void SetCancelExport(bool cancel) const;
    uint32_t ExportDone() const;
    uint32_t ExportTotal() const;

    // Text slots; their texts are returned as Texts() leaves them.
    std::vector<std::string> BubbleTexts(uint64_t frameIndex, uint32_t channelIndex, uint64_t deviceId,
                                         uint32_t base) const;
    std::vector<std::string> FrameTableTexts(uint64_t frameIndex, uint32_t base) const;
    std::vector<std::string> PacketTableTexts(uint64_t packetId, uint32_t base) const;
    // The file must exist: a plug-in opens it with the C run-time's narrow fopen, so it is
    // handed a name that fopen opens (on Windows its short name where needed). Empty when
    // it was handed the file; else why not, and no export.
    std::string ExportToFile(const std::string& path, uint32_t base, uint32_t exportTypeId) const;

private:
    void* object_;
};

}  // namespace contract
