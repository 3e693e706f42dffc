#include "commands/decode_run.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <thread>

#include "commands/capture_picture.h"
#include "commands/decode_notes.h"
#include "commands/dialog_listing.h"
#include "commands/output_file.h"
#include "commands/progress_line.h"
#include "contract/analyzer_facts.h"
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

std::string PluralFrames(uint64_t count) { return std::to_string(count) + (count == 1 ? " frame" : " frames"); }

int WritePicture(HostSession& session, capture::CaptureSet& capture, contract::ResultsObject& results,
                 std::vector<ListedFrame> frames, const DecodeOptions& options, std::ostream& notes,
                 std::ostream& out, std::ostream& err) {
    const contract::CaptureInfo& info = capture.Info();
    PictureRequest request;
    request.title = options.title;
    request.sampleRate = info.sampleRate;
    uint64_t end = capture.EndPosition() / 100;
    request.firstSample = std::min(options.window.first, end);
    request.endSample = options.window.last == UINT64_MAX ? end : std::min(options.window.last + 1, end);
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
    request.frames = std::move(frames);
    std::string picture = DrawPicture(request);
    if (options.svgFile == "-") {
        out << picture;
    } else {
        OutputFile file;
        std::string error = file.Open(options.svgFile);
        if (error.empty()) {
            file.Stream() << picture;
            error = file.Commit();
        }
        if (!error.empty()) {
            err << "analyzer-host: " << error << "\n";
            return 1;
        }
    }
    notes << "picture: " << options.svgFile << " (samples " << request.firstSample << "-" << request.endSample - 1
          << ", " << request.channels.size() << " channels)\n";
    return 0;
}

// Counts the lines of a file and tells whether its last line ends.
bool CountLines(const std::string& path, uint64_t& lines, uint64_t& bytes, bool& lastLineEnds) {
    std::ifstream file(path, std::ios::binary);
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
    return ((error ? std::filesystem::path(".") : folder) / "analyzer-host-export.txt").string();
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
    results.ExportToFile(file.TemporaryPath(), options.base, choiceId);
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
        std::ifstream copy(file.TemporaryPath(), std::ios::binary);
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
    std::vector<ListedFrame> pictureFrames;
    uint64_t shown = 0, shownDiscarded = 0;
    for (ListedFrame listed; stream.Next(listed);) {
        if (!options.layers.only) sink->Frame(listed);
        ++shown;
        shownDiscarded += listed.frame.visible ? 0 : 1;
        if (!options.svgFile.empty()) pictureFrames.push_back(std::move(listed));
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
    std::string layerSummary = WriteLayerRecords(
        session.ExportName(), reported, results, options.layers,
        options.format == FrameFormat::Json  ? RecordFormat::Json
        : options.format == FrameFormat::Csv ? RecordFormat::Csv
                                             : RecordFormat::Text,
        info.sampleRate, options.window.first, options.window.last, list);
    if (listToFile) {
        std::string error = listFile.Commit();
        if (!error.empty()) return err << "analyzer-host: " << error << "\n", 1;
    }

    notes << PluralFrames(shown);
    if (options.windowed) notes << " in the window, of " << census.frames;
    if (shownDiscarded) notes << " (" << shownDiscarded << " of discarded packets)";
    else if (stream.Walked() > census.frames) notes << " (" << stream.Walked() - census.frames << " discarded, not shown)";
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

    if (!options.svgFile.empty() &&
        WritePicture(session, capture, results, std::move(pictureFrames), options, notes, out, err) != 0)
        return 1;
    if (!options.exportFile.empty() &&
        ExportResults(results, session.Settings(), lineCount, options, notes, out, err) != 0)
        return 1;
    return code;
}

}  // namespace commands
