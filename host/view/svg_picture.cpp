#include "view/svg_picture.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>

#include "view/time_axis.h"
#include "view/view_text.h"

namespace view {
namespace {

constexpr double CharWidth = 7.2;      // 12 px monospace
constexpr double SmallCharWidth = 6;   // 10 px monospace, for texts that fit no other way
constexpr double TickCharWidth = 6.6;  // 11 px monospace
constexpr double TopMargin = 54, ChannelRowHeight = 76, RecordRowHeight = 26;
// A channel row: its bubbles above the waveform, its markers below, bit indexes under them.
constexpr double BubbleTop = 3, BubbleHeight = 18, WaveTop = 25, WaveHeight = 26, MarkerLine = 58, BitIndexLine = 72;
// Bits are written out (their value, and their index in the frame holding them) this far
// apart at least, as the viewer does.
constexpr double BitSpacing = 9;
constexpr size_t BitOne = 3, BitZero = 4;  // their kinds' places in MarkerKinds
constexpr double GlyphSpacing = 6;         // glyphs of one kind closer than this become a strip
constexpr size_t TooltipColumns = 160;

// Marker kinds the legend names; anything else is drawn like the last one.
struct MarkerKind {
    uint32_t kind;
    const char* cssClass;
    const char* meaning;
};
// The last entry has to stay the catch-all, since MarkerKindIndex returns it for every kind it
// does not find. The position in this table also selects the marker columns of a row and the
// height of its strips.
constexpr MarkerKind MarkerKinds[] = {{0, "m0", "state change"},       {4, "m4", "clock rising edge"},
                                      {7, "m7", "skipped glitch"},     {10, "m10", "bit 1 / line high"},
                                      {11, "m11", "bit 0 / line low"}, {UINT32_MAX, "mx", "other marker"}};
constexpr size_t MarkerKindCount = std::size(MarkerKinds);

// Maps a marker's kind number to its place in MarkerKinds, so kind 7 gives 2 and an unlisted 5
// gives 5. The loop stops one short of the end because the last entry is the fallback, not a
// match.
size_t MarkerKindIndex(uint32_t kind) {
    for (size_t i = 0; i + 1 < MarkerKindCount; ++i)
        if (MarkerKinds[i].kind == kind) return i;
    return MarkerKindCount - 1;
}

// Appends every piece in place (chains of + on temporaries copy, and trip g++ 12's
// -Wrestrict in optimised builds).
template <typename... Pieces>
void Add(std::string& text, const Pieces&... pieces) {
    (text.append(pieces), ...);
}

// One decimal is enough for pixel positions and keeps the file small; a trailing ".0" is dropped
// as well. 12.34 becomes "12.3" and 12.0 becomes "12".
std::string Num(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    std::string s(text);
    if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
    return s;
}

std::string Count(uint64_t value) {
    std::string digits = std::to_string(value), grouped;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A comma goes in wherever the number of digits still to come is a multiple of three,
        // except at the very start: 1234567 has seven digits, so commas precede the digits at 1
        // and 4, giving 1,234,567.
        if (i && (digits.size() - i) % 3 == 0) grouped += ',';
        grouped += digits[i];
    }
    return grouped;
}

// Draws one marker centred on x, y. The shape is chosen by the kind number in the table, not by
// kindIndex itself, so a kind added to the table without a case here appears as a diamond.
void Glyph(std::string& svg, double x, double y, size_t kindIndex) {
    const char* css = MarkerKinds[kindIndex].cssClass;
    std::string cx = Num(x), cy = Num(y);
    switch (MarkerKinds[kindIndex].kind) {
        case 4:  // clock rising edge: an arrow up
            Add(svg, "<path class=\"", std::string(css), "\" d=\"M", cx, " ", Num(y - 5), "l-3 5h6z\"/>");
            break;
        case 7:  // skipped glitch: a cross
            Add(svg, "<path class=\"", std::string(css), "\" d=\"M", Num(x - 3), " ", Num(y - 3), "l6 6m0-6l-6 6\"/>");
            break;
        case 10:  // a one or a high line
            Add(svg, "<circle class=\"", std::string(css), "\" cx=\"", cx, "\" cy=\"", cy, "\" r=\"2.5\"/>");
            break;
        case 11:  // a zero or a low line
            Add(svg, "<rect class=\"", std::string(css), "\" x=\"", Num(x - 2.5), "\" y=\"", Num(y - 2.5),
                "\" width=\"5\" height=\"5\"/>");
            break;
        default:  // state change and any other kind: a diamond
            Add(svg, "<path class=\"", std::string(css), "\" d=\"M", cx, " ", Num(y - 4), "l4 4-4 4-4-4z\"/>");
    }
}

// Bits, because several merged items can fall into one column and their flags are or-ed together.
// BusyElements then lets the error colour win over the discarded one.
enum BusyFlag : uint8_t { BusyAny = 1, BusyError = 2, BusyDiscarded = 4 };

// Bubbles of one row: frames on a channel's row, or records on a layer row.
struct ItemRow {
    std::string label;
    double bubbleTop = BubbleTop;
    std::string bubbles;
    std::vector<uint8_t> busy;    // BusyFlag per plot column
    std::vector<bool> errorMark;  // columns with an error item: a red tick above
    // Right edge, in plot pixels, of the last bubble drawn in this row. It starts below zero so
    // that an item at pixel 0 passes the overlap test in Place.
    double drawnUntil = -1;
    // Each item given to Place counts as either drawn or merged; the two other merged counters are
    // subsets of merged, and one item can be in both.
    uint64_t drawn = 0, merged = 0, mergedErrors = 0, mergedDiscarded = 0, errors = 0;
};

// What DrawWave keeps of all level changes in one pixel column: their number, where the first one
// lies, and the levels before the first and after the last. That is enough to draw an exact edge
// or to continue the line after a band.
struct WaveColumn {
    uint32_t edges = 0;
    float firstX = 0;
    bool before = false, after = false;
};

struct MarkerColumn {
    uint32_t count = 0;
    float firstX = 0;
    int32_t bitIndex = -1;  // of a bit marker, its place in the frame holding it, where known
};

// The frames on a channel wide enough for their bits to be written out, in order, and the
// bit count of the one the markers have reached.
struct BitFrames {
    std::vector<std::pair<double, double>> spans;
    size_t at = 0, counted = SIZE_MAX;
    int32_t next = 0;
};

struct ChannelRow {
    ViewChannel channel;
    std::string wave;
    uint64_t bandColumns = 0;
    ItemRow frames;
    std::array<std::vector<MarkerColumn>, MarkerKindCount> markers;
    BitFrames bitFrames;
};

}  // namespace

