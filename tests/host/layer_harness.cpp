#include "layer_harness.h"

#include <algorithm>

#include "capture/capture_file.h"
#include "commands/host_session.h"
#include "commands/settings_choices.h"
#include "contract/results_object.h"
#include "layers/layer_registry.h"

namespace host_test {

std::vector<layers::LayerRecord> LayerDecode::Rows(const std::string& layer, const std::string& row) const {
    std::vector<layers::LayerRecord> rows;
    for (const layers::LayerRecord& record : records)
        if (record.layer == layer && (row.empty() || record.row == row)) rows.push_back(record);
    return rows;
}

std::vector<std::string> LayerDecode::Texts(const std::string& layer, const std::string& row) const {
    std::vector<std::string> texts;
    for (const layers::LayerRecord& record : Rows(layer, row)) texts.push_back(record.text);
    return texts;
}

namespace {

LayerDecode Run(commands::HostSession& session, capture::CaptureSet& capture, const commands::LayerOptions& layers) {
    LayerDecode decode;
    contract::AnalyzerObject& analyzer = session.Analyzer();
    analyzer.SetCaptureInfo(&capture.Info());
    if (analyzer.Analyzer2Marker() == 1) analyzer.PrepareResults();
    if (!analyzer.StartWorker()) {
        decode.error = "no worker";
        return decode;
    }
    session.MarkWorkerStarted();
    if (!analyzer.WaitUntilParked(60000)) {
        analyzer.SetStopFlag(1);
        decode.error = "the worker did not park";
        return decode;
    }
    session.MarkWorkerParked();
    const commands::DecodeResults results(contract::ResultsObject(analyzer.ResultsObject()));
    commands::LayerRecordStream stream(session.ExportName(), session.Settings().ReportedChannels(), results, layers,
                                       [&](const layers::LayerRecord& record) { decode.records.push_back(record); });
    stream.Rest();
    decode.stopped = stream.Stopped();
    decode.image = stream.Image();
    // Every field a record carries is one its layer declares, and a number field holds a
    // number (or nothing): JSON and CSV rely on it.
    std::vector<std::string> registered;
    for (const layers::LayerEntry* entry : layers::RegisteredLayers()) registered.push_back(entry->name);
    const std::vector<layers::FieldName> columns = commands::LayerColumns(registered);
    for (const layers::LayerRecord& record : decode.records)
        for (const auto& field : record.fields) {
            const std::string &name = field.first, &value = field.second;
            auto column = std::find_if(columns.begin(), columns.end(),
                                       [&](const layers::FieldName& c) { return name == c.name; });
            bool number = value.empty() || value.find_first_not_of("0123456789") == std::string::npos ||
                          (value.rfind("0x", 0) == 0 && value.size() > 2 &&
                           value.find_first_not_of("0123456789ABCDEF", 2) == std::string::npos);
            if (column == columns.end()) decode.error += record.layer + " field " + name + " is not declared; ";
            else if (column->kind == layers::FieldKind::Number && !number)
                decode.error += record.layer + " field " + name + " = '" + value + "' is no number; ";
        }
    return decode;
}

}  // namespace

LayerDecode DecodeLayers(const std::string& plugin, capture::CaptureSet& capture,
                         const std::vector<std::string>& settings, const commands::LayerOptions& layers) {
    commands::HostSession session;
    LayerDecode failed;
    // The assignment inside the condition keeps the message: an empty string means success,
    // anything else goes back to the caller in failed.error.
    if (!(failed.error = session.Open(plugin)).empty()) return failed;
    commands::SettingsRequest request;
    request.assignments = settings;
    request.alwaysApply = true;
    if (!(failed.error = commands::ApplySettingsRequest(session.Settings(), request)).empty()) return failed;
    return Run(session, capture, layers);
}

LayerDecode DecodeFileLayers(const std::string& plugin, const std::string& path,
                             const std::vector<std::string>& settings, const commands::LayerOptions& layers) {
    commands::HostSession session;
    LayerDecode failed;
    if (!(failed.error = session.Open(plugin)).empty()) return failed;
    commands::SettingsRequest request;
    request.assignments = settings;
    request.alwaysApply = true;
    if (!(failed.error = commands::RestoreAndChoose(session.Settings(), request)).empty()) return failed;
    capture::CaptureImport imported = capture::ImportCaptureFile(path, capture::ImportOptions{});
    if (!(failed.error = imported.error).empty()) return failed;
    // Needs the channel names of the imported file, so it comes after the import, and before
    // ApplyAndSave so that the pickers are set by then.
    commands::AssignPickersByName(session.Settings(), commands::AssignedTitles(settings), imported.channelNames);
    if (!(failed.error = commands::ApplyAndSave(session.Settings(), request)).empty()) return failed;
    return Run(session, *imported.capture, layers);
}

// The result refers to run-store headers inside capture, so capture must outlive it. Channels
// whose store ends at position 0 hold nothing and are not borrowed.
std::unique_ptr<capture::CaptureSet> BorrowedCapture(TestCapture& capture, uint32_t sampleRate) {
    auto borrowed = std::make_unique<capture::CaptureSet>(sampleRate);
    for (uint32_t channel = 0; channel < contract::ChannelCount; ++channel) {
        TestRunStore& store = capture.Channel(channel);
        if (store.EndPosition() == 0) continue;
        borrowed->Borrow(channel, *reinterpret_cast<const contract::RunStoreHeader*>(&store.Header()));
    }
    return borrowed;
}

commands::LayerOptions Layers(const std::vector<std::string>& names, const std::vector<uint32_t>& chain) {
    commands::LayerOptions options;
    options.given = true;
    options.names = names;
    options.chain = chain;
    return options;
}

}  // namespace host_test
