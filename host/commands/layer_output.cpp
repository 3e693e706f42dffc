#include "commands/layer_output.h"

#include <algorithm>
#include <iterator>
#include <sstream>

#include "commands/frame_formats.h"
#include "commands/frame_listing.h"
#include "commands/terminal_text.h"
#include "contract/contract_layout.h"
#include "layers/arm_dp_layer.h"
#include "layers/eeprom_layer.h"
#include "layers/ejtag_layer.h"
#include "layers/embedded_ice_layer.h"
#include "layers/jtag_scans_layer.h"
#include "layers/loader_runs.h"

namespace commands {
namespace {

constexpr const char* UnioName = "UNI/O";
constexpr const char* JtagName = "JTAG";
constexpr const char* SwdName = "SWD";
constexpr uint32_t LongestIr = 64;
constexpr uint64_t LookEvery = 1 << 16;  // frames and bits between two looks at the clock

struct LayerEntry {
    const char* name;
    const char* analyzer;
};
constexpr LayerEntry Layers[] = {
    {layers::EepromLayer::Name, UnioName}, {layers::JtagScansLayer::Name, JtagName},
    {layers::ArmDpLayer::Name, JtagName},  {layers::EmbeddedIceLayer::Name, JtagName},
    {layers::EjtagLayer::Name, JtagName},  {layers::ArmDpLayer::Name, SwdName},
};

bool Has(const std::vector<std::string>& names, const char* name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

uint32_t LabelledChannel(const std::vector<contract::ReportedChannel>& reported, const char* label) {
    for (const contract::ReportedChannel& entry : reported)
        if (entry.used && entry.label == label && entry.channel.channelIndex < contract::ChannelCount)
            return entry.channel.channelIndex;
    return contract::ChannelCount;
}

}  // namespace

std::string ParseLayerList(const std::string& text, std::vector<std::string>& names) {
    names.clear();
    if (text == "none") return {};
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string name = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        bool known = false;
        for (const LayerEntry& entry : Layers) known = known || name == entry.name;
        if (!known)
            return "--layer takes eeprom, scans, arm-dp, embeddedice, ejtag (or several, comma-separated) or none, not "
                   "'" +
                   text + "'";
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
    if (analyzerName == UnioName) return {layers::EepromLayer::Name};
    if (analyzerName == JtagName)
        return {layers::JtagScansLayer::Name, layers::ArmDpLayer::Name, layers::EmbeddedIceLayer::Name,
                layers::EjtagLayer::Name};
    if (analyzerName == SwdName) return {layers::ArmDpLayer::Name};
    return {};
}

std::string CheckLayers(const std::string& analyzerName, const LayerOptions& options) {
    for (const std::string& name : options.names) {
        std::string readers;
        bool fits = false;
        for (const LayerEntry& entry : Layers) {
            if (name != entry.name) continue;
            fits = fits || analyzerName == entry.analyzer;
            readers += (readers.empty() ? "" : " or ") + std::string(entry.analyzer);
        }
        if (!fits) return "the " + name + " layer reads " + readers + " frames, not those of " + analyzerName;
    }
    if (!options.chain.empty() && analyzerName != JtagName) return "--chain describes a JTAG chain";
    if (options.only && options.names.empty()) return "--layers-only needs a layer to show";
    return {};
}

struct LayerRun::Stack {
    layers::MemoryImage image;
    std::unique_ptr<layers::LoaderRuns> runs;
    std::unique_ptr<layers::EepromLayer> eeprom;
    std::unique_ptr<layers::ArmDpLayer> armDp;
    bool swd = false;  // the debug port's packets are the frames themselves
    std::unique_ptr<layers::EmbeddedIceLayer> embeddedIce;
    std::unique_ptr<layers::EjtagLayer> ejtag;
    std::unique_ptr<layers::JtagScansLayer> scans;
    std::unique_ptr<layers::ShiftBitsReader> bits;
    layers::Bits tdi, tdo;
    uint64_t fed = 0;  // the first sample of the last frame fed
};

LayerRun::LayerRun(const std::string& analyzerName, const std::vector<contract::ReportedChannel>& reported,
                   const LayerOptions& options, layers::RecordSink sink,
                   const std::function<layers::MarkerSource(uint32_t)>& markersOf, layers::TapScanSink scans)
    : stack_(std::make_unique<Stack>()), timeoutMilliseconds_(options.timeoutMilliseconds) {
    // Layers run for the memory image alone keep their records to themselves; the layers
    // above the scans show the chain and the IDCODEs even without the scans themselves.
    const bool showArmDp = Has(options.names, layers::ArmDpLayer::Name);
    const bool embeddedIce = Has(options.names, layers::EmbeddedIceLayer::Name);
    const bool ejtag = Has(options.names, layers::EjtagLayer::Name);
    const bool scanRecords = Has(options.names, layers::JtagScansLayer::Name);
    const bool showScans = showArmDp || embeddedIce || ejtag || scanRecords;
    const bool showEeprom = Has(options.names, layers::EepromLayer::Name);
    layers::RecordSink shown = [=](layers::LayerRecord&& record) {
        const std::string& layer = record.layer;
        const bool show = layer == layers::ArmDpLayer::Name       ? showArmDp
                          : layer == layers::JtagScansLayer::Name ? showScans
                          : layer == layers::EepromLayer::Name    ? showEeprom
                          : layer == layers::EjtagLayer::Name     ? ejtag
                                                                  : true;
        if (show) sink(std::move(record));
    };
    stack_->runs =
        std::make_unique<layers::LoaderRuns>(stack_->image, shown, options.sampleRate, layers::ArmDpLayer::Name);
    if (analyzerName == UnioName && (options.image || showEeprom)) {
        stack_->eeprom = std::make_unique<layers::EepromLayer>(shown);
        stack_->eeprom->SetTraffic(stack_->runs.get());
    }
    const bool armDp = options.image || showArmDp;
    if (analyzerName == SwdName && armDp) {
        stack_->armDp = std::make_unique<layers::ArmDpLayer>(shown);
        stack_->armDp->SetTraffic(stack_->runs.get());
        stack_->swd = true;
        return;
    }
    if (analyzerName != JtagName || !(scanRecords || armDp || embeddedIce || ejtag || scans)) return;
    if (ejtag || options.image) {
        stack_->ejtag = std::make_unique<layers::EjtagLayer>(shown);
        stack_->ejtag->SetTraffic(stack_->runs.get());
    }
    if (armDp) {
        stack_->armDp = std::make_unique<layers::ArmDpLayer>(shown);
        stack_->armDp->SetTraffic(stack_->runs.get());
    }
    if (embeddedIce) stack_->embeddedIce = std::make_unique<layers::EmbeddedIceLayer>(shown);
    layers::TapScanSink taps = scans;
    if (stack_->armDp || stack_->embeddedIce || stack_->ejtag)
        taps = [stack = stack_.get(), scans](const layers::TapScan& scan) {
            if (stack->armDp) stack->armDp->OnTapScan(scan);
            if (stack->embeddedIce) stack->embeddedIce->OnTapScan(scan);
            if (stack->ejtag) stack->ejtag->OnTapScan(scan);
            if (scans) scans(scan);
        };
    stack_->scans =
        std::make_unique<layers::JtagScansLayer>(layers::ScanOptions{options.chain, scanRecords}, shown, taps);
    uint32_t tdi = LabelledChannel(reported, "TDI"), tdo = LabelledChannel(reported, "TDO");
    stack_->bits = std::make_unique<layers::ShiftBitsReader>(
        tdi < contract::ChannelCount ? markersOf(tdi) : layers::MarkerSource{},
        tdo < contract::ChannelCount ? markersOf(tdo) : layers::MarkerSource{});
}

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
    if (stack_->eeprom) stack_->eeprom->Feed(frame);
    if (stack_->swd) stack_->armDp->OnSwdFrame(frame);
    if (stack_->scans) {
        stack_->bits->BitsOf(frame, stack_->tdi, stack_->tdo);
        stack_->scans->Feed(frame, stack_->tdi, stack_->tdo);
        workSinceLook_ += stack_->tdi.size() + stack_->tdo.size();
    }
    return true;
}

void LayerRun::Finish() {
    if (stack_->eeprom) stack_->eeprom->Finish();
    if (stack_->scans) stack_->scans->Finish();
    if (stack_->armDp) stack_->armDp->Finish();
    if (stack_->embeddedIce) stack_->embeddedIce->Finish();
    if (stack_->ejtag) stack_->ejtag->Finish();
    stack_->runs->Finish();
}

const layers::MemoryImage& LayerRun::Image() const { return stack_->image; }

uint64_t LayerRun::Horizon() const {
    uint64_t horizon = stack_->fed;
    if (stack_->eeprom) horizon = std::min(horizon, stack_->eeprom->Horizon());
    if (stack_->scans) horizon = std::min(horizon, stack_->scans->Horizon());
    if (stack_->armDp) horizon = std::min(horizon, stack_->armDp->Horizon());
    if (stack_->embeddedIce) horizon = std::min(horizon, stack_->embeddedIce->Horizon());
    if (stack_->ejtag) horizon = std::min(horizon, stack_->ejtag->Horizon());
    return std::min(horizon, stack_->runs->Horizon());
}

std::vector<layers::FieldName> LayerColumns(const std::vector<std::string>& layerNames) {
    std::vector<layers::FieldName> columns;
    auto add = [&columns](const std::vector<layers::FieldName>& fields) {
        for (const layers::FieldName& field : fields)
            if (std::none_of(columns.begin(), columns.end(),
                             [&](const layers::FieldName& c) { return std::string(c.name) == field.name; }))
                columns.push_back(field);
    };
    if (Has(layerNames, layers::EepromLayer::Name)) add(layers::EepromLayer::FieldNames());
    const bool jtag = Has(layerNames, layers::JtagScansLayer::Name) || Has(layerNames, layers::ArmDpLayer::Name) ||
                      Has(layerNames, layers::EmbeddedIceLayer::Name) || Has(layerNames, layers::EjtagLayer::Name);
    if (jtag) add(layers::JtagScansLayer::FieldNames());
    if (Has(layerNames, layers::ArmDpLayer::Name)) add(layers::ArmDpLayer::FieldNames());
    if (Has(layerNames, layers::EmbeddedIceLayer::Name)) add(layers::EmbeddedIceLayer::FieldNames());
    if (Has(layerNames, layers::EjtagLayer::Name)) add(layers::EjtagLayer::FieldNames());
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
            size_t rank = 0;
            while (rank < std::size(Layers) && record.layer != Layers[rank].name) ++rank;
            held_.emplace(std::make_pair(record.firstSample, rank), std::move(record));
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
