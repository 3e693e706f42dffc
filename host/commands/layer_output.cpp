#include "commands/layer_output.h"

#include <algorithm>
#include <iterator>
#include <sstream>

#include "commands/frame_formats.h"
#include "commands/frame_listing.h"
#include "commands/terminal_text.h"
#include "contract/contract_layout.h"
#include "layers/arm_dp_layer.h"
#include "layers/jtag_scans_layer.h"
#include "layers/layer_registry.h"
#include "layers/loader_runs.h"

namespace commands {
namespace {

constexpr uint32_t LongestIr = 64;
constexpr uint64_t LookEvery = 1 << 16;  // frames and bits between two looks at the clock

using layers::LayerEntry;
using layers::LayerFeed;

bool Has(const std::vector<std::string>& names, const char* name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Marks, among the registered layers that may be marked, those that give what a marked
// one is fed, and so on down.
std::vector<bool> WithTheirFeeders(std::vector<bool> marked, const std::vector<bool>& may) {
    const std::vector<const LayerEntry*>& entries = layers::RegisteredLayers();
    for (bool grew = true; grew;) {
        grew = false;
        for (size_t i = 0; i < entries.size(); ++i)
            for (size_t j = 0; j < entries.size() && may[i] && !marked[i] && entries[i]->gives != LayerFeed::None; ++j)
                if (marked[j] && entries[j]->feed == entries[i]->gives) marked[i] = grew = true;
    }
    return marked;
}

// The registered layers whose records the chosen ones show: those chosen, and those below
// them (the layers above the scans show the chain and the IDCODEs even without the scans
// themselves).
std::vector<bool> ShownLayers(const std::vector<std::string>& names) {
    const std::vector<const LayerEntry*>& entries = layers::RegisteredLayers();
    std::vector<bool> chosen(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) chosen[i] = Has(names, entries[i]->name);
    return WithTheirFeeders(chosen, std::vector<bool>(entries.size(), true));
}

}  // namespace

std::string ParseLayerList(const std::string& text, std::vector<std::string>& names) {
    names.clear();
    if (text == "none") return {};
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string name = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!layers::FindLayer(name)) {
            std::string known;
            std::vector<std::string> seen;  // a layer over two plug-ins has two entries
            for (const LayerEntry* entry : layers::RegisteredLayers()) {
                if (Has(seen, entry->name)) continue;
                seen.push_back(entry->name);
                known += (known.empty() ? "" : ", ") + std::string(entry->name);
            }
            return "--layer takes " + known + " (or several, comma-separated) or none, not '" + text + "'";
        }
        if (!Has(names, name.c_str())) names.push_back(name);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return {};
}

std::string ParseChainList(const std::string& text, std::vector<uint32_t>& chain) {
    chain.clear();
    size_t start = 0;
    while (true) {
        size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // At most two digits get through, so stoul can neither throw nor overflow. Anything else
        // becomes length 0 and fails the range check below: "4,5" gives 4 and 5, while "1", "65",
        // "100" and "4," are refused.
        bool digits = !item.empty() && item.size() <= 2 && item.find_first_not_of("0123456789") == std::string::npos;
        uint32_t length = digits ? static_cast<uint32_t>(std::stoul(item)) : 0;
        if (length < 2 || length > LongestIr)
            return "--chain needs the IR lengths of the TAPs from TDO, 2 to 64 bits each, as 4,5; not '" + text + "'";
        chain.push_back(length);
        if (comma == std::string::npos) return {};
        start = comma + 1;
    }
}

std::vector<std::string> DefaultLayers(const std::string& analyzerName) {
    std::vector<std::string> names;
    for (const LayerEntry* entry : layers::RegisteredLayers())
        if (analyzerName == entry->analyzer) names.push_back(entry->name);
    return names;
}

std::string LayerHelp() {
    std::string help = "what the frames mean, shown among them in time order: ";
    std::vector<std::string> seen;
    for (const LayerEntry* entry : layers::RegisteredLayers()) {
        if (Has(seen, entry->name)) continue;
        seen.push_back(entry->name);
        help += std::string(entry->name) + " (" + entry->summary + "), ";
    }
    // The defaults by plug-in, in the order the plug-ins first come in the table.
    std::string defaults;
    std::vector<std::string> analyzers;
    for (const LayerEntry* entry : layers::RegisteredLayers()) {
        if (Has(analyzers, entry->analyzer)) continue;
        analyzers.push_back(entry->analyzer);
        std::string names;
        for (const std::string& name : DefaultLayers(entry->analyzer)) names += (names.empty() ? "" : ",") + name;
        defaults += (defaults.empty() ? "" : ", ") + names + " for " + entry->analyzer;
    }
    return help + "several comma-separated, or none (default: " + defaults + ")";
}

std::string CheckLayers(const std::string& analyzerName, const LayerOptions& options) {
    for (const std::string& name : options.names) {
        std::string readers;
        bool fits = false;
        for (const LayerEntry* entry : layers::RegisteredLayers()) {
            if (name != entry->name) continue;
            fits = fits || analyzerName == entry->analyzer;
            readers += (readers.empty() ? "" : " or ") + std::string(entry->analyzer);
        }
        if (!readers.empty() && !fits)
            return "the " + name + " layer reads " + readers + " frames, not those of " + analyzerName;
    }
    if (!options.chain.empty() && analyzerName != layers::JtagScansLayer::Entry.analyzer)
        return "--chain describes a JTAG chain";
    if (options.only && options.names.empty()) return "--layers-only needs a layer to show";
    return {};
}

struct LayerRun::Stack {
    layers::MemoryImage image;
    std::unique_ptr<layers::LoaderRuns> runs;
    std::vector<std::unique_ptr<layers::MeaningLayer>> made;  // in the order of the table
    std::vector<layers::MeaningLayer*> framesFed, tapScansFed;
    uint64_t fed = 0;  // the first sample of the last frame fed
};

LayerRun::LayerRun(const std::string& analyzerName, const std::vector<contract::ReportedChannel>& reported,
                   const LayerOptions& options, layers::RecordSink sink,
                   const std::function<layers::MarkerSource(uint32_t)>& markersOf, layers::TapScanSink scans)
    : stack_(std::make_unique<Stack>()), timeoutMilliseconds_(options.timeoutMilliseconds) {
    const std::vector<const LayerEntry*>& entries = layers::RegisteredLayers();
    // Layers run for the memory image or for the layers above them alone keep the records
    // not shown to themselves.
    const std::vector<bool> shown = ShownLayers(options.names);
    layers::RecordSink shownOnly = [shown, sink](layers::LayerRecord&& record) {
        const size_t rank = layers::LayerRank(record.layer);
        if (rank == shown.size() || shown[rank]) sink(std::move(record));
    };
    stack_->runs =
        std::make_unique<layers::LoaderRuns>(stack_->image, shownOnly, options.sampleRate, layers::ArmDpLayer::Name);
    // A layer runs when it is chosen, when the memory image needs what it sees, and when a
    // running layer (or the caller's scans sink) needs what it gives.
    std::vector<bool> fits(entries.size()), runs(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const LayerEntry& entry = *entries[i];
        fits[i] = analyzerName == entry.analyzer;
        runs[i] = fits[i] && (Has(options.names, entry.name) || (options.image && entry.memoryTraffic) ||
                              (entry.gives == LayerFeed::TapScans && scans));
    }
    runs = WithTheirFeeders(runs, fits);
    // The scans layer makes no TAP scans that no one reads.
    bool tapScansRead = false;
    for (size_t i = 0; i < entries.size(); ++i) tapScansRead |= runs[i] && entries[i]->feed == LayerFeed::TapScans;
    layers::TapScanSink taps = scans;
    if (tapScansRead)
        taps = [stack = stack_.get(), scans](const layers::TapScan& scan) {
            for (layers::MeaningLayer* layer : stack->tapScansFed) layer->OnTapScan(scan);
            if (scans) scans(scan);
        };
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!runs[i]) continue;
        layers::LayerSetup setup{shownOnly, Has(options.names, entries[i]->name), options.chain, &reported, markersOf,
                                 taps};
        stack_->made.push_back(entries[i]->make(setup));
        layers::MeaningLayer* layer = stack_->made.back().get();
        layer->SetTraffic(stack_->runs.get());
        if (entries[i]->feed == LayerFeed::Frames) stack_->framesFed.push_back(layer);
        if (entries[i]->feed == LayerFeed::TapScans) stack_->tapScansFed.push_back(layer);
    }
}

