#include "commands/decode_run.h"

#include <cstdio>
#include <filesystem>
#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <system_error>

#include <chrono>
#include <fstream>
#include <thread>

#include "commands/dialog_listing.h"
#include "commands/frame_formats.h"
#include "commands/frame_listing.h"
#include "commands/progress_line.h"
#include "contract/results_object.h"
#include "view/html_viewer.h"
#include "view/svg_picture.h"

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

// The channels the pictures draw: those the analyzer uses (in its order), every imported
// one, or the ones listed by number or label.
std::string PictureChannels(HostSession& session, capture::CaptureSet& capture, const DecodeOptions& options,
                            std::vector<view::ViewChannel>& channels) {
    const contract::CaptureInfo& info = capture.Info();
    std::vector<contract::ReportedChannel> reported = session.Settings().ReportedChannels();
    auto labelOf = [&](uint32_t index) {
        for (const contract::ReportedChannel& entry : reported)
            if (entry.used && entry.channel.channelIndex == index) return entry.label;
        for (const auto& [channel, name] : options.channelNames)
            if (channel == index) return name;
        return "channel " + std::to_string(index);
    };
    std::vector<bool> shown(contract::ChannelCount, false);
    auto show = [&](uint32_t index) {
        if (index >= contract::ChannelCount || shown[index] || !info.chunkTables[index]) return;
        shown[index] = true;
        view::ViewChannel channel;
        channel.channel = index;
        channel.label = labelOf(index);
        channel.store.chunkTable = info.chunkTables[index];
        channel.store.chunkCount = info.chunkCounts[index];
        channel.store.runCount = info.runCounts[index];
        channel.store.endPosition = info.endPositions[index];
        channels.push_back(std::move(channel));
    };
    if (options.pictureChannels == "used" || options.pictureChannels == "all") {
        for (const contract::ReportedChannel& entry : reported)
            if (entry.used) show(entry.channel.channelIndex);
        if (options.pictureChannels == "all")
            for (uint32_t index = 0; index < contract::ChannelCount; ++index) show(index);
        return {};
    }
    std::stringstream list(options.pictureChannels);
    std::string name;
    while (std::getline(list, name, ',')) {
        bool found = false;
        for (uint32_t index = 0; index < contract::ChannelCount && !found; ++index)
            if (info.chunkTables[index] && (name == std::to_string(index) || name == labelOf(index))) {
                show(index);
                found = true;
            }
        if (!found) return "--channels: no imported channel is called '" + name + "'";
    }
    return {};
}

// Streams the decode to the pictures: the window and channels, every frame with its texts
// (discarded ones included, marked), then every channel's markers.
int WritePictures(HostSession& session, capture::CaptureSet& capture, contract::ResultsObject& results,
                  const DecodeOptions& options, std::ostream& notes, std::ostream& err) {
    const contract::CaptureInfo& info = capture.Info();
    view::ViewWindow window;
    window.title = options.title;
    window.sampleRate = info.sampleRate;
    uint64_t end = capture.EndPosition() / 100;
    window.firstSample = std::min(options.firstSample, end);
    window.endSample = std::min(options.endSample, end);
    if (window.endSample <= window.firstSample) window.endSample = window.firstSample + 1;
    std::vector<view::ViewChannel> channels;
    std::string error = PictureChannels(session, capture, options, channels);
    if (!error.empty()) {
        err << "analyzer-host: " << error << "\n";
        return 1;
    }

    struct Output {
        std::string path;
        std::unique_ptr<std::ofstream> file;
        std::unique_ptr<view::ViewWriter> writer;
    };
    std::vector<Output> outputs;
    for (const std::string* path : {&options.svgFile, &options.htmlFile}) {
        if (path->empty()) continue;
        Output output;
        output.path = *path;
        output.file = std::make_unique<std::ofstream>(*path, std::ios::binary | std::ios::trunc);
        if (!*output.file) {
            err << "analyzer-host: cannot write " << *path << "\n";
            return 1;
        }
        if (path == &options.svgFile)
            output.writer = std::make_unique<view::SvgPicture>(*output.file, options.pictureWidth);
        else
            output.writer = std::make_unique<view::HtmlViewer>(*output.file);
        outputs.push_back(std::move(output));
    }
    for (Output& output : outputs) {
        error = output.writer->Begin(window, channels);
        if (!error.empty()) {
            err << "analyzer-host: " << output.path << ": " << error << "\n";
            return 1;
        }
    }
    std::vector<contract::ReportedChannel> reported = session.Settings().ReportedChannels();
    std::vector<uint32_t> bubbleChannels = results.BubbleChannels();
    results.SetHideDiscarded(false);
    uint64_t index = 0;
    for (const contract::FrameView& frame : results.Frames()) {
        ListedFrame listed;
        listed.index = index;
        listed.frame = frame;
        for (uint32_t channel : bubbleChannels) {
            std::vector<std::string> texts = results.BubbleTexts(index, channel, 0, options.base);
            std::string longest;
            for (const std::string& text : texts)
                if (text.size() > longest.size()) longest = text;
            if (!longest.empty())
                listed.bubbles.push_back({channel, ChannelLabel(reported, channel), longest, std::move(texts)});
        }
        for (Output& output : outputs) output.writer->AddFrame(listed);
        ++index;
    }
    results.SetHideDiscarded(!options.showDiscarded);
    for (const view::ViewChannel& channel : channels)
        results.VisitMarkers(channel.channel, [&](const contract::MarkerView& marker) {
            for (Output& output : outputs) output.writer->AddMarker(channel.channel, marker);
        });
    for (Output& output : outputs) {
        error = output.writer->Finish();
        output.file->close();
        if (!error.empty() || !*output.file) {
            err << "analyzer-host: cannot write " << output.path << (error.empty() ? "" : ": " + error) << "\n";
            return 1;
        }
        notes << (&output == &outputs.front() && !options.svgFile.empty() ? "picture: " : "viewer: ") << output.path
              << " (" << output.writer->Summary() << ")\n";
    }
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
    if (options.format == FrameFormat::Json) {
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
    if ((!options.svgFile.empty() || !options.htmlFile.empty()) &&
        WritePictures(session, capture, results, options, notes, err) != 0)
        return 1;
    if (results.OutOfMemory()) err << "analyzer-host: warning: the results store ran out of memory\n";

    if (!options.exportFile.empty()) return ExportResults(results, session.Settings(), options, notes, err);
    return 0;
}

}  // namespace commands