struct SvgPicture::State {
    double width = SvgDefaultWidth, plot = 0;
    ViewWindow window;
    double span = 1;
    std::vector<ChannelRow> channels;
    // Channel number to index in channels. Indexes are stored instead of pointers because the
    // vector may move its rows while it grows.
    std::map<uint32_t, size_t> rowOfChannel;
    std::vector<ItemRow> records;
    std::map<std::string, size_t> rowOfRecord;
    uint64_t framesOutside = 0, framesWithoutRow = 0, recordsOutside = 0, recordsSharingRow = 0;
    uint64_t markersOutside = 0, markersDrawn = 0, markersMerged = 0, markersWithoutRow = 0;
    std::array<bool, MarkerKindCount> kindSeen{};
    bool begun = false;

    // Sample position to plot pixel, clamped to the plot, so an item that reaches beyond the
    // window is cut at its edge. With firstSample 1000, a span of 2000 and a plot of 1400, sample
    // 1500 lies at 350.
    double X(double sample) const {
        return std::clamp((sample - static_cast<double>(window.firstSample)) / span * plot, 0.0, plot);
    }
    // X can return the full plot width, which would be one past the last column, so the result is
    // capped: with a plot of 1400, x = 1400 belongs to column 1399.
    size_t Column(double x) const {
        return std::min(static_cast<size_t>(std::max(x, 0.0)), static_cast<size_t>(plot) - 1);
    }

    ItemRow NewItemRow(const std::string& label, double bubbleTop) const {
        ItemRow row;
        row.label = label;
        row.bubbleTop = bubbleTop;
        // One entry per plot column; Column keeps indexes inside this size, so Place can write
        // without a further check.
        row.busy.assign(static_cast<size_t>(plot), 0);
        row.errorMark.assign(static_cast<size_t>(plot), false);
        return row;
    }

    void DrawWave(ChannelRow& row);
    void Place(ItemRow& row, double first, double last, const std::vector<std::string>& texts, bool error,
               bool discarded);
    std::string MarkerElements(ChannelRow& row);
};

