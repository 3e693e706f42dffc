#include "commands/decode_run.h"

#include <cstdio>
#include <filesystem>
#include <algorithm>
#include <map>
#include <system_error>

#include <chrono>
#include <fstream>
#include <thread>

#include "commands/capture_picture.h"
#include "commands/dialog_listing.h"
#include "commands/frame_formats.h"
#include "commands/frame_listing.h"
#include "commands/progress_line.h"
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

bool ParseFormat(const std::string& text, FrameFormat& format) {
    static const std::map<std::string, FrameFormat> formats = {
        {"text", FrameFormat::Text}, {"json", FrameFormat::Json}, {"csv", FrameFormat::Csv}};
    auto found = formats.find(text);
    if (found == formats.end()) return false;
    format = found->second;
    return true;
}

namespace {

// Waits for the worker to park, showing how far it got as a host application does: the
// sample of its last progress report (low 32 bits, widened as they wrap) and the frames
// counted in the results block.
bool WaitWithProgress(contract::AnalyzerObject& analyzer, uint64_t endSample, const DecodeOptions& options,
                      std::ostream& err) {
    ProgressLine progress(err, options.progress);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeoutMilliseconds);
    uint64_t sample = 0;
    while (analyzer.StopFlag() == 0) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(progress.Enabled() ? 20 : 2));
        if (!progress.Enabled()) continue;
        uint32_t low = analyzer.LastProgress();
        uint64_t widened = (sample & ~uint64_t{0xFFFFFFFFu}) | low;
        if (widened + 0x80000000ull < sample) widened += uint64_t{1} << 32;
        sample = std::max(sample, widened);
        void* results = analyzer.ResultsObject();
        uint64_t frames = results ? contract::ResultsObject(results).FrameCount() : 0;
        progress.Decode(std::min(sample, endSample), endSample, frames);
    }
    return true;
}

int WritePicture(HostSession& session, capture::CaptureSet& capture, contract::ResultsObject& results,
                 const std::vector<ListedFrame>& frames, const DecodeOptions& options, std::ostream& out,
                 std::ostream& err) {
    const contract::CaptureInfo& info = capture.Info();
    PictureRequest request;
    request.title = options.title;
    request.sampleRate = info.sampleRate;
    uint64_t end = capture.EndPosition() / 100;
    request.firstSample = std::min(options.firstSample, end);
    request.endSample = std::min(options.endSample, end);
    if (request.endSample <= request.firstSample) request.endSample = request.firstSample + 1;
    std::vector<bool> shown(contract::ChannelCount, false);
    for (const contract::ReportedChannel& reported : session.Settings().ReportedChannels()) {
        uint32_t index = reported.channel.channelIndex;
        if (!reported.used || index >= contract::ChannelCount || shown[index] || !info.chunkTables[index]) continue;
        shown[index] = true;
        PictureChannel channel;
        channel.channel = index;
        channel.label = reported.label;
        channel.store.chunkTable = info.chunkTables[index];
        channel.store.chunkCount = info.chunkCounts[index];
        channel.store.runCount = info.runCounts[index];
        channel.store.endPosition = info.endPositions[index];
        channel.markers = results.Markers(index);
        request.channels.push_back(std::move(channel));
    }
    request.frames = frames;
    std::ofstream file(options.svgFile, std::ios::binary | std::ios::trunc);
    file << DrawPicture(request);
    file.close();
    if (!file) {
        err << "analyzer-host: cannot write the picture " << options.svgFile << "\n";
        return 1;
    }
    (options.format == FrameFormat::Text ? out : err)
        << "picture: " << options.svgFile << " (samples " << request.firstSample << "-" << request.endSample - 1
        << ", " << request.channels.size() << " channels)\n";
    return 0;
}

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
    if (!WaitWithProgress(analyzer, capture.EndPosition() / 100, options, err)) {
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
    // Machine-readable frames keep standard output to themselves.
    std::ostream& notes = options.format == FrameFormat::Text ? out : err;
    if (options.layers.only) {
    } else if (options.format == FrameFormat::Json) {
        WriteFramesJson(out, frames, info.sampleRate);
    } else if (options.format == FrameFormat::Csv) {
        std::vector<BubbleColumn> columns;
        for (uint32_t channel : results.BubbleChannels()) columns.push_back({channel, ChannelLabel(reported, channel)});
        WriteFramesCsv(out, frames, info.sampleRate, columns);
    } else {
        for (const ListedFrame& frame : frames) PrintFrame(out, frame, info.sampleRate);
    }

    size_t discarded = 0;
    for (const contract::FrameView& frame : results.Frames()) discarded += frame.visible ? 0 : 1;
    notes << frames.size() << " frame" << (frames.size() == 1 ? "" : "s");
    if (discarded && !options.showDiscarded) notes << " (" << discarded << " discarded, not shown)";
    notes << "\n";
    notes << "markers:";
    bool anyMarkers = false;
    for (uint32_t channel = 0; channel < contract::ChannelCount; ++channel) {
        uint32_t count = results.MarkerCount(channel);
        if (count == 0) continue;
        anyMarkers = true;
        notes << " " << ChannelLabel(reported, channel) << " " << count;
    }
    notes << (anyMarkers ? "\n" : " none\n");
    if (options.listMarkers)
        for (uint32_t channel = 0; channel < contract::ChannelCount; ++channel)
            for (const contract::MarkerView& marker : results.Markers(channel))
                notes << "marker " << ChannelLabel(reported, channel) << ": sample " << marker.sample << ", kind "
                      << marker.kind << "\n";
    WriteLayerRecords(session.ExportName(), reported, results, options.layers,
                      options.format == FrameFormat::Json  ? RecordFormat::Json
                      : options.format == FrameFormat::Csv ? RecordFormat::Csv
                                                           : RecordFormat::Text,
                      info.sampleRate, out, notes);
    if (!options.svgFile.empty() && WritePicture(session, capture, results, frames, options, out, err) != 0) return 1;
    if (results.OutOfMemory()) err << "analyzer-host: warning: the results store ran out of memory\n";

    if (!options.exportFile.empty()) return ExportResults(results, session.Settings(), options, notes, err);
    return 0;
}

}  // namespace commands
