#include "commands/layer_output.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <sstream>

#include "commands/frame_formats.h"
#include "commands/frame_listing.h"
#include "commands/terminal_text.h"
#include "contract/contract_layout.h"
#include "layers/arm_dp_layer.h"
#include "layers/eeprom_layer.h"
#include "layers/jtag_scans_layer.h"
#include "layers/loader_runs.h"

namespace commands {
namespace {

constexpr const char* UnioName = "UNI/O";
constexpr const char* JtagName = "JTAG";
constexpr uint32_t LongestIr = 64;
constexpr uint64_t LookEvery = 1 << 16;  // frames and bits between two looks at the clock

struct LayerEntry {
    const char* name;
    const char* analyzer;
};
constexpr LayerEntry Layers[] = {
    {layers::EepromLayer::Name, UnioName},
    {layers::JtagScansLayer::Name, JtagName},
    {layers::ArmDpLayer::Name, JtagName},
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
            return "--layer takes eeprom, scans, arm-dp (or several, comma-separated) or none, not '" + text + "'";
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
    if (analyzerName == JtagName) return {layers::JtagScansLayer::Name, layers::ArmDpLayer::Name};
    return {};
}

std::string CheckLayers(const std::string& analyzerName, const LayerOptions& options) {
    for (const std::string& name : options.names)
        for (const LayerEntry& entry : Layers)
            if (name == entry.name && analyzerName != entry.analyzer)
                return "the " + name + " layer reads " + entry.analyzer + " frames, not those of " + analyzerName;
    if (!options.chain.empty() && analyzerName != JtagName) return "--chain describes a JTAG chain";
    if (options.only && options.names.empty()) return "--layers-only needs a layer to show";
    return {};
}

struct LayerRun::Stack {
    layers::MemoryImage image;
    std::unique_ptr<layers::LoaderRuns> runs;
    std::unique_ptr<layers::EepromLayer> eeprom;
    std::unique_ptr<layers::ArmDpLayer> armDp;
    std::unique_ptr<layers::JtagScansLayer> scans;
    std::unique_ptr<layers::ShiftBitsReader> bits;
    layers::Bits tdi, tdo;
};

LayerRun::LayerRun(const std::string& analyzerName, const std::vector<contract::ReportedChannel>& reported,
                   const LayerOptions& options, layers::RecordSink sink,
                   const std::function<layers::MarkerSource(uint32_t)>& markersOf, layers::TapScanSink scans)
    : stack_(std::make_unique<Stack>()), timeoutMilliseconds_(options.timeoutMilliseconds) {
    // Layers run for the memory image alone keep their records to themselves; the debug
    // port shows the chain and the IDCODEs even without the scans themselves.
    const bool showArmDp = Has(options.names, layers::ArmDpLayer::Name);
    const bool showScans = showArmDp || Has(options.names, layers::JtagScansLayer::Name);
    const bool showEeprom = Has(options.names, layers::EepromLayer::Name);
    layers::RecordSink shown = [=](layers::LayerRecord&& record) {
        const std::string& layer = record.layer;
        if ((layer == layers::ArmDpLayer::Name && showArmDp) || (layer == layers::JtagScansLayer::Name && showScans) ||
            (layer == layers::EepromLayer::Name && showEeprom))
            sink(std::move(record));
    };
    stack_->runs =
        std::make_unique<layers::LoaderRuns>(stack_->image, shown, options.sampleRate, layers::ArmDpLayer::Name);
    if (analyzerName == UnioName && (options.image || Has(options.names, layers::EepromLayer::Name))) {
        stack_->eeprom = std::make_unique<layers::EepromLayer>(shown);
        stack_->eeprom->SetTraffic(stack_->runs.get());
    }
    bool scanRecords = Has(options.names, layers::JtagScansLayer::Name);
    bool armDp = options.image || Has(options.names, layers::ArmDpLayer::Name);
    if (analyzerName != JtagName || !(scanRecords || armDp || scans)) return;
    layers::TapScanSink taps = scans;
    if (armDp) {
        stack_->armDp = std::make_unique<layers::ArmDpLayer>(shown);
        stack_->armDp->SetTraffic(stack_->runs.get());
        layers::ArmDpLayer* layer = stack_->armDp.get();
        taps = [layer, scans](const layers::TapScan& scan) {
            layer->OnTapScan(scan);
            if (scans) scans(scan);
        };
    }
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
    if (stack_->eeprom) stack_->eeprom->Feed(frame);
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
    stack_->runs->Finish();
}

const layers::MemoryImage& LayerRun::Image() const { return stack_->image; }

LayerRecordWriter::LayerRecordWriter(std::ostream& out, RecordFormat format, uint32_t sampleRate,
                                     const std::vector<std::string>& layerNames)
    : out_(out), format_(format), sampleRate_(sampleRate), names_(layerNames) {
    auto add = [this](const std::vector<const char*>& fields) {
        for (const char* field : fields)
            if (std::find(columns_.begin(), columns_.end(), field) == columns_.end()) columns_.push_back(field);
    };
    if (Has(names_, layers::EepromLayer::Name)) add(layers::EepromLayer::FieldNames());
    if (Has(names_, layers::JtagScansLayer::Name) || Has(names_, layers::ArmDpLayer::Name))
        add(layers::JtagScansLayer::FieldNames());
    if (Has(names_, layers::ArmDpLayer::Name)) add(layers::ArmDpLayer::FieldNames());
    if (format_ != RecordFormat::Csv) return;
    out_ << "layer,row,first_sample,last_sample,start_time,end_time,flagged,text,short_text";
    for (const std::string& column : columns_) out_ << "," << column;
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
        nlohmann::ordered_json object;
        object["type"] = "record";
        object["layer"] = record.layer;
        object["row"] = record.row;
        object["first_sample"] = record.firstSample;
        object["last_sample"] = record.lastSample;
        // Without a rate, times are sample numbers.
        object["start_time"] = static_cast<double>(record.firstSample) / (sampleRate_ ? sampleRate_ : 1);
        object["end_time"] = static_cast<double>(record.lastSample) / (sampleRate_ ? sampleRate_ : 1);
        object["flagged"] = record.flagged;
        object["text"] = record.text;
        object["short_text"] = record.shortText;
        for (const auto& [name, value] : record.fields)
            if (!object.contains(name)) object[name] = value;
        out_ << object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
    } else {
        out_ << CsvField(record.layer) << "," << CsvField(record.row) << "," << first << "," << last << ","
             << SecondsText(first, sampleRate_) << "," << SecondsText(last, sampleRate_) << ","
             << (record.flagged ? 1 : 0) << "," << CsvField(record.text) << "," << CsvField(record.shortText);
        for (const std::string& column : columns_) {
            std::string value;
            for (const auto& [name, text] : record.fields)
                if (name == column) value = text;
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

LayerSummary WriteLayerRecords(const std::string& analyzerName, const std::vector<contract::ReportedChannel>& reported,
                               const DecodeResults& results, const LayerOptions& options, RecordFormat format,
                               uint32_t sampleRate, uint64_t first, uint64_t last, std::ostream& out,
                               const std::function<void(const layers::LayerRecord&)>& also) {
    if (options.names.empty()) return {};
    LayerRecordWriter writer(out, format, sampleRate, options.names);
    // Marker walks live as long as the run that reads them.
    std::vector<std::unique_ptr<ResultMarkerWalk>> walks;
    LayerOptions timed = options;
    timed.sampleRate = sampleRate;
    LayerRun run(
        analyzerName, reported, timed,
        [&](layers::LayerRecord&& record) {
            if (record.lastSample < first || record.firstSample > last) return;
            writer.Write(record);
            if (also) also(record);
        },
        [&](uint32_t channel) {
            walks.push_back(std::make_unique<ResultMarkerWalk>(results, channel));
            ResultMarkerWalk* walk = walks.back().get();
            return layers::MarkerSource([walk](contract::MarkerView& marker) { return walk->Next(marker); });
        });
    ResultFrameWalk frames(results);
    contract::FrameView frame;
    while (frames.Next(frame) && run.Feed(frame)) {
    }
    if (!run.Stopped()) {
        run.Finish();
        return {writer.Summary(), {}};
    }
    // A scan still open, or held back until the chain is known, is not shown.
    std::ostringstream seconds;
    seconds << options.timeoutMilliseconds / 1000.0;
    const std::string where = "sample " + std::to_string(frame.firstSample < 0 ? 0 : frame.firstSample);
    return {writer.Summary() + " (stopped at " + where + " by --timeout)",
            "the layers did not finish within " + seconds.str() + " s (--timeout); they were stopped at " + where +
                ", and only their records until then are shown"};
}

}  // namespace commands
