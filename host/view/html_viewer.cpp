#include "view/html_viewer.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <numeric>
#include <unordered_map>

#include "view/packed_bytes.h"
#include "view/view_text.h"

namespace view {
namespace {

using Json = nlohmann::ordered_json;

constexpr size_t ItemBlockBytes = 1 << 18;  // a block of long texts closes early
// Texts kept per item, in characters: the table and the search get this much of a long
// text (a layer's hex dump of a long scan); the wide copies only what a bubble can show.
constexpr size_t ItemTextColumns = 1024, WideTextColumns = 256;
constexpr uint32_t RecordRowLimit = 64;  // layer rows past this share the last one
constexpr uint32_t WideLevelLimit = 48;
constexpr size_t LinkLimit = 8;  // sources kept per record

// Marker kinds by bit in the channel bins (bits 2..7), in viewer_data.js's order.
constexpr uint32_t BinMarkerKinds[] = {0, 4, 7, 10, 11};
// Bits 0 and 1 of a channel bin hold the levels seen, so the listed kinds start at 4: kind 7
// stands at index 2 and gives 4 << 2 = 16. Kinds not in the list share the top bit.
uint8_t MarkerBit(uint32_t kind) {
    for (size_t i = 0; i < std::size(BinMarkerKinds); ++i)
        if (BinMarkerKinds[i] == kind) return static_cast<uint8_t>(4u << i);
    return 0x80;
}

// A bin with several starts carries both BinStart and BinStarts; a bin with a single one carries
// BinStart alone.
enum ItemBinBit : uint8_t { BinStart = 1, BinStarts = 2, BinCovered = 4, BinError = 8, BinDiscarded = 16 };

// Index entry of a written block. Its sample range and item numbers go into the header, so they
// can be known without inflating the block.
struct BlockMeta {
    std::string id;
    uint64_t firstIndex = 0;
    uint32_t count = 0;
    int64_t minFirst = 0, maxLast = 0;
    size_t bytes = 0;  // before deflating: what the viewer parses
};

struct Item {
    uint64_t index = 0;
    int64_t first = 0, last = 0;
    uint8_t flags = 0, kind = 0;
    bool discarded = false;
    uint32_t packet = 0;
    struct Bubble {
        uint32_t row;
        // Borrowed: the caller's texts must stay in place until AddItem returns, which has copied
        // what it keeps by then.
        const std::vector<std::string>* texts;
    };
    std::vector<Bubble> bubbles;
    std::vector<std::pair<uint64_t, uint64_t>> links;  // a record's sources beyond its own span
};

// One block being filled: its own text table and the items that refer to it.
struct ItemBuffer {
    size_t textColumns = ItemTextColumns;
    PackedBytes items;
    std::vector<std::string> texts;
    // Keyed by the text before it is cut, so long texts that differ only past the cut get separate
    // numbers.
    std::unordered_map<std::string, uint32_t> textIds;
    size_t textBytes = 0;
    uint32_t count = 0;
    uint64_t firstIndex = 0, previousIndex = 0;
    int64_t previousFirst = 0, minFirst = 0, maxLast = 0;