// Builds the waveform in two passes: the first collects the level changes of the window into
// columns, the second walks the columns and writes a line for single changes and a band for denser
// ones. The cost of the output thus follows the plot width even when the store holds millions of
// changes.
void SvgPicture::State::DrawWave(ChannelRow& row) {
    std::vector<WaveColumn> columns(static_cast<size_t>(plot));
    const contract::RunStoreSnapshot& store = row.channel.store;
    // Store positions count hundredths of a sample, so the window is scaled by 100 for the
    // comparisons and positions are divided by 100 again for drawing.
    uint64_t from = window.firstSample * 100, to = window.endSample * 100;
    bool level = contract::InitialLevel(store);
    contract::ForEachLevelChange(store, [&](uint64_t at, bool next) {
        // Changes before the window draw nothing, but they must still be followed so that the
        // level is known when the window begins.
        if (at < from) {
            level = next;
            return;
        }
        if (at >= to) return;
        double x = (at / 100.0 - static_cast<double>(window.firstSample)) / span * plot;
        WaveColumn& column = columns[Column(x)];
        // Only the first change in a column records the level before it, while each one overwrites
        // the level after it. Three changes starting from low leave before = low, after = high and
        // edges = 3.
        if (column.edges++ == 0) {
            column.firstX = static_cast<float>(x);
            column.before = level;
        }
        column.after = next;
        level = next;
    });
    // Level at the window's start: the level before the first change inside it.
    bool startLevel = level;
    // The variable level has by now run on to the last change in the window, so it is right for
    // the start only if no column has a change. Otherwise the first column with one tells what
    // came before.
    for (const WaveColumn& column : columns)
        if (column.edges) {
            startLevel = column.before;
            break;
        }
    auto y = [](bool high) { return high ? WaveTop : WaveTop + WaveHeight; };
    // The line stops where the recorded data stops or at the window's end, whichever is earlier,
    // so it does not suggest a level that was never captured.
    double end = std::min(X(std::min<uint64_t>(store.endPosition, to) / 100.0), plot);
    // With no runs, or data that ends before the window, nothing is drawn: the column loop does
    // not start and the path has zero length.
    if (store.runCount == 0 || store.endPosition <= from) end = 0;
    std::string path = "M" + Num(SvgLabelWidth) + " " + Num(y(startLevel));
    std::string bands;
    for (size_t c = 0; c < columns.size() && c < end;) {
        const WaveColumn& column = columns[c];
        // A single change is drawn at its exact position: a horizontal line up to firstX, then a
        // vertical one to the new level. Columns without a change write nothing, as the next H
        // command spans them.
        if (column.edges == 1) {
            path += 'H';
            path += Num(SvgLabelWidth + column.firstX);
            path += 'V';
            path += Num(y(column.after));
            ++c;
        } else if (column.edges >= 2) {
            // Neighbouring dense columns share one rectangle. Dense columns 10 to 12 give a band 3
            // wide at 10 and add 3 to bandColumns; the line ends at 10 and resumes at 13 on the
            // level left by column 12.
            size_t last = c;
            while (last + 1 < columns.size() && columns[last + 1].edges >= 2) ++last;
            Add(bands, "<rect class=\"band\" x=\"", Num(SvgLabelWidth + c), "\" y=\"", Num(WaveTop), "\" width=\"",
                Num(last + 1.0 - c), "\" height=\"", Num(WaveHeight), "\"/>");
            row.bandColumns += last + 1 - c;
            Add(path, "H", Num(SvgLabelWidth + c), "M", Num(SvgLabelWidth + last + 1), " ",
                Num(y(columns[last].after)));
            c = last + 1;
        } else {
            ++c;
        }
    }
    Add(path, "H", Num(SvgLabelWidth + end));
    row.wave = "<path class=\"wave\" d=\"" + path + "\"/>" + bands + "\n";
}

void SvgPicture::State::Place(ItemRow& row, double first, double last, const std::vector<std::string>& texts,
                              bool error, bool discarded) {
    double x1 = X(first), x2 = X(last + 1);
    double w = x2 - x1;
    if (error) {
        ++row.errors;
        row.errorMark[Column(x1)] = true;
    }
    if (w >= MinimumBubbleWidth && x1 >= row.drawnUntil - 0.05) {
        ++row.drawn;
        row.drawnUntil = x2;
        std::vector<std::string> valid;
        std::string longest;
        for (const std::string& text : texts) {
            valid.push_back(ValidText(text));
            if (TextColumns(valid.back()) > TextColumns(longest)) longest = valid.back();
        }
        ShownText shown = BubbleText(valid, w, CharWidth, SmallCharWidth);
        if (shown.text.empty() && error && w >= 8) shown.text = "!";
        std::string css = error ? "bubble error" : discarded ? "bubble discarded" : "bubble";
        Add(row.bubbles, "<g><title>", XmlText(CutText(longest, TooltipColumns)), (discarded ? " (discarded)" : ""),
            "</title><rect class=\"", css, "\" x=\"", Num(SvgLabelWidth + x1), "\" y=\"", Num(row.bubbleTop),
            "\" width=\"", Num(w), "\" height=\"", Num(BubbleHeight), "\" rx=\"", (w > 10 ? "5" : "0"), "\"/>");
        if (!shown.text.empty())
            Add(row.bubbles, "<text class=\"btext", std::string(error ? " etext" : ""),
                std::string(shown.small ? " small" : ""), "\" x=\"", Num(SvgLabelWidth + x1 + w / 2), "\" y=\"",
                Num(row.bubbleTop + (shown.small ? 12.5 : 13)), "\">", XmlText(shown.text), "</text>");
        row.bubbles += "</g>\n";
        return;
    }
    ++row.merged;
    if (error) ++row.mergedErrors;
    if (discarded) ++row.mergedDiscarded;
    uint8_t flags = BusyAny | (error ? BusyError : 0) | (discarded ? BusyDiscarded : 0);
    size_t c1 = Column(x1), c2 = std::max(c1, Column(std::max(x1, x2 - 0.001)));
    for (size_t c = c1; c <= c2; ++c) row.busy[c] |= flags;
}