// Defined here because Stack is a complete type only in this file, and the unique_ptr needs that
// to delete it.
LayerRun::~LayerRun() = default;

bool LayerRun::Feed(const contract::FrameView& frame) {
    if (stopped_) return false;
    // The clock is read before the first frame and then after a stretch of work: every
    // layer takes time in proportion to the frames and bits it is given.
    bool late = false;
    if (!started_) {
        started_ = true;
        deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds_);
        late = timeoutMilliseconds_ == 0;
    } else if (workSinceLook_ >= LookEvery) {
        workSinceLook_ = 0;
        late = std::chrono::steady_clock::now() >= deadline_;
    }
    if (late) {
        stopped_ = true;
        return false;
    }
    ++workSinceLook_;
    stack_->fed = frame.firstSample < 0 ? 0 : static_cast<uint64_t>(frame.firstSample);
    for (layers::MeaningLayer* layer : stack_->framesFed) workSinceLook_ += layer->Feed(frame);
    return true;
}

void LayerRun::Finish() {
    for (const std::unique_ptr<layers::MeaningLayer>& layer : stack_->made) layer->Finish();
    stack_->runs->Finish();
}

const layers::MemoryImage& LayerRun::Image() const { return stack_->image; }

uint64_t LayerRun::Horizon() const {
    uint64_t horizon = stack_->fed;
    for (const std::unique_ptr<layers::MeaningLayer>& layer : stack_->made)
        horizon = std::min(horizon, layer->Horizon());
    return std::min(horizon, stack_->runs->Horizon());
}