    void Add(const Item& item) {
        if (count == 0) {
            firstIndex = item.index;
            previousIndex = UINT64_MAX;  // the first item's step is its index: each block reads alone
            previousFirst = 0;
            minFirst = item.first;
            maxLast = item.last;
        }
        items.Unsigned(item.index - previousIndex - 1);
        items.Signed(item.first - previousFirst);
        items.Unsigned(static_cast<uint64_t>(item.last - item.first));
        items.Byte(item.flags);
        items.Byte(item.kind);
        items.Byte(item.discarded ? 1 : 0);
        items.Unsigned(item.packet);
        items.Byte(static_cast<uint8_t>(item.bubbles.size()));
        for (const Item::Bubble& bubble : item.bubbles) {
            items.Byte(static_cast<uint8_t>(bubble.row));
            items.Unsigned(bubble.texts->size());
            for (const std::string& text : *bubble.texts) {
                auto [found, added] = textIds.try_emplace(text, static_cast<uint32_t>(texts.size()));
                if (added) {
                    texts.push_back(CutText(ValidText(text), textColumns));
                    textBytes += texts.back().size();
                }
                items.Unsigned(found->second);
            }
        }
        items.Byte(static_cast<uint8_t>(std::min<size_t>(item.links.size(), LinkLimit)));
        for (size_t i = 0; i < item.links.size() && i < LinkLimit; ++i) {
            items.Signed(static_cast<int64_t>(item.links[i].first) - item.first);
            items.Unsigned(item.links[i].second - item.links[i].first);
        }
        previousIndex = item.index;
        previousFirst = item.first;
        minFirst = std::min(minFirst, item.first);
        maxLast = std::max(maxLast, item.last);
        ++count;
    }
    bool Full() const { return count >= ItemBlockSize || items.Size() + textBytes >= ItemBlockBytes; }
};

// In the difference counts an item over bins 3 to 5 adds 1 at bin 3 and takes 1 off at bin 6; the
// running sum is then 1 in bins 3, 4 and 5. This costs two writes however long the item is. The
// arrays have bins + 1 entries so that an item ending in the last bin has a place for its
// decrement.
struct ItemRowBins {
    std::vector<uint8_t> starts;                     // 0, 1 or 2 (two or more)
    std::vector<int32_t> covered, error, discarded;  // difference counts
};

struct ItemList {
    uint64_t count = 0, errors = 0, discarded = 0;
    ItemBuffer base;
    std::vector<BlockMeta> baseBlocks;
    std::vector<ItemBuffer> levels;
    std::vector<std::vector<BlockMeta>> levelBlocks;
    std::map<uint32_t, ItemRowBins> rows;
    std::vector<uint32_t> starts;  // items starting per bin, for the activity strip
};

struct ChannelData {
    ViewChannel channel;
    std::vector<uint8_t> bins;
    // The starting span, from UINT64_MAX to 0, contains nothing, so the first run or marker
    // computes its bin.
    uint64_t bin = 0, binFrom = UINT64_MAX, binTo = 0;              // the bin last marked, in hundredths
    uint64_t markerBin = 0, markerFrom = UINT64_MAX, markerTo = 0;  // and in samples, for markers
    Json chunks = Json::array();
    uint64_t edges = 0;
    bool initialLevel = false, finalLevel = false;
    // Kept apart because a marker block stores all steps first and then all kinds.
    PackedBytes markerSteps, markerKinds;
    uint32_t markersInBlock = 0;
    uint64_t markers = 0, previousMarker = 0, blockFirst = 0, blockLast = 0;
    Json markerBlocks = Json::array();
};

// The entries have no names, so their order is part of the file format.
Json MetaJson(const BlockMeta& meta) {
    return Json::array({meta.id, meta.firstIndex, meta.count, meta.minFirst, meta.maxLast, meta.bytes});
}

}  // namespace

struct HtmlViewer::State {
    ViewWindow window;
    uint64_t span = 1, binSize = 1, bins = 1;
    std::vector<ChannelData> channels;
    std::array<int, contract::ChannelCount> slotOfChannel{};
    ItemList frames, records;
    std::vector<std::string> recordRows;
    std::map<std::string, uint32_t> recordRowOf;
    std::vector<uint32_t> errorStarts;  // error frames and flagged records starting per bin
    uint64_t blocksWritten = 0, bytesWritten = 0, markersOffChannel = 0, recordsSharingRow = 0;
    // The Add calls return nothing, so packing failures wait here until Finish reports the first.
    std::vector<std::string> errors;

    // One counter serves blocks of all kinds, which keeps the element ids (b0, b1, ...) unique in
    // the page.
    std::string NextId() {
        std::string id = std::to_string(blocksWritten++);
        id.insert(id.begin(), 'b');
        return id;
    }

    // Bin of a sample, clamped into the window.
    uint64_t Bin(int64_t sample) const {
        // Also keeps the unsigned subtraction below from wrapping. With a first sample of 1000 and
        // bins of 4, sample 1009 falls in bin 2.
        if (sample <= static_cast<int64_t>(window.firstSample)) return 0;
        uint64_t bin = (static_cast<uint64_t>(sample) - window.firstSample) / binSize;
        return std::min(bin, bins - 1);
    }