namespace {

// At bit zoom (every bit marker alone in its column and the bit spacing apart), the bits
// written out: their values, and their indexes where the neighbours leave room.
bool BitElements(std::string& svg, const ChannelRow& row, uint64_t& drawn) {
    struct Bit {
        float x;
        size_t kind;
        int32_t index;
    };
    std::vector<Bit> bits;
    for (size_t kind : {BitOne, BitZero})
        for (const MarkerColumn& column : row.markers[kind]) {
            if (column.count > 1) return false;
            if (column.count) bits.push_back({column.firstX, kind, column.bitIndex});
        }
    if (bits.empty()) return false;
    std::sort(bits.begin(), bits.end(), [](const Bit& a, const Bit& b) { return a.x < b.x; });
    for (size_t i = 1; i < bits.size(); ++i)
        if (bits[i].x - bits[i - 1].x < BitSpacing) return false;
    for (size_t i = 0; i < bits.size(); ++i) {
        const Bit& bit = bits[i];
        std::string x = Num(SvgLabelWidth + bit.x);
        Add(svg, "<text class=\"bit ", std::string(MarkerKinds[bit.kind].cssClass), "\" x=\"", x, "\" y=\"",
            Num(MarkerLine + 4), "\">", bit.kind == BitOne ? "1" : "0", "</text>");
        double room = std::min(i ? bit.x - bits[i - 1].x : 1e9, i + 1 < bits.size() ? bits[i + 1].x - bit.x : 1e9);
        std::string index = std::to_string(bit.index);
        if (bit.index >= 0 && room >= index.size() * 5.5 + 3)
            Add(svg, "<text class=\"bidx\" x=\"", x, "\" y=\"", Num(BitIndexLine), "\">", index, "</text>");
    }
    drawn += bits.size();
    return true;
}

}  // namespace

std::string SvgPicture::State::MarkerElements(ChannelRow& row) {
    std::string svg;
    const size_t reach = static_cast<size_t>(GlyphSpacing);
    const bool bitsWritten = BitElements(svg, row, markersDrawn);
    for (size_t kind = 0; kind < MarkerKindCount; ++kind) {
        const std::vector<MarkerColumn>& columns = row.markers[kind];
        if (columns.empty() || (bitsWritten && (kind == BitOne || kind == BitZero))) continue;
        // The next column with a marker within reach of c, else 0.
        auto next = [&](size_t c) -> size_t {
            for (size_t n = c + 1; n < columns.size() && n <= c + reach; ++n)
                if (columns[n].count) return n;
            return 0;
        };
        double lastGlyph = -1e9;
        for (size_t c = 0; c < columns.size(); ++c) {
            const MarkerColumn& column = columns[c];
            if (column.count == 0) continue;
            size_t following = next(c);
            bool crowded = column.count > 1 || column.firstX - lastGlyph < GlyphSpacing ||
                           (following && columns[following].firstX - column.firstX < GlyphSpacing);
            if (!crowded) {
                Glyph(svg, SvgLabelWidth + column.firstX, MarkerLine, kind);
                lastGlyph = column.firstX;
                ++markersDrawn;
                continue;
            }
            // A strip over the run of marker columns that lie within a glyph of each other.
            size_t last = c;
            uint64_t merged = column.count;
            for (size_t n = next(last); n; n = next(last)) {
                last = n;
                merged += columns[n].count;
            }
            markersMerged += merged;
            Add(svg, "<rect class=\"strip ", std::string(MarkerKinds[kind].cssClass), "\" x=\"", Num(SvgLabelWidth + c),
                "\" y=\"", Num(MarkerLine - 6 + 2.2 * kind), "\" width=\"", Num(last + 1.0 - c), "\" height=\"2\"/>");
            lastGlyph = last + 1.0;
            c = last;
        }
    }
    return svg;
}

