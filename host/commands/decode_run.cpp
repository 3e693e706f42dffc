#include "commands/decode_run.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <system_error>

#include "commands/dialog_listing.h"
#include "commands/frame_listing.h"
#include "contract/results_object.h"

namespace commands {

bool ParseBase(const std::string& text, uint32_t& base) {
    static const std::map<std::string, uint32_t> bases = {
        {"bin", 0}, {"binary", 0}, {"dec", 1}, {"decimal", 1}, {"hex", 2}, {"ascii", 3}};
    auto found = bases.find(text);
    if (found == bases.end()) return false;
    base = found->second;
    return true;
}

namespace {

int ExportResults(contract::ResultsObject& results, contract::SettingsObject& settings, const DecodeOptions& options,
                  std::ostream& out, std::ostream& err) {
    std::error_code ignored;
    std::filesystem::path path(options.exportFile);
    std::filesystem::remove(path, ignored);   // a stale file must not pass for a new one
    std::vector<contract::ExportChoice> choices = settings.ExportChoices();
    uint32_t choiceId = choices.empty() ? 0 : choices.front().id;
    results.SetCancelExport(false);
    results.ExportToFile(options.exportFile, options.base, choiceId);
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        err << "analyzer-host: the export file " << options.exportFile << " did not appear\n";
        return 1;
    }
    auto size = std::filesystem::file_size(path, error);
    out << "export: " << options.exportFile << " (" << (error ? 0 : size) << " bytes)\n";
    return 0;
}

}  // namespace

int RunDecode(HostSession& session, capture::CaptureSet& capture, const DecodeOptions& options, std::ostream& out,
              std::ostream& err) {
    contract::AnalyzerObject& analyzer = session.Analyzer();
    contract::CaptureInfo& info = capture.Info();
    uint32_t minimum = analyzer.MinimumSampleRate();
    if (info.sampleRate < minimum)
        err << "analyzer-host: warning: sample rate " << info.sampleRate << " Hz is below the analyzer's minimum of "
            << minimum << " Hz\n";
    analyzer.SetCaptureInfo(&info);
    if (analyzer.Analyzer2Marker() == 1) analyzer.PrepareResults();
    if (!analyzer.StartWorker()) {
        err << "analyzer-host: cannot start the worker thread\n";
        return 1;
    }
    session.MarkWorkerStarted();
    if (!analyzer.WaitUntilParked(options.timeoutMilliseconds)) {
        analyzer.SetStopFlag(1);
        err << "analyzer-host: the worker did not park within " << options.timeoutMilliseconds / 1000.0
            << " s; stopped it\n";
        return 1;
    }
    session.MarkWorkerParked();

    void* resultsAddress = analyzer.ResultsObject();
    if (!resultsAddress) {
        err << "analyzer-host: the analyzer made no results object\n";
        return 1;
    }
    contract::ResultsObject results(resultsAddress);
    results.SetHideDiscarded(!options.showDiscarded);
    std::vector<contract::ReportedChannel> reported = session.Settings().ReportedChannels();
    std::vector<ListedFrame> frames = ListFrames(results, reported, options.base, options.showDiscarded);
    for (const ListedFrame& frame : frames) PrintFrame(out, frame, info.sampleRate);

    size_t discarded = 0;
    for (const contract::FrameView& frame : results.Frames()) discarded += frame.visible ? 0 : 1;
    out << frames.size() << " frame" << (frames.size() == 1 ? "" : "s");
    if (discarded && !options.showDiscarded) out << " (" << discarded << " discarded, not shown)";
    out << "\n";
    out << "markers:";
    bool anyMarkers = false;
    for (uint32_t channel = 0; channel < contract::ChannelCount; ++channel) {
        uint32_t count = results.MarkerCount(channel);
        if (count == 0) continue;
        anyMarkers = true;
        out << " " << ChannelLabel(reported, channel) << " " << count;
    }
    out << (anyMarkers ? "\n" : " none\n");
    if (options.listMarkers)
        for (uint32_t channel = 0; channel < contract::ChannelCount; ++channel)
            for (const contract::MarkerView& marker : results.Markers(channel))
                out << "marker " << ChannelLabel(reported, channel) << ": sample " << marker.sample << ", kind "
                    << marker.kind << "\n";
    if (results.OutOfMemory()) err << "analyzer-host: warning: the results store ran out of memory\n";

    if (!options.exportFile.empty()) return ExportResults(results, session.Settings(), options, out, err);
    return 0;
}

}  // namespace commands