    // The unknown script type makes a browser keep the text without running it, and base64 has no
    // character that could end the element. When packing fails the element is still written,
    // empty, and the failure is noted, so the returned id exists in the page.
    std::string WriteBlock(std::ostream& out, const std::vector<uint8_t>& bytes) {
        std::string id = NextId();
        std::string text = DeflatedBase64(bytes);
        if (text.empty() && !bytes.empty()) errors.push_back("out of memory while packing the viewer data");
        out << "<script type=\"application/x-capture-view\" id=\"" << id << "\">" << text << "</script>\n";
        bytesWritten += text.size();
        return id;
    }

    // Needs at least one position, in rising order. Positions 500, 700 and 1000 have steps 200 and
    // 300, whose divisor 100 also divides 500: the scale is 100 and the numbers stored are 5, 2
    // and 3.
    void WriteEdgeChunk(std::ostream& out, ChannelData& data, const std::vector<uint64_t>& positions,
                        bool levelBefore) {
        // The common divisor of the positions (100 when every edge lies on a whole sample),
        // from the steps in 32 bits while they fit: a 64-bit gcd per edge is slow on x86.
        uint64_t scale = positions.front();
        uint32_t small = 0;
        for (size_t i = 1; i < positions.size() && scale != 1; ++i) {
            uint64_t step = positions[i] - positions[i - 1];
            if (step <= UINT32_MAX) small = std::gcd(small, static_cast<uint32_t>(step));
            else scale = std::gcd(scale, step);
            if (small == 1) scale = 1;
        }
        if (small) scale = std::gcd(scale, uint64_t{small});
        // Happens when the chunk's positions are all 0, as with a single edge at the very start;
        // the division below needs a nonzero scale.
        if (scale == 0) scale = 1;
        PackedBytes packed;
        packed.Unsigned(positions.size());
        packed.Unsigned(scale);
        uint64_t previous = 0;
        for (uint64_t position : positions) {
            // The first number counts from 0, not from the previous chunk, so a chunk reads alone.
            // That is why the first position takes part in the divisor.
            packed.Unsigned((position - previous) / scale);
            previous = position;
        }
        std::string id = WriteBlock(out, packed.Bytes());
        // The level before the first edge goes along, since the chunk itself stores only where the
        // level changes.
        data.chunks.push_back(
            Json::array({id, positions.size(), positions.front(), positions.back(), levelBefore ? 1 : 0}));
    }

    // Marks a level over the bins of [fromPosition, toPosition) (hundredths of a sample).
    // Most runs end in the bin the last one ended in: that bin's span is kept, so that a
    // dense channel costs no 64-bit division per edge.
    void MarkLevel(ChannelData& data, uint64_t fromPosition, uint64_t toPosition, bool level) {
        uint8_t bit = level ? 2 : 1;
        if (fromPosition >= data.binFrom && toPosition <= data.binTo && toPosition > fromPosition) {
            data.bins[data.bin] |= bit;
            return;
        }
        // The end is exclusive: a run from 250 to 700 touches samples 2 to 6, as 699 / 100 is 6.
        // An empty run still marks the sample it lies on.
        uint64_t from = fromPosition / 100, to = toPosition > fromPosition ? (toPosition - 1) / 100 : from;
        // Must come before Bin, whose clamping would mark the first or last bin for a run wholly
        // outside the window.
        if (to < window.firstSample || from >= window.endSample) return;
        uint64_t last = Bin(static_cast<int64_t>(to));
        for (uint64_t bin = Bin(static_cast<int64_t>(from)); bin <= last; ++bin) data.bins[bin] |= bit;
        // The bin's span within the window: runs reaching past it take the long way.
        data.bin = last;
        data.binFrom = (window.firstSample + last * binSize) * 100;
        data.binTo = std::min(data.binFrom + binSize * 100, window.endSample * 100);
    }

    // Called when a block is full and again from Finish. The zeroed count makes the next AddMarker
    // restart the steps and the block's range.
    void FlushMarkers(std::ostream& out, ChannelData& data) {
        if (data.markersInBlock == 0) return;
        PackedBytes packed;
        packed.Unsigned(data.markersInBlock);
        packed.Append(data.markerSteps);
        packed.Append(data.markerKinds);
        std::string id = WriteBlock(out, packed.Bytes());
        data.markerBlocks.push_back(Json::array({id, data.markersInBlock, data.blockFirst, data.blockLast}));
        data.markerSteps.Clear();
        data.markerKinds.Clear();
        data.markersInBlock = 0;
    }