SvgPicture::SvgPicture(std::ostream& out, double width) : out_(out), state_(std::make_unique<State>()) {
    state_->width = std::clamp(width, SvgMinimumWidth, SvgMaximumWidth);
    // Rounded down to a whole number because the plot width is also the number of columns in each
    // row. The default width of 1540 leaves 1400, the minimum of 400 leaves 260.
    state_->plot = std::floor(state_->width - SvgLabelWidth - SvgRightMargin);
}

SvgPicture::~SvgPicture() = default;

std::string SvgPicture::Begin(const ViewWindow& window, const std::vector<ViewChannel>& channels) {
    State& s = *state_;
    s.window = window;
    // An empty or reversed window is widened to one sample, so the span is never zero in the
    // division in X.
    if (s.window.endSample <= s.window.firstSample) s.window.endSample = s.window.firstSample + 1;
    s.span = static_cast<double>(s.window.endSample - s.window.firstSample);
    for (const ViewChannel& channel : channels) {
        // A channel listed twice keeps its first row. This also keeps the element ids in Finish
        // unique, as they are made from the channel number.
        if (s.rowOfChannel.count(channel.channel)) continue;
        ChannelRow row;
        row.channel = channel;
        row.frames = s.NewItemRow(channel.label, BubbleTop);
        s.rowOfChannel[channel.channel] = s.channels.size();
        s.channels.push_back(std::move(row));
    }
    for (ChannelRow& row : s.channels) s.DrawWave(row);
    s.begun = true;
    return {};
}

void SvgPicture::AddFrame(const contract::ListedFrame& listed) {
    State& s = *state_;
    const contract::FrameView& frame = listed.frame;
    double first = static_cast<double>(std::max<int64_t>(frame.firstSample, 0));
    double last = static_cast<double>(std::max<int64_t>(frame.lastSample, frame.firstSample));
    if (last < static_cast<double>(s.window.firstSample) || first >= static_cast<double>(s.window.endSample)) {
        ++s.framesOutside;
        return;
    }
    bool shown = false;
    for (size_t i = 0; i < listed.bubbles.size(); ++i) {
        auto found = s.rowOfChannel.find(listed.bubbles[i].channel);
        if (found == s.rowOfChannel.end()) continue;
        ChannelRow& row = s.channels[found->second];
        s.Place(row.frames, first, last, BubbleForms(listed, i), (frame.flags & FrameErrorFlag) != 0, !frame.visible);
        // At most a plot's width of them: each is wider than the bit spacing.
        if (s.X(last + 1) - s.X(first) >= BitSpacing) row.bitFrames.spans.push_back({first, last});
        shown = true;
    }
    if (!shown) ++s.framesWithoutRow;
}

void SvgPicture::AddMarker(uint32_t channel, const contract::MarkerView& marker) {
    State& s = *state_;
    auto found = s.rowOfChannel.find(channel);
    if (found == s.rowOfChannel.end()) {
        ++s.markersWithoutRow;
        return;
    }
    if (marker.sample < s.window.firstSample || marker.sample >= s.window.endSample) {
        ++s.markersOutside;
        return;
    }
    size_t kind = MarkerKindIndex(marker.kind);
    s.kindSeen[kind] = true;
    ChannelRow& row = s.channels[found->second];
    int32_t bitIndex = -1;
    if (kind == BitOne || kind == BitZero) {
        // Markers come in sample order: the frame holding this one is at or after the last.
        BitFrames& frames = row.bitFrames;
        double sample = static_cast<double>(marker.sample);
        while (frames.at < frames.spans.size() && frames.spans[frames.at].second < sample) ++frames.at;
        if (frames.at < frames.spans.size() && frames.spans[frames.at].first <= sample) {
            if (frames.counted != frames.at) frames.counted = frames.at, frames.next = 0;
            bitIndex = frames.next++;
        }
    }
    std::vector<MarkerColumn>& columns = row.markers[kind];
    if (columns.empty()) columns.resize(static_cast<size_t>(s.plot));
    double x = s.X(static_cast<double>(marker.sample));
    MarkerColumn& column = columns[s.Column(x)];
    if (column.count++ == 0) {
        column.firstX = static_cast<float>(x);
        column.bitIndex = bitIndex;
    }
}

void SvgPicture::AddRecord(const layers::LayerRecord& record) {
    State& s = *state_;
    if (record.lastSample < s.window.firstSample || record.firstSample >= s.window.endSample) {
        ++s.recordsOutside;
        return;
    }
    auto found = s.rowOfRecord.find(record.row);
    size_t index;
    if (found != s.rowOfRecord.end()) {
        index = found->second;
    } else if (s.records.size() < SvgRecordRowLimit) {
        index = s.records.size();
        s.rowOfRecord[record.row] = index;
        s.records.push_back(s.NewItemRow(record.row, 4));
    } else {
        index = s.records.size() - 1;
        ++s.recordsSharingRow;
    }
    std::vector<std::string> texts = RecordForms(record);
    ItemRow& row = s.records[index];
    s.Place(row, static_cast<double>(record.firstSample),
            static_cast<double>(std::max(record.lastSample, record.firstSample)), texts, record.flagged, false);
}