std::vector<layers::FieldName> LayerColumns(const std::vector<std::string>& layerNames) {
    std::vector<layers::FieldName> columns;
    const std::vector<const LayerEntry*>& entries = layers::RegisteredLayers();
    const std::vector<bool> shown = ShownLayers(layerNames);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!shown[i]) continue;
        for (const layers::FieldName& field : entries[i]->fields())
            if (std::none_of(columns.begin(), columns.end(),
                             [&](const layers::FieldName& c) { return std::string(c.name) == field.name; }))
                columns.push_back(field);
    }
    return columns;
}

namespace {

// A number field's text as JSON: decimal or 0x-hex digits as the number, else null.
std::string JsonNumber(const std::string& text) {
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const std::string digits = hex ? text.substr(2) : text;
    if (digits.empty() || digits.size() > (hex ? 16u : 19u) ||
        digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
        return "null";
    return std::to_string(std::stoull(digits, nullptr, hex ? 16 : 10));
}

}  // namespace

LayerRecordWriter::LayerRecordWriter(std::ostream& out, RecordFormat format, uint32_t sampleRate,
                                     const std::vector<std::string>& layerNames)
    : out_(out), format_(format), sampleRate_(sampleRate), names_(layerNames), columns_(LayerColumns(layerNames)) {
    if (format_ != RecordFormat::Csv || names_.empty()) return;
    out_ << "layer,row,first_sample,last_sample,start_time,end_time,flagged,text,short_text";
    for (const layers::FieldName& column : columns_) out_ << "," << column.name;
    out_ << "\n";
}

void LayerRecordWriter::Write(const layers::LayerRecord& record) {
    auto counted = std::find_if(counts_.begin(), counts_.end(), [&](const auto& c) { return c.first == record.layer; });
    if (counted == counts_.end()) counts_.push_back({record.layer, 1});
    else ++counted->second;
    flagged_ += record.flagged ? 1 : 0;
    int64_t first = static_cast<int64_t>(record.firstSample), last = static_cast<int64_t>(record.lastSample);
    if (format_ == RecordFormat::Text) {
        // Without a rate the samples are the time.
        out_ << record.layer << " " << record.row << ": samples " << first << "-" << last
             << (sampleRate_ ? ", " + TimeText(first, sampleRate_) : std::string())
             << (record.flagged ? ", flagged" : "") << ": " << TerminalText(record.text) << "\n";
    } else if (format_ == RecordFormat::Json) {
        std::string line = "{\"type\":\"record\",\"layer\":" + JsonString(record.layer);
        line += ",\"row\":" + JsonString(record.row);
        line += ",\"first_sample\":" + std::to_string(record.firstSample);
        line += ",\"last_sample\":" + std::to_string(record.lastSample);
        line += ",\"start_time\":" + SecondsText(first, sampleRate_);
        line += ",\"end_time\":" + SecondsText(last, sampleRate_);
        line += std::string(",\"flagged\":") + (record.flagged ? "true" : "false");
        line += ",\"text\":" + JsonString(record.text);
        line += ",\"short_text\":" + JsonString(record.shortText);
        line += ",\"brief_text\":" + JsonString(record.briefText);
        if (!record.sources.empty()) {
            line += ",\"sources\":[";
            for (size_t i = 0; i < record.sources.size(); ++i)
                line += (i ? ",[" : "[") + std::to_string(record.sources[i].first) + "," +
                        std::to_string(record.sources[i].second) + "]";
            line += "]";
        }
        std::vector<std::string> written;
        for (const auto& field : record.fields) {
            const std::string& name = field.first;
            const std::string& value = field.second;
            if (std::find(written.begin(), written.end(), name) != written.end()) continue;
            written.push_back(name);
            auto column = std::find_if(columns_.begin(), columns_.end(),
                                       [&](const layers::FieldName& c) { return name == c.name; });
            bool number = column != columns_.end() && column->kind == layers::FieldKind::Number;
            line += "," + JsonString(name) + ":" + (number ? JsonNumber(value) : JsonString(value));
        }
        out_ << line << "}\n";
    } else {
        out_ << CsvField(record.layer) << "," << CsvField(record.row) << "," << first << "," << last << ","
             << SecondsText(first, sampleRate_) << "," << SecondsText(last, sampleRate_) << ","
             << (record.flagged ? 1 : 0) << "," << CsvField(record.text) << "," << CsvField(record.shortText);
        for (const layers::FieldName& column : columns_) {
            std::string value;
            for (const auto& [name, text] : record.fields)
                if (name == column.name) value = text;
            out_ << "," << CsvField(value);
        }
        out_ << "\n";
    }
}

// For example "layer records: scans 12, arm-dp 3 (1 flagged)", where the flagged count covers all
// layers together. With layers chosen but no records it ends in "none"; with no layers it is
// empty.
std::string LayerRecordWriter::Summary() const {
    if (names_.empty()) return {};
    std::string text = "layer records:";
    if (counts_.empty()) return text + " none";
    for (size_t i = 0; i < counts_.size(); ++i)
        text += (i ? ", " : " ") + counts_[i].first + " " + std::to_string(counts_[i].second);
    if (flagged_) text += " (" + std::to_string(flagged_) + " flagged)";
    return text;
}

LayerRecordStream::LayerRecordStream(const std::string& analyzerName,
                                     const std::vector<contract::ReportedChannel>& reported,
                                     const DecodeResults& results, const LayerOptions& options, Out out)
    : names_(options.names), out_(std::move(out)), timeoutMilliseconds_(options.timeoutMilliseconds) {
    if (options.names.empty()) {
        finished_ = true;
        return;
    }
    frames_ = std::make_unique<ResultFrameWalk>(results);
    run_ = std::make_unique<LayerRun>(
        analyzerName, reported, options,
        [this](layers::LayerRecord&& record) {
            held_.emplace(std::make_pair(record.firstSample, layers::LayerRank(record.layer)), std::move(record));
        },
        [this, &results](uint32_t channel) {
            walks_.push_back(std::make_unique<ResultMarkerWalk>(results, channel));
            ResultMarkerWalk* walk = walks_.back().get();
            return layers::MarkerSource([walk](contract::MarkerView& marker) { return walk->Next(marker); });
        });
}

LayerRecordStream::~LayerRecordStream() = default;

bool LayerRecordStream::FeedOne() {
    if (finished_) return false;
    contract::FrameView frame;
    if (frames_->Next(frame)) {
        if (run_->Feed(frame)) return true;
        // Out of time: a scan still open, or held back until the chain is known, is not shown.
        stoppedAt_ = frame.firstSample < 0 ? 0 : frame.firstSample;
        finished_ = true;
        return false;
    }
    run_->Finish();
    finished_ = true;
    return false;
}

void LayerRecordStream::Release(uint64_t below, bool all) {
    while (!held_.empty() && (all || held_.begin()->first.first < below)) {
        auto first = held_.begin();
        out_(first->second);
        held_.erase(first);
    }
}

void LayerRecordStream::Until(uint64_t sample) {
    while (!finished_ && run_->Horizon() <= sample) FeedOne();
    Release(sample + 1, false);
}

void LayerRecordStream::Rest() {
    while (FeedOne()) Release(run_->Horizon(), false);
    Release(0, true);
}

const layers::MemoryImage& LayerRecordStream::Image() const {
    static const layers::MemoryImage none;
    return run_ ? run_->Image() : none;
}

std::string LayerRecordStream::StopNote() const {
    if (!Stopped()) return {};
    std::ostringstream seconds;
    seconds << timeoutMilliseconds_ / 1000.0;
    return "the layers did not finish within " + seconds.str() + " s (--timeout); they were stopped at sample " +
           std::to_string(stoppedAt_) + ", and only their records until then are shown";
}

}  // namespace commands