    // The text table goes ahead of the items that refer to it by number. Empty buffers write
    // nothing, so Finish can flush all of them.
    void FlushBuffer(std::ostream& out, ItemBuffer& buffer, std::vector<BlockMeta>& metas) {
        if (buffer.count == 0) return;
        PackedBytes packed;
        packed.Unsigned(buffer.texts.size());
        for (const std::string& text : buffer.texts) packed.Text(text);
        packed.Unsigned(buffer.count);
        packed.Append(buffer.items);
        BlockMeta meta;
        meta.id = WriteBlock(out, packed.Bytes());
        meta.firstIndex = buffer.firstIndex;
        meta.count = buffer.count;
        meta.minFirst = buffer.minFirst;
        meta.maxLast = buffer.maxLast;
        meta.bytes = packed.Size();
        metas.push_back(meta);
        size_t textColumns = buffer.textColumns;
        // A fresh buffer drops the text numbers too, as they are valid only within their block;
        // the column limit has to be carried over by hand.
        buffer = ItemBuffer();
        buffer.textColumns = textColumns;
    }

    void AddItem(std::ostream& out, ItemList& list, const Item& item) {
        ++list.count;
        bool error = (item.flags & FrameErrorFlag) != 0;
        list.errors += error;
        list.discarded += item.discarded;
        list.base.Add(item);
        if (list.base.Full()) FlushBuffer(out, list.base, list.baseBlocks);
        // Wide items also go to the level of their length, for the overview.
        uint64_t length = static_cast<uint64_t>(item.last - item.first) + 1;
        if (length >= 2 * binSize) {
            uint32_t level = 0;
            while (level + 1 < WideLevelLimit && length >= (2 * binSize) << (level + 1)) ++level;
            if (list.levels.size() <= level) {
                list.levels.resize(level + 1);
                list.levelBlocks.resize(level + 1);
                for (ItemBuffer& buffer : list.levels) buffer.textColumns = WideTextColumns;
            }
            list.levels[level].Add(item);
            if (list.levels[level].Full()) FlushBuffer(out, list.levels[level], list.levelBlocks[level]);
        }
        if (item.last < static_cast<int64_t>(window.firstSample) ||
            item.first >= static_cast<int64_t>(window.endSample))
            return;
        uint64_t b0 = Bin(item.first), b1 = Bin(item.last);
        if (list.starts.empty()) list.starts.assign(bins, 0);
        ++list.starts[b0];
        if (error) {
            if (errorStarts.empty()) errorStarts.assign(bins, 0);
            ++errorStarts[b0];
        }
        for (const Item::Bubble& bubble : item.bubbles) {
            ItemRowBins& row = list.rows[bubble.row];
            if (row.starts.empty()) {
                row.starts.assign(bins, 0);
                row.covered.assign(bins + 1, 0);
            }
            if (row.starts[b0] < 2) ++row.starts[b0];
            ++row.covered[b0];
            --row.covered[b1 + 1];
            if (error) {
                if (row.error.empty()) row.error.assign(bins + 1, 0);
                ++row.error[b0];
                --row.error[b1 + 1];
            }
            if (item.discarded) {
                if (row.discarded.empty()) row.discarded.assign(bins + 1, 0);
                ++row.discarded[b0];
                --row.discarded[b1 + 1];
            }
        }
    }

    // Counts per bin as base-128 numbers, or no block where there are none.
    Json CountsBlock(std::ostream& out, const std::vector<uint32_t>& counts) {
        if (counts.empty()) return nullptr;
        PackedBytes packed;
        for (uint32_t count : counts) packed.Unsigned(count);
        return WriteBlock(out, packed.Bytes());
    }

    // Turns the difference counts into flags by summing them from bin 0 up. A sum above zero means
    // that at least one item lies over the bin.
    std::vector<uint8_t> RowBins(const ItemRowBins& row) const {
        std::vector<uint8_t> packed(bins, 0);
        int64_t covered = 0, error = 0, discarded = 0;
        for (uint64_t bin = 0; bin < bins; ++bin) {
            covered += row.covered[bin];
            if (!row.error.empty()) error += row.error[bin];
            if (!row.discarded.empty()) discarded += row.discarded[bin];
            uint8_t bits = row.starts[bin] ? BinStart : 0;
            if (row.starts[bin] > 1) bits |= BinStarts;
            if (covered > 0) bits |= BinCovered;
            if (error > 0) bits |= BinError;
            if (discarded > 0) bits |= BinDiscarded;
            packed[bin] = bits;
        }
        return packed;
    }