namespace {

// Turns the flags gathered by Place into rectangles, one per run of columns with equal flags, so a
// long busy stretch costs one element while a change from plain to error starts a new one.
std::string BusyElements(const ItemRow& row) {
    std::string svg;
    for (size_t c = 0; c < row.busy.size();) {
        uint8_t flags = row.busy[c];
        if (!flags) {
            ++c;
            continue;
        }
        size_t last = c;
        while (last + 1 < row.busy.size() && row.busy[last + 1] == flags) ++last;
        const char* css = (flags & BusyError) ? "busy error" : (flags & BusyDiscarded) ? "busy discarded" : "busy";
        Add(svg, "<rect class=\"", std::string(css), "\" x=\"", Num(SvgLabelWidth + c), "\" y=\"", Num(row.bubbleTop),
            "\" width=\"", Num(last + 1.0 - c), "\" height=\"", Num(BubbleHeight), "\"/>");
        c = last + 1;
    }
    // Error ticks above the row: one per run of columns, so that an error shows at any zoom.
    double lastTick = -1e9;
    for (size_t c = 0; c < row.errorMark.size(); ++c) {
        // Ticks stay at least 6 columns apart so that they remain readable: marks in columns 10,
        // 12, 16 and 30 give ticks at 10, 16 and 30.
        if (!row.errorMark[c] || c - lastTick < 6) continue;
        Add(svg, "<path class=\"etick\" d=\"M", Num(SvgLabelWidth + c + 0.5), " ", Num(row.bubbleTop - 1),
            "l-3.5-5h7z\"/>");
        lastTick = static_cast<double>(c);
    }
    return svg + "\n";
}

const char* Style() {
    return "<style>text{font-family:monospace;font-size:12px}.label{font-weight:bold;fill:#222}"
           ".wave{fill:none;stroke:#0a6e2a;stroke-width:1.5}.band{fill:#0a6e2a;fill-opacity:.55}"
           ".bubble{fill:#d9e8ff;stroke:#3567b5;stroke-width:1}.bubble.error{fill:#ffb3b3;stroke:#c00000;stroke-width:"
           "2}"
           ".bubble.discarded{fill:#eeeeee;stroke:#888;stroke-dasharray:3 2}"
           ".busy{fill:#3567b5;fill-opacity:.45}.busy.discarded{fill:#999}.busy.error{fill:#c00000;fill-opacity:.9}"
           ".etick{fill:#c00000}.btext{fill:#102a55;text-anchor:middle}.btext.small{font-size:10px}.etext{fill:#7a0000;"
           "font-weight:bold}"
           ".axis{stroke:#555}.tick{fill:#444;text-anchor:middle;font-size:11px}.tick.end{text-anchor:end}"
           ".origin{fill:#444;font-size:11px}.note{fill:#444;font-size:11px}.legend{fill:#333;font-size:11px}"
           ".m0{fill:#7a3fb5}.m4{fill:#333}.m7{stroke:#c00;stroke-width:1.5;fill:none}.m10{fill:#0a8f3c}"
           ".m11{fill:#c05a00}.mx{fill:#777}.strip.m7{fill:#c00;stroke:none}"
           ".bit{font-size:11px;font-weight:bold;text-anchor:middle}.bidx{fill:#555;font-size:9px;text-anchor:middle}"
           ".title{font-size:14px;font-weight:bold}.sub{fill:#444;font-size:11px}.rowline{stroke:#e4e4e4}</style>\n";
}

}  // namespace

