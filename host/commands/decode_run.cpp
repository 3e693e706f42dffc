#include "commands/decode_run.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <sstream>
#include <thread>

#include "commands/decode_notes.h"
#include "commands/dialog_listing.h"
#include "commands/output_file.h"
#include "commands/progress_line.h"
#include "contract/analyzer_facts.h"
#include "contract/results_object.h"
#include "native/native_path.h"
#include "view/html_viewer.h"
#include "view/svg_picture.h"

namespace commands {

bool ParseBase(const std::string& text, uint32_t& base) {
    static const std::map<std::string, uint32_t> bases = {{"bin", 0},     {"binary", 0}, {"dec", 1},
                                                          {"decimal", 1}, {"hex", 2},    {"ascii", 3}};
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

// How long a worker asked to stop may take to park before the host gives up on it.
constexpr uint32_t StopGraceMilliseconds = 10000;
// Memory the host keeps for itself while the worker runs.
constexpr size_t ReserveBytes = 32u << 20;

// Waits for the worker to park, showing how far it got as a host application does: the
// sample of its last progress report (low 32 bits, widened as they wrap) and the frames
// counted in the results block.
bool WaitWithProgress(contract::AnalyzerObject& analyzer, uint64_t endSample, const DecodeOptions& options,
                      std::ostream& err) {
    ProgressLine progress(err, options.progress);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeoutMilliseconds);
    uint64_t sample = 0;
    // The park is polled: every 2 ms (20 ms with a progress line to redraw), from 0.1 ms
    // in the first milliseconds, so that a short decode is not kept waiting for a poll.
    auto pause = std::chrono::microseconds(100);
    const auto longest = std::chrono::microseconds(progress.Enabled() ? 20000 : 2000);
    while (analyzer.StopFlag() == 0) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, longest);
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

std::string PluralFrames(uint64_t count) { return std::to_string(count) + (count == 1 ? " frame" : " frames"); }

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
        channel.store = contract::SnapshotOf(info, index);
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

// A viewer for standard output is written beside the other temporary files first.
std::string StandardOutputViewerPath() {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    return native::TextOf((error ? std::filesystem::path(".") : folder) / "analyzer-host-viewer.html");
}

// The SVG and the HTML viewer, streamed to: the window and channels first, then every
// frame as the frame list gets it, then every channel's markers.
class Pictures {
public:
    std::string Open(HostSession& session, capture::CaptureSet& capture, const DecodeOptions& options,
                     std::ostream& out) {
        if (options.svgFile.empty() && options.htmlFile.empty()) return {};
        const contract::CaptureInfo& info = capture.Info();
        view::ViewWindow window;
        window.title = options.title;
        window.sampleRate = info.sampleRate;
        uint64_t end = capture.EndPosition() / 100;
        window.firstSample = std::min(options.window.first, end);
        window.endSample = options.window.last == UINT64_MAX ? end : std::min(options.window.last + 1, end);
        if (window.endSample <= window.firstSample) window.endSample = window.firstSample + 1;
        std::string error = PictureChannels(session, capture, options, channels_);
        if (!error.empty()) return error;
        if (!options.svgFile.empty()) {
            svg_.path = options.svgFile;
            if (options.svgFile != "-" && !(error = svg_.file.Open(options.svgFile)).empty()) return error;
            svg_.writer = std::make_unique<view::SvgPicture>(options.svgFile == "-" ? out : svg_.file.Stream(),
                                                             options.pictureWidth);
        }
        if (!options.htmlFile.empty()) {
            html_.path = options.htmlFile;
            error = html_.file.Open(options.htmlFile == "-" ? StandardOutputViewerPath() : options.htmlFile);
            if (!error.empty()) return error;
            html_.writer = std::make_unique<view::HtmlViewer>(html_.file.Stream());
        }
        for (Output* output : {&svg_, &html_})
            if (output->writer && !(error = output->writer->Begin(window, channels_)).empty())
                return output->path + ": " + error;
        return {};
    }

    void Frame(const ListedFrame& listed) {
        for (Output* output : {&svg_, &html_})
            if (output->writer) output->writer->AddFrame(listed);
    }

    void Record(const layers::LayerRecord& record) {
        for (Output* output : {&svg_, &html_})
            if (output->writer) output->writer->AddRecord(record);
    }