    // Flushes the open buffers first, because a block's index entry exists only once it is
    // written. The row bins are written here too, so the ids in the returned JSON refer to
    // elements already in the page.
    Json ListJson(std::ostream& out, ItemList& list, bool frameRows) {
        FlushBuffer(out, list.base, list.baseBlocks);
        for (size_t level = 0; level < list.levels.size(); ++level)
            FlushBuffer(out, list.levels[level], list.levelBlocks[level]);
        Json json;
        json["count"] = list.count;
        json["errors"] = list.errors;
        json["discarded"] = list.discarded;
        Json blocks = Json::array();
        for (const BlockMeta& meta : list.baseBlocks) blocks.push_back(MetaJson(meta));
        json["blocks"] = std::move(blocks);
        Json levels = Json::array();
        for (size_t level = 0; level < list.levelBlocks.size(); ++level) {
            Json entry;
            // Levels without blocks are listed as well, keeping the position in the array equal to
            // the level.
            entry["minLength"] = (2 * binSize) << level;
            Json levelBlocks = Json::array();
            for (const BlockMeta& meta : list.levelBlocks[level]) levelBlocks.push_back(MetaJson(meta));
            entry["blocks"] = std::move(levelBlocks);
            levels.push_back(std::move(entry));
        }
        json["levels"] = std::move(levels);
        Json rows = Json::array();
        for (const auto& [row, rowBins] : list.rows) {
            Json entry;
            entry["row"] = row;
            // Frame rows are numbered by channel; record rows get their names from rowLabels in
            // Finish.
            if (frameRows) entry["channel"] = row;
            entry["bins"] = WriteBlock(out, RowBins(rowBins));
            rows.push_back(std::move(entry));
        }
        json["rows"] = std::move(rows);
        return json;
    }
};

HtmlViewer::HtmlViewer(std::ostream& out) : out_(out), state_(std::make_unique<State>()) {
    state_->slotOfChannel.fill(-1);
}

// Defined here, where State is complete, as the unique_ptr needs that to delete it.
HtmlViewer::~HtmlViewer() = default;

std::string HtmlViewer::Begin(const ViewWindow& window, const std::vector<ViewChannel>& channels) {
    State& s = *state_;
    s.window = window;
    // An empty or reversed window becomes one sample, so the span and the bin count are never 0.
    if (s.window.endSample <= s.window.firstSample) s.window.endSample = s.window.firstSample + 1;
    s.span = s.window.endSample - s.window.firstSample;
    // Rounded up to stay within BinLimit: a span of 1000000 samples gives bins of 2 samples,
    // 500000 of them.
    s.binSize = std::max<uint64_t>(1, (s.span + BinLimit - 1) / BinLimit);
    s.bins = (s.span + s.binSize - 1) / s.binSize;

    std::string title = XmlText(window.title);
    out_ << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>" << title
         << "</title>\n<style>" << ViewerStyle << "</style></head>\n<body>\n"
         << "<div id=\"loading\">" << title << ": reading the capture&#8230;</div>\n";

    for (const ViewChannel& channel : channels) {
        // Out-of-range channels are skipped, and of a channel given twice the first entry counts.
        if (channel.channel >= contract::ChannelCount || s.slotOfChannel[channel.channel] >= 0) continue;
        s.slotOfChannel[channel.channel] = static_cast<int>(s.channels.size());
        ChannelData data;
        data.channel = channel;
        data.bins.assign(s.bins, 0);
        s.channels.push_back(std::move(data));
    }
    for (ChannelData& data : s.channels) {
        const contract::RunStoreSnapshot& store = data.channel.store;
        data.initialLevel = contract::InitialLevel(store);
        bool level = data.initialLevel, chunkLevel = level;
        uint64_t previous = 0;
        std::vector<uint64_t> positions;
        positions.reserve(EdgeChunkSize);
        contract::ForEachLevelChange(store, [&](uint64_t at, bool next) {
            // Remembered before level changes below, as it belongs to the first edge of the chunk.
            if (positions.empty()) chunkLevel = level;
            positions.push_back(at);
            // The run that ends at this edge had the old level, so it is marked before level takes
            // the new one.
            s.MarkLevel(data, previous, at, level);
            previous = at;
            level = next;
            ++data.edges;
            if (positions.size() == EdgeChunkSize) {
                s.WriteEdgeChunk(out_, data, positions, chunkLevel);
                positions.clear();
            }
        });
        if (!positions.empty()) s.WriteEdgeChunk(out_, data, positions, chunkLevel);
        // The last run has no edge to close it. For a channel without edges this is the whole
        // signal.
        if (store.endPosition > previous) s.MarkLevel(data, previous, store.endPosition, level);
        data.finalLevel = level;
    }
    // A stream keeps its failed state, so one test at the end covers the writes above.
    if (!out_) return "cannot write the viewer";
    return {};
}

void HtmlViewer::AddFrame(const contract::ListedFrame& listed) {
    State& s = *state_;
    const contract::FrameView& frame = listed.frame;
    Item item;
    item.index = listed.index;
    item.first = std::max<int64_t>(frame.firstSample, 0);
    item.last = std::max(frame.lastSample, item.first);
    item.flags = frame.flags;
    item.kind = frame.kind;
    item.discarded = !frame.visible;
    item.packet = frame.packetId;
    std::vector<std::vector<std::string>> forms;
    forms.reserve(listed.bubbles.size());
    for (size_t i = 0; i < listed.bubbles.size(); ++i) forms.push_back(BubbleForms(listed, i));
    for (size_t i = 0; i < listed.bubbles.size(); ++i)
        if (listed.bubbles[i].channel < contract::ChannelCount)
            item.bubbles.push_back({listed.bubbles[i].channel, &forms[i]});
    s.AddItem(out_, s.frames, item);
}

void HtmlViewer::AddMarker(uint32_t channel, const contract::MarkerView& marker) {
    State& s = *state_;
    if (channel >= contract::ChannelCount || s.slotOfChannel[channel] < 0) {
        // Counted for a note in the header; the marker is not stored.
        ++s.markersOffChannel;
        return;
    }
    ChannelData& data = s.channels[static_cast<size_t>(s.slotOfChannel[channel])];
    if (data.markersInBlock == 0) {
        // The first step of a block is then the marker's own sample, so the block reads alone.
        data.previousMarker = 0;
        data.blockFirst = data.blockLast = marker.sample;
    }
    // Markers may step back: from 900 to 880 the unsigned difference wraps, and the cast makes it
    // -20.
    data.markerSteps.Signed(static_cast<int64_t>(marker.sample - data.previousMarker));
    data.markerKinds.Unsigned(marker.kind);
    data.previousMarker = marker.sample;
    data.blockFirst = std::min(data.blockFirst, marker.sample);
    data.blockLast = std::max(data.blockLast, marker.sample);
    ++data.markers;
    // Markers outside the window are stored and counted but set no bin.
    if (marker.sample >= s.window.firstSample && marker.sample < s.window.endSample) {
        // Recomputes the bin only when the marker leaves the last one, saving a division for dense
        // markers.
        if (marker.sample < data.markerFrom || marker.sample >= data.markerTo) {
            data.markerBin = s.Bin(static_cast<int64_t>(marker.sample));
            data.markerFrom = s.window.firstSample + data.markerBin * s.binSize;
            data.markerTo = data.markerFrom + s.binSize;
        }
        data.bins[data.markerBin] |= MarkerBit(marker.kind);
    }
    if (++data.markersInBlock == MarkerBlockSize) s.FlushMarkers(out_, data);
}

void HtmlViewer::AddRecord(const layers::LayerRecord& record) {
    State& s = *state_;
    auto found = s.recordRowOf.find(record.row);
    uint32_t row;
    if (found != s.recordRowOf.end()) {
        row = found->second;
    } else if (s.recordRows.size() < RecordRowLimit) {
        row = static_cast<uint32_t>(s.recordRows.size());
        s.recordRowOf[record.row] = row;
        s.recordRows.push_back(record.row);
    } else {
        row = RecordRowLimit - 1;
        ++s.recordsSharingRow;
    }
    std::vector<std::string> texts = RecordForms(record);
    Item item;
    item.index = s.records.count;
    item.first = static_cast<int64_t>(record.firstSample);
    item.last = static_cast<int64_t>(std::max(record.lastSample, record.firstSample));
    item.flags = record.flagged ? FrameErrorFlag : 0;
    item.bubbles.push_back({row, &texts});
    item.links = record.sources;
    s.AddItem(out_, s.records, item);
}

std::string HtmlViewer::Finish() {
    State& s = *state_;
    Json header;
    header["title"] = ValidText(s.window.title);
    header["rate"] = s.window.sampleRate;
    header["first"] = s.window.firstSample;
    header["end"] = s.window.endSample;
    header["binSize"] = s.binSize;
    header["bins"] = s.bins;
    Json channels = Json::array();
    for (ChannelData& data : s.channels) {
        s.FlushMarkers(out_, data);
        Json channel;
        channel["index"] = data.channel.channel;
        channel["label"] = ValidText(data.channel.label);
        channel["initial"] = data.initialLevel ? 1 : 0;
        channel["final"] = data.finalLevel ? 1 : 0;
        channel["endPosition"] = data.channel.store.endPosition;
        channel["edges"] = data.edges;
        channel["chunks"] = std::move(data.chunks);
        channel["markers"] = data.markers;
        channel["markerBlocks"] = std::move(data.markerBlocks);
        channel["bins"] = s.WriteBlock(out_, data.bins);
        channels.push_back(std::move(channel));
    }
    header["channels"] = std::move(channels);
    header["frames"] = s.ListJson(out_, s.frames, true);
    Json records = s.ListJson(out_, s.records, false);
    Json rows = Json::array();
    for (const std::string& row : s.recordRows) rows.push_back(ValidText(row));
    records["rowLabels"] = std::move(rows);
    header["records"] = std::move(records);
    Json density;
    density["frames"] = s.CountsBlock(out_, s.frames.starts);
    density["records"] = s.CountsBlock(out_, s.records.starts);
    density["errors"] = s.CountsBlock(out_, s.errorStarts);
    header["density"] = std::move(density);
    Json notes = Json::array();
    if (s.markersOffChannel) notes.push_back(std::to_string(s.markersOffChannel) + " markers on channels not shown");
    if (s.recordsSharingRow)
        notes.push_back(std::to_string(s.recordsSharingRow) + " records of rows past the " +
                        std::to_string(RecordRowLimit) + "th drawn in the last row");
    header["notes"] = std::move(notes);
    std::string json = header.dump(-1, ' ', false, Json::error_handler_t::replace);
    // Inside a script element: no "<" may start a closing tag.
    std::string safe;
    safe.reserve(json.size());
    for (char c : json) safe += c == '<' ? std::string("\\u003c") : std::string(1, c);
    // A decode cut short: a banner over the viewer, in the page itself (seen before the
    // script runs, and without it).
    if (!cutShort_.empty())
        out_ << "<div id=\"cut-short\" role=\"alert\" style=\"position:fixed;left:0;right:0;bottom:0;z-index:10;"
                "padding:4px 10px;background:#c00000;color:#fff;font-weight:bold\">"
             << XmlText(cutShort_) << "</div>\n";
    out_ << "<script type=\"application/json\" id=\"view-header\">" << safe << "</script>\n<script>" << ViewerScript
         << "</script>\n</body></html>\n";
    out_.flush();
    if (!s.errors.empty()) return s.errors.front();
    if (!out_) return "cannot write the viewer";
    return {};
}

std::string HtmlViewer::Summary() const {
    const State& s = *state_;
    uint64_t edges = 0, markers = 0;
    for (const ChannelData& data : s.channels) {
        edges += data.edges;
        markers += data.markers;
    }
    // The window's end is exclusive, hence the - 1; Begin made sure that it lies past the first
    // sample.
    return "samples " + std::to_string(s.window.firstSample) + "-" + std::to_string(s.window.endSample - 1) + ", " +
           std::to_string(s.channels.size()) + " channels, " + std::to_string(edges) + " edges, " +
           std::to_string(s.frames.count) + " frames, " + std::to_string(markers) + " markers, " +
           std::to_string(s.records.count) + " records";
}

}  // namespace view