std::string SvgPicture::Finish() {
    State& s = *state_;
    double rowsTop = TopMargin;
    double channelsTop = rowsTop + s.records.size() * RecordRowHeight;
    double axisTop = channelsTop + s.channels.size() * ChannelRowHeight + 4;
    TimeAxis axis = MakeTimeAxis(static_cast<double>(s.window.firstSample), static_cast<double>(s.window.endSample),
                                 s.window.sampleRate, s.plot, SvgLabelWidth, SvgRightMargin, TickCharWidth);
    double legendTop = axisTop + (axis.origin.empty() ? 34 : 48);

    // Markers first: drawing them counts what they merge, for the notes.
    std::vector<std::string> markerElements;
    for (ChannelRow& row : s.channels) markerElements.push_back(s.MarkerElements(row));
    std::vector<std::string> notes;
    uint64_t drawn = 0, merged = 0, mergedErrors = 0, mergedDiscarded = 0, bands = 0;
    for (const ChannelRow& row : s.channels) {
        drawn += row.frames.drawn;
        merged += row.frames.merged;
        mergedErrors += row.frames.mergedErrors;
        mergedDiscarded += row.frames.mergedDiscarded;
        bands += row.bandColumns;
    }
    auto note = [&notes](const auto&... pieces) {
        notes.emplace_back();
        Add(notes.back(), pieces...);
    };
    note("bubbles: ", Count(drawn), " drawn; ", Count(merged),
         " too narrow to show (or overlapping one drawn) merged into busy marks, ", Count(mergedErrors),
         " of them errors (red), ", Count(mergedDiscarded), " discarded (grey)");
    if (!s.records.empty()) {
        uint64_t recordsDrawn = 0, recordsMerged = 0;
        for (const ItemRow& row : s.records) {
            recordsDrawn += row.drawn;
            recordsMerged += row.merged;
        }
        note("records: ", Count(recordsDrawn), " drawn, ", Count(recordsMerged), " merged into busy marks");
        if (s.recordsSharingRow)
            note("records: ", Count(s.recordsSharingRow), " of rows past the ", std::to_string(SvgRecordRowLimit),
                 "th drawn in the last row");
    }
    note("markers: ", Count(s.markersDrawn), " drawn as glyphs, ", Count(s.markersMerged),
         " closer than a glyph apart merged into strips");
    note("waveforms: ", Count(bands), " pixel columns with more level changes than the pixels show drawn as bands");
    if (s.framesOutside || s.recordsOutside || s.markersOutside)
        note("outside the window, not drawn: ", Count(s.framesOutside), " frames, ", Count(s.recordsOutside),
             " records, ", Count(s.markersOutside), " markers");
    if (s.framesWithoutRow || s.markersWithoutRow)
        note("on channels not drawn: ", Count(s.framesWithoutRow), " frames, ", Count(s.markersWithoutRow), " markers");
    // A decode cut short says so in the first note: the picture is not the whole capture.
    if (!cutShort_.empty()) notes.insert(notes.begin(), cutShort_);
    double notesTop = legendTop + 38;
    double height = notesTop + notes.size() * 15 + 8;

    std::string svg;
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    Add(svg, "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"", Num(s.width), "\" height=\"", Num(height),
        "\" viewBox=\"0 0 ", Num(s.width), " ", Num(height), "\">\n");
    svg += Style();
    Add(svg, "<rect x=\"0\" y=\"0\" width=\"", Num(s.width), "\" height=\"", Num(height), "\" fill=\"#ffffff\"/>\n");
    Add(svg, "<text class=\"title\" x=\"10\" y=\"20\">", XmlText(s.window.title), "</text>\n");
    std::string rate = s.window.sampleRate ? std::to_string(s.window.sampleRate) + " Hz" : "no sample rate";
    double rateValue = s.window.sampleRate ? s.window.sampleRate : 1.0;
    double sampleStep = std::pow(10.0, std::ceil(std::log10(1 / rateValue)));
    Add(svg, "<text class=\"sub\" x=\"10\" y=\"38\">samples ", Count(s.window.firstSample), "-",
        Count(s.window.endSample - 1), " (",
        (s.window.firstSample ? TimeLabel(s.window.firstSample / rateValue, sampleStep) : std::string("0")), " to ",
        TimeLabel(s.window.endSample / rateValue, sampleStep), " at ", rate, ")</text>\n");
    out_ << svg;
    svg.clear();

    for (size_t i = 0; i < s.records.size(); ++i) {
        const ItemRow& row = s.records[i];
        double top = rowsTop + i * RecordRowHeight;
        out_ << "<g class=\"layer\" transform=\"translate(0," << Num(top) << ")\">"
             << "<line class=\"rowline\" x1=\"0\" y1=\"" << Num(RecordRowHeight - 1) << "\" x2=\"" << Num(s.width)
             << "\" y2=\"" << Num(RecordRowHeight - 1) << "\"/><text class=\"label\" x=\"8\" y=\"17\">"
             << XmlText(row.label) << "</text>\n"
             << BusyElements(row) << row.bubbles << "</g>\n";
    }
    for (size_t i = 0; i < s.channels.size(); ++i) {
        ChannelRow& row = s.channels[i];
        double top = channelsTop + i * ChannelRowHeight;
        out_ << "<g class=\"channel\" id=\"channel" << row.channel.channel << "\" transform=\"translate(0," << Num(top)
             << ")\"><line class=\"rowline\" x1=\"0\" y1=\"" << Num(ChannelRowHeight - 2) << "\" x2=\"" << Num(s.width)
             << "\" y2=\"" << Num(ChannelRowHeight - 2) << "\"/><text class=\"label\" x=\"8\" y=\"42\">"
             << XmlText(row.channel.label) << "</text>\n"
             << row.wave << BusyElements(row.frames) << row.frames.bubbles << markerElements[i] << "\n</g>\n";
    }

    // Time axis.
    Add(svg, "<line class=\"axis\" x1=\"", Num(SvgLabelWidth), "\" y1=\"", Num(axisTop), "\" x2=\"",
        Num(SvgLabelWidth + s.plot), "\" y2=\"", Num(axisTop), "\"/>\n");
    for (const AxisTick& tick : axis.ticks) {
        double x = SvgLabelWidth + tick.x;
        Add(svg, "<line class=\"axis\" x1=\"", Num(x), "\" y1=\"", Num(axisTop), "\" x2=\"", Num(x), "\" y2=\"",
            Num(axisTop + (tick.label.empty() ? 3 : 6)), "\"/>");
        if (!tick.label.empty())
            Add(svg, "<text class=\"tick", std::string(tick.alignEnd ? " end" : ""), "\" x=\"", Num(x), "\" y=\"",
                Num(axisTop + 19), "\">", XmlText(tick.label), "</text>");
        svg += "\n";
    }
    if (!axis.origin.empty())
        Add(svg, "<text class=\"origin\" x=\"", Num(SvgLabelWidth), "\" y=\"", Num(axisTop + 36), "\">",
            XmlText(axis.origin), "</text>\n");

    // Legend: the marker glyphs seen, then what the bubble and wave styles mean.
    double x = 10, y = legendTop;
    Add(svg, "<text class=\"legend\" x=\"", Num(x), "\" y=\"", Num(y + 4), "\">markers:</text>");
    x += 70;
    bool anyKind = false;
    for (size_t kind = 0; kind < MarkerKindCount; ++kind) {
        if (!s.kindSeen[kind]) continue;
        anyKind = true;
        Glyph(svg, x + 4, y, kind);
        std::string meaning = MarkerKinds[kind].meaning;
        Add(svg, "<text class=\"legend\" x=\"", Num(x + 12), "\" y=\"", Num(y + 4), "\">", meaning, "</text>");
        x += 24 + meaning.size() * 6.6;
    }
    if (!anyKind) svg += "<text class=\"legend\" x=\"" + Num(x) + "\" y=\"" + Num(y + 4) + "\">none</text>";
    svg += "\n";
    struct Swatch {
        const char* css;
        const char* meaning;
    };
    static const Swatch swatches[] = {{"bubble", "frame"},
                                      {"bubble error", "error frame"},
                                      {"bubble discarded", "discarded frame"},
                                      {"busy", "frames merged (busy)"},
                                      {"band", "level changes merged (band)"}};
    x = 10;
    y = legendTop + 18;
    for (const Swatch& swatch : swatches) {
        Add(svg, "<rect class=\"swatch ", std::string(swatch.css), "\" x=\"", Num(x), "\" y=\"", Num(y - 5),
            "\" width=\"18\" height=\"10\"/><text class=\"legend\" x=\"", Num(x + 24), "\" y=\"", Num(y + 4), "\">",
            swatch.meaning, "</text>");
        x += 40 + std::string(swatch.meaning).size() * 6.6;
    }
    Add(svg, "<path class=\"swatch etick\" d=\"M", Num(x + 4), " ", Num(y + 4),
        "l-3.5-5h7z\"/><text class=\"legend\" x=\"", Num(x + 14), "\" y=\"", Num(y + 4), "\">error here</text>\n");
    for (size_t i = 0; i < notes.size(); ++i)
        Add(svg, "<text class=\"note\" x=\"10\" y=\"", Num(notesTop + i * 15), "\">", XmlText(notes[i]), "</text>\n");
    svg += "</svg>\n";
    out_ << svg;
    out_.flush();
    if (!out_) return "cannot write the picture";
    return {};
}

// Counts frame bubbles only, not records. Begin keeps endSample above firstSample, so subtracting
// one gives the last sample shown.
std::string SvgPicture::Summary() const {
    const State& s = *state_;
    uint64_t drawn = 0, merged = 0;
    for (const ChannelRow& row : s.channels) {
        drawn += row.frames.drawn;
        merged += row.frames.merged;
    }
    return "samples " + std::to_string(s.window.firstSample) + "-" + std::to_string(s.window.endSample - 1) + ", " +
           std::to_string(s.channels.size()) + " channels, " + std::to_string(drawn) + " bubbles, " +
           std::to_string(merged) + " merged into busy marks";
}

}  // namespace view