    int Finish(contract::ResultsObject& results, std::ostream& notes, std::ostream& out, std::ostream& err) {
        if (!svg_.writer && !html_.writer) return 0;
        for (const view::ViewChannel& channel : channels_) {
            contract::MarkerWalk walk(results, channel.channel);
            for (contract::MarkerView marker; walk.Next(marker);) {
                if (svg_.writer) svg_.writer->AddMarker(channel.channel, marker);
                if (html_.writer) html_.writer->AddMarker(channel.channel, marker);
            }
        }
        for (Output* output : {&svg_, &html_}) {
            if (!output->writer) continue;
            std::string error = output->writer->Finish();
            if (error.empty() && output->path != "-") error = output->file.Commit();
            if (error.empty() && output == &html_ && output->path == "-") {
                error = output->file.Commit();
                std::ifstream copy(native::PathOf(output->file.Target()), std::ios::binary);
                out << copy.rdbuf();
                std::filesystem::remove(native::PathOf(output->file.Target()));
            }
            if (!error.empty()) {
                err << "analyzer-host: " << output->path << ": " << error << "\n";
                return 1;
            }
            notes << (output == &svg_ ? "picture: " : "viewer: ") << output->path << " (" << output->writer->Summary()
                  << ")\n";
        }
        return 0;
    }

private:
    struct Output {
        std::string path;
        OutputFile file;
        std::unique_ptr<view::ViewWriter> writer;
    };
    std::vector<view::ViewChannel> channels_;
    Output svg_, html_;
};

// Counts the lines of a file and tells whether its last line ends.
bool CountLines(const std::string& path, uint64_t& lines, uint64_t& bytes, bool& lastLineEnds) {
    std::ifstream file(native::PathOf(path), std::ios::binary);
    if (!file) return false;
    lines = bytes = 0;
    lastLineEnds = true;
    char block[1 << 16];
    while (file) {
        file.read(block, sizeof block);
        const std::streamsize got = file.gcount();
        for (std::streamsize i = 0; i < got; ++i) lines += block[i] == '\n';
        if (got > 0) lastLineEnds = block[got - 1] == '\n';
        bytes += static_cast<uint64_t>(got);
    }
    return !file.bad();
}

// An export for standard output is written beside the other temporary files first.
std::string StandardOutputExportPath() {
    std::error_code error;
    std::filesystem::path folder = std::filesystem::temp_directory_path(error);
    return native::TextOf((error ? std::filesystem::path(".") : folder) / "analyzer-host-export.txt");
}

// The plug-in writes its export into a temporary file; the file replaces the target only
// when it holds every line the frames give and its last line ends.
int ExportResults(contract::ResultsObject& results, contract::SettingsObject& settings,
                  const contract::ExportLineCount& lineCount, const DecodeOptions& options, std::ostream& notes,
                  std::ostream& out, std::ostream& err) {
    const bool toStandardOutput = options.exportFile == "-";
    OutputFile file;
    std::string error = file.Open(toStandardOutput ? StandardOutputExportPath() : options.exportFile);
    if (!error.empty()) return err << "analyzer-host: " << error << "\n", 1;
    file.CloseStream();
    std::vector<contract::ExportChoice> choices = settings.ExportChoices();
    uint32_t choiceId = choices.empty() ? 0 : choices.front().id;
    results.SetCancelExport(false);
    if (!results.ExportToFile(file.TemporaryPath(), options.base, choiceId)) {
        err << "analyzer-host: cannot export to " << options.exportFile
            << ": the plug-in opens files by ANSI names, and this one has none (no short name)\n";
        return 1;
    }
    uint64_t lines = 0, bytes = 0, expected = 0;
    bool lastLineEnds = true;
    if (!CountLines(file.TemporaryPath(), lines, bytes, lastLineEnds)) {
        err << "analyzer-host: the export file " << options.exportFile << " was not written\n";
        return 1;
    }
    const bool counted = lineCount.Expected(expected);
    if (!lastLineEnds || (counted && lines != expected)) {
        err << "analyzer-host: the export to " << options.exportFile << " stopped short (" << lines << " of "
            << (counted ? expected : lines + 1) << " lines" << (lastLineEnds ? "" : ", the last one cut")
            << "; is the disk full?); the file was left as it was\n";
        return 1;
    }
    if (toStandardOutput) {
        std::ifstream copy(native::PathOf(file.TemporaryPath()), std::ios::binary);
        out << copy.rdbuf();
        return 0;
    }
    error = file.Commit();
    if (!error.empty()) return err << "analyzer-host: " << error << "\n", 1;
    notes << "export: " << options.exportFile << " (" << bytes << " bytes)\n";
    return 0;
}

}  // namespace

