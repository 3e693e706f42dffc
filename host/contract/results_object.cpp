#include "contract/results_object.h"

#include "contract/block_access.h"
#include "contract/contract_layout.h"
#include "contract/slot_call.h"
#include "native/native_path.h"

namespace contract {
namespace {

// Bounds on list walks, so a corrupt list cannot hang the host.
constexpr uint32_t WalkLimit = 268435456u;

// The modulo keeps the offset within the 16 lists: channel 2 gives 1792 + 32 * 2 = 1856, and
// channel 18 lands on the same list.
size_t MarkerListOffset(uint32_t channelIndex) {
    return results_block::MarkerLists + results_block::MarkerListBytes * (channelIndex % ChannelCount);
}

}  // namespace

// The object's second 32-bit word holds the block's address; the first is its virtual table.
void* ResultsObject::HostBlock() const { return ReadAddress(object_, 4); }

FrameWalk::FrameWalk(const ResultsObject& results)
    : node_(LoadAddressAcquire(results.HostBlock(), results_block::FrameHead)) {}

// Fills frame from the current node and steps on before returning. At the end it returns false and
// leaves frame untouched. Once the link read is null the walk is over for good, so frames appended
// later need a new walk.
bool FrameWalk::Next(FrameView& frame) {
    if (!node_ || steps_ >= WalkLimit) return false;
    frame.firstSample = ReadField<int64_t>(node_, frame_node::FirstSample);
    frame.lastSample = ReadField<int64_t>(node_, frame_node::LastSample);
    frame.value1 = ReadField<uint64_t>(node_, frame_node::Value1);
    frame.value2 = ReadField<uint64_t>(node_, frame_node::Value2);
    frame.kind = ReadField<uint8_t>(node_, frame_node::Kind);
    frame.flags = ReadField<uint8_t>(node_, frame_node::Flags);
    // Loaded atomically because the worker may still write this word once the node is in the list.
    // The plain reads around it rely on the acquire load of the link that led to this node.
    frame.visible = LoadWordAcquire(node_, frame_node::Visible) != 0;
    frame.packetId = ReadWord(node_, frame_node::PacketId);
    node_ = LoadAddressAcquire(node_, frame_node::Next);
    ++steps_;
    return true;
}

MarkerWalk::MarkerWalk(const ResultsObject& results, uint32_t channelIndex)
    : node_(
          LoadAddressAcquire(At(results.HostBlock(), MarkerListOffset(channelIndex)), results_block::ListMarkerHead)) {}

bool MarkerWalk::Next(MarkerView& marker) {
    if (!node_ || steps_ >= WalkLimit) return false;
    marker.sample = ReadField<uint64_t>(node_, marker_node::Sample);
    marker.kind = ReadWord(node_, marker_node::Kind);
    // The next node's fields may be read plainly only if the worker fills them before it publishes
    // this link with a release store.
    node_ = LoadAddressAcquire(node_, marker_node::Next);
    ++steps_;
    return true;
}

std::vector<FrameView> ResultsObject::Frames() const {
    std::vector<FrameView> frames;
    FrameWalk walk(*this);
    for (FrameView frame; walk.Next(frame);) frames.push_back(frame);
    return frames;
}

std::vector<MarkerView> ResultsObject::Markers(uint32_t channelIndex) const {
    std::vector<MarkerView> markers;
    MarkerWalk walk(*this, channelIndex);
    for (MarkerView marker; walk.Next(marker);) markers.push_back(marker);
    return markers;
}

uint32_t ResultsObject::FrameCount() const { return LoadWordAcquire(HostBlock(), results_block::FrameCount); }

uint32_t ResultsObject::MarkerCount(uint32_t channelIndex) const {
    return LoadWordAcquire(At(HostBlock(), MarkerListOffset(channelIndex)), results_block::ListMarkerCount);
}

bool ResultsObject::OutOfMemory() const { return LoadWordAcquire(HostBlock(), results_block::OutOfMemory) != 0; }

std::vector<uint32_t> ResultsObject::BubbleChannels() const {
    std::vector<uint32_t> channels;
    for (size_t i = 0; i < results_block::BubbleChannelSlots; ++i) {
        uint32_t channel = ReadWord(HostBlock(), results_block::BubbleChannels + 4 * i);
        // An index of 16 or more marks a free slot. The others keep their slot order, and
        // duplicates are not removed.
        if (channel < ChannelCount) channels.push_back(channel);
    }
    return channels;
}

// The texts lie back to back, each ended by a zero byte. With a count of 2 and the bytes "A", 0,
// "BC", 0, the first text is read at offset 0 and the second at offset 2.
std::vector<std::string> ResultsObject::Texts() const {
    const void* block = HostBlock();
    uint32_t count = ReadWord(block, results_block::TextCount);
    std::vector<std::string> texts;
    size_t offset = 0;
    // The second condition stops a count that is too large at the end of the area. A last text
    // without a terminator is cut there, and its offset then ends the loop.
    for (uint32_t i = 0; i < count && offset < results_block::TextAreaBytes; ++i) {
        std::string text = ReadText(block, results_block::TextArea + offset, results_block::TextAreaBytes - offset);
        offset += text.size() + 1;
        texts.push_back(std::move(text));
    }
    return texts;
}

void ResultsObject::SetHideDiscarded(bool hide) const {
    StoreWordRelease(HostBlock(), results_block::HideDiscarded, hide ? 1u : 0u);
}
void ResultsObject::SetCancelExport(bool cancel) const {
    StoreWordRelease(HostBlock(), results_block::CancelExport, cancel ? 1u : 0u);
}
uint32_t ResultsObject::ExportDone() const { return LoadWordAcquire(HostBlock(), results_block::ExportDone); }
uint32_t ResultsObject::ExportTotal() const { return LoadWordAcquire(HostBlock(), results_block::ExportTotal); }

std::vector<std::string> ResultsObject::BubbleTexts(uint64_t frameIndex, uint32_t channelIndex, uint64_t deviceId,
                                                    uint32_t base) const {
    // The packed record has an alignment of 1 by itself, so alignas gives its 64-bit field a
    // natural boundary for the callee. It lives on this stack frame and is valid only during the
    // call.
    alignas(8) ChannelRecord channel{deviceId, channelIndex, 0};
    CallSlot<void, uint64_t, const ChannelRecord*, uint32_t>(object_, results_slot::BuildBubbleText, frameIndex,
                                                             &channel, base);
    // Copied at once, since all three text slots report through the same area.
    return Texts();
}

std::vector<std::string> ResultsObject::FrameTableTexts(uint64_t frameIndex, uint32_t base) const {
    CallSlot<void, uint64_t, uint32_t>(object_, results_slot::BuildFrameTableText, frameIndex, base);
    return Texts();
}

std::vector<std::string> ResultsObject::PacketTableTexts(uint64_t packetId, uint32_t base) const {
    CallSlot<void, uint64_t, uint32_t>(object_, results_slot::BuildPacketTableText, packetId, base);
    return Texts();
}

std::string ResultsObject::ExportToFile(const std::string& path, uint32_t base, uint32_t exportTypeId) const {
    const std::string name = native::PluginFileName(path);
    if (name.empty()) return "the plug-in opens files by ANSI names, and this one has none (no short name)";
    CallSlot<void, const char*, uint32_t, uint32_t>(object_, results_slot::ExportToFile, name.c_str(), base,
                                                    exportTypeId);
    return {};
}

}  // namespace contract