int RunDecode(HostSession& session, capture::CaptureSet& capture, const DecodeOptions& options, std::ostream& out,
              std::ostream& err, DecodeEnd& end) {
    end = DecodeEnd::Done;
    contract::AnalyzerObject& analyzer = session.Analyzer();
    contract::CaptureInfo& info = capture.Info();
    const contract::AnalyzerFacts* facts = contract::FactsFor(session.ExportName());
    uint32_t minimum = analyzer.MinimumSampleRate();
    if (info.sampleRate < minimum)
        err << "analyzer-host: warning: sample rate " << info.sampleRate << " Hz is below the analyzer's minimum of "
            << minimum << " Hz\n";
    analyzer.SetCaptureInfo(&info);
    if (analyzer.Analyzer2Marker() == 1) analyzer.PrepareResults();
    // The worker may fill the address space with results: memory held back until it has
    // parked leaves room to print, draw and export what it decoded.
    std::unique_ptr<char[]> reserve(new (std::nothrow) char[ReserveBytes]);
    if (!analyzer.StartWorker()) {
        err << "analyzer-host: cannot start the worker thread: too little memory is left (the capture takes it); "
               "decode less of it with --to\n";
        return 1;
    }
    session.MarkWorkerStarted();
    int code = 0;
    if (!WaitWithProgress(analyzer, capture.EndPosition() / 100, options, err)) {
        if (!analyzer.StopAndWaitForPark(StopGraceMilliseconds)) {
            err << "analyzer-host: the worker did not finish within " << options.timeoutMilliseconds / 1000.0
                << " s and did not stop when asked; its results are not read\n";
            end = DecodeEnd::WorkerRunning;
            return 1;
        }
        err << "analyzer-host: the worker did not finish within " << options.timeoutMilliseconds / 1000.0
            << " s (--timeout); it was stopped, and only the frames decoded until then follow\n";
        code = 1;
    }
    session.MarkWorkerParked();
    reserve.reset();

    void* resultsAddress = analyzer.ResultsObject();
    if (!resultsAddress) {
        err << "analyzer-host: the analyzer made no results object\n";
        return 1;
    }
    contract::ResultsObject results(resultsAddress);
    results.SetHideDiscarded(!options.showDiscarded);
    std::vector<contract::ReportedChannel> reported = session.Settings().ReportedChannels();

    // The frame list goes to standard output or to its own file; the lines about the run
    // go with it only when it is plain text on standard output.
    const bool listToFile = !options.outputFile.empty() && options.outputFile != "-";
    OutputFile listFile;
    if (listToFile) {
        std::string error = listFile.Open(options.outputFile);
        if (!error.empty()) return err << "analyzer-host: " << error << "\n", 1;
    }
    std::ostream& list = listToFile ? static_cast<std::ostream&>(listFile.Stream()) : out;
    std::ostream& notes = options.format == FrameFormat::Text && !listToFile ? out : err;

    std::vector<BubbleColumn> columns;
    for (uint32_t channel : results.BubbleChannels()) columns.push_back({channel, ChannelLabel(reported, channel)});
    std::unique_ptr<FrameSink> sink = MakeFrameSink(options.format, list, info.sampleRate, columns);

    FrameStream stream(results, reported, facts, options.base, options.showDiscarded, options.window);
    contract::ExportLineCount lineCount(facts);
    FrameCensus census;
    stream.OnCountedFrame([&](const contract::FrameView& frame) {
        lineCount.Frame(frame.kind);
        census.Count(facts, frame);
    });
    Pictures pictures;
    std::string pictureError = pictures.Open(session, capture, options, out);
    if (!pictureError.empty()) return err << "analyzer-host: " << pictureError << "\n", 1;
    uint64_t shown = 0, shownDiscarded = 0;
    for (ListedFrame listed; stream.Next(listed);) {
        if (!options.layers.only) sink->Frame(listed);
        ++shown;
        shownDiscarded += listed.frame.visible ? 0 : 1;
        pictures.Frame(listed);
    }
    if (options.listMarkers)
        for (uint32_t channel = 0; channel < contract::ChannelCount; ++channel) {
            const std::string label = ChannelLabel(reported, channel);
            contract::MarkerWalk walk(results, channel);
            for (contract::MarkerView marker; walk.Next(marker);)
                if (marker.sample >= options.window.first && marker.sample <= options.window.last)
                    sink->Marker(label, marker);
        }
    sink.reset();
    std::string layerSummary =
        WriteLayerRecords(session.ExportName(), reported, results, options.layers,
                          options.format == FrameFormat::Json  ? RecordFormat::Json
                          : options.format == FrameFormat::Csv ? RecordFormat::Csv
                                                               : RecordFormat::Text,
                          info.sampleRate, options.window.first, options.window.last, list,
                          [&pictures](const layers::LayerRecord& record) { pictures.Record(record); });
    if (listToFile) {
        std::string error = listFile.Commit();
        if (!error.empty()) return err << "analyzer-host: " << error << "\n", 1;
    }

    notes << PluralFrames(shown);
    if (options.windowed) notes << " in the window, of " << census.frames;
    if (shownDiscarded) notes << " (" << shownDiscarded << " of discarded packets)";
    else if (stream.Walked() > census.frames)
        notes << " (" << stream.Walked() - census.frames << " discarded, not shown)";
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
    if (!layerSummary.empty()) notes << layerSummary << "\n";
    if (listToFile) notes << "frames: " << options.outputFile << "\n";

    // Notes judge the whole capture: a decode stopped early has not seen it.
    if (code == 0)
        for (const std::string& note : CaptureNotes(facts, session.Settings(), capture, results, census))
            err << "analyzer-host: note: " << note << "\n";
    if (results.OutOfMemory()) {
        err << "analyzer-host: the results store ran out of memory: the frames end at sample " << census.lastSample
            << " (" << PluralFrames(census.frames) << "); decode less of the capture with --to\n";
        code = 1;
    }

    if (pictures.Finish(results, notes, out, err) != 0) return 1;
    if (!options.exportFile.empty() &&
        ExportResults(results, session.Settings(), lineCount, options, notes, out, err) != 0)
        return 1;
    return code;
}

}  // namespace commands
