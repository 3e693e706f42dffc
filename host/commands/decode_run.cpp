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

#include "capture/capture_cut.h"
#include "commands/decode_notes.h"
#include "commands/dialog_listing.h"
#include "commands/export_splice.h"
#include "commands/output_file.h"
#include "commands/progress_line.h"
#include "commands/segment_decode.h"
#include "commands/standard_output.h"
#include "contract/analyzer_facts.h"
#include "contract/results_object.h"
#include "native/native_path.h"
#include "view/html_viewer.h"
#include "view/svg_picture.h"

namespace commands {

// The numbers are those of DecodeOptions::base, which go to the plug-in's export unchanged. The
// match is exact and case-sensitive, so "HEX" fails, and on failure base keeps the value it had.
bool ParseBase(const std::string& text, uint32_t& base) {
    static const std::map<std::string, uint32_t> bases = {{"bin", 0},     {"binary", 0}, {"dec", 1},
                                                          {"decimal", 1}, {"hex", 2},    {"ascii", 3}};
    auto found = bases.find(text);
    if (found == bases.end()) return false;
    base = found->second;
    return true;
}

// As in ParseBase, an unknown word leaves format untouched, so a caller's default survives a false
// return.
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
    // False means the deadline passed with the worker still running; the caller must then stop it
    // before it reads any results. The stop flag is tested before the clock on each round, so a
    // worker that parks during the last sleep still counts as finished.
    ProgressLine progress(err, options.progress);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeoutMilliseconds);
    // The highest sample seen so far, in full 64 bits; the worker's report carries only the low
    // 32.
    uint64_t sample = 0;
    // The park is polled: every 2 ms (20 ms with a progress line to redraw), from 0.1 ms
    // in the first milliseconds, so that a short decode is not kept waiting for a poll.
    auto pause = std::chrono::microseconds(100);
    const auto longest = std::chrono::microseconds(progress.Enabled() ? 20000 : 2000);
    while (analyzer.StopFlag() == 0) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(pause);
        // Doubles from 100 microseconds: 200, 400, 800, 1600, then held at 2000, or at 20000 when
        // a progress line is drawn.
        pause = std::min(pause * 2, longest);
        if (!progress.Enabled()) continue;
        uint32_t low = analyzer.LastProgress();
        // Takes the high half from the last known sample and the low half from the report. With
        // sample at 0xFFFFFFF0 and a report of 0x10 this gives 0x10, more than 0x80000000 behind,
        // so the next line adds 2^32 and the result is 0x100000010. This works while the worker
        // advances less than about 2^31 samples between two polls.
        uint64_t widened = (sample & ~uint64_t{0xFFFFFFFFu}) | low;
        if (widened + 0x80000000ull < sample) widened += uint64_t{1} << 32;
        // A report slightly behind the last one must not move the line backwards.
        sample = std::max(sample, widened);
        // The results object may not exist yet while the worker runs, so a null address shows as
        // zero frames.
        void* results = analyzer.ResultsObject();
        uint64_t frames = results ? contract::ResultsObject(results).FrameCount() : 0;
        progress.Decode(std::min(sample, endSample), endSample, frames);
    }
    return true;
}

// What makes a decode smaller, as this run was asked for: --to ends the decode soon after
// the window, unless an output reads on past it.
std::string LessOfTheCapture(const DecodeOptions& options, bool recordsShown) {
    if (options.simulated) return "simulate less with --until";
    std::string needs;
    if (recordsShown) needs += ", --layer none";
    if (!options.files.memoryImage.empty()) needs += ", no --memory-image";
    if (!options.files.svf.empty()) needs += ", no --svf";
    if (needs.empty()) return "decode less of the capture with --to";
    return "decode less of the capture with --to" + needs + " (those outputs read the whole capture)";
}

std::string PluralFrames(uint64_t count) { return std::to_string(count) + (count == 1 ? " frame" : " frames"); }

// The channels the pictures draw: those the analyzer uses (in its order), every imported
// one, or the ones listed by number or label.
std::string PictureChannels(HostSession& session, capture::CaptureSet& capture, const DecodeOptions& options,
                            std::vector<view::ViewChannel>& channels) {
    // Returns an empty string on success, else the message for the user. The order of the channels
    // vector is the order in which the pictures receive the channels.
    const contract::CaptureInfo& info = capture.Info();
    std::vector<contract::ReportedChannel> reported = session.Settings().ReportedChannels();
    // A label comes from the analyzer if it uses the channel, then from the import's names, then
    // from the number. The same function serves display and lookup, so a name shown in a picture
    // can be typed back in --channels.
    auto labelOf = [&](uint32_t index) {
        for (const contract::ReportedChannel& entry : reported)
            if (entry.used && entry.channel.channelIndex == index) return entry.label;
        for (const auto& [channel, name] : options.channelNames)
            if (channel == index) return name;
        return "channel " + std::to_string(index);
    };
    std::vector<bool> shown(contract::ChannelCount, false);
    // Silently skips an index that is out of range, already shown or without an imported chunk
    // table. The calls below can therefore overlap: "all" first shows the used channels in the
    // analyzer's order, then runs through every index and adds just the rest.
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
    // Each name must match exactly, with no trimming of spaces, and the lowest matching index is
    // taken. Naming a channel twice, once by number and once by label, draws it once.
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

// The SVG and the HTML viewer, streamed to: the window and channels first, then every
// frame as the frame list gets it, then every channel's markers. A "-" picture goes
// straight to standard output; a file one is committed with the run's other outputs.
class Pictures {
public:
    std::string Open(HostSession& session, capture::CaptureSet& capture, const DecodeOptions& options,
                     std::ostream& out) {
        if (options.svgFile.empty() && options.htmlFile.empty()) return {};
        view::ViewWindow window;
        window.title = options.title;
        window.sampleRate = capture.TimeRate();
        uint64_t end = capture.EndPosition() / 100;
        window.firstSample = std::min(options.window.first, end);
        window.endSample = options.window.last == UINT64_MAX ? end : std::min(options.window.last + 1, end);
        if (window.endSample <= window.firstSample) window.endSample = window.firstSample + 1;
        std::string error = PictureChannels(session, capture, options, channels_);
        if (!error.empty()) return error;
        for (Output* output : {&svg_, &html_}) {
            output->path = output == &svg_ ? options.svgFile : options.htmlFile;
            if (output->path.empty()) continue;
            std::ostream* stream = &out;
            if (output->path == "-") KeepLineEnds(out);
            else if (!(error = output->file.Open(output->path)).empty()) return error;
            else stream = &output->file.Stream();
            if (output == &svg_) output->writer = std::make_unique<view::SvgPicture>(*stream, options.pictureWidth);
            else output->writer = std::make_unique<view::HtmlViewer>(*stream);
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

    // Draws the markers and ends both pictures, each marked when the decode was cut short.
    // Empty on success, else one line.
    std::string Finish(const DecodeResults& results, const std::string& cutShort) {
        if (!svg_.writer && !html_.writer) return {};
        for (const view::ViewChannel& channel : channels_) {
            ResultMarkerWalk walk(results, channel.channel);
            for (contract::MarkerView marker; walk.Next(marker);) {
                if (svg_.writer) svg_.writer->AddMarker(channel.channel, marker);
                if (html_.writer) html_.writer->AddMarker(channel.channel, marker);
            }
        }
        for (Output* output : {&svg_, &html_}) {
            if (!output->writer) continue;
            if (!cutShort.empty()) output->writer->CutShort(cutShort);
            std::string error = output->writer->Finish();
            if (!error.empty()) return output->path + ": " + error;
        }
        return {};
    }

    void AddFiles(std::vector<OutputFile*>& files) {
        for (Output* output : {&svg_, &html_})
            if (output->writer && output->path != "-") files.push_back(&output->file);
    }

    void Notes(std::ostream& notes) const {
        for (const Output* output : {&svg_, &html_})
            if (output->writer)
                notes << (output == &svg_ ? "picture: " : "viewer: ") << output->path << " ("
                      << output->writer->Summary() << ")\n";
    }

private:
    // The order of the members matters: they are destroyed in reverse, so the writer goes before
    // the file whose stream it was given.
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

// The plug-in writes its export into a temporary file of ours (a private one in the
// temporary folder for standard output); it counts only when it holds every line the
// frames give and its last line ends. Empty on success, else one line.
std::string WriteExport(const DecodeResults& results, contract::SettingsObject& settings,
                        const contract::AnalyzerFacts* facts, const contract::ExportLineCount& lineCount,
                        const DecodeOptions& options, OutputFile& file, uint64_t& bytes) {
    const bool toStandardOutput = options.exportFile == "-";
    std::string error =
        toStandardOutput ? file.OpenTemporary("the export for standard output") : file.Open(options.exportFile);
    if (!error.empty()) return error;
    file.CloseStream();
    std::vector<contract::ExportChoice> choices = settings.ExportChoices();
    uint32_t choiceId = choices.empty() ? 0 : choices.front().id;
    const ResultSegment& only = results.Segments().front();
    if (results.Segments().size() == 1 && only.whole) {
        only.results.SetCancelExport(false);
        error = only.results.ExportToFile(file.TemporaryPath(), options.base, choiceId);
        if (!error.empty()) return "cannot export to " + options.exportFile + ": " + error;
    } else if (facts) {
        error = SpliceExports(results, *facts, options.showDiscarded, options.base, choiceId, file.TemporaryPath());
        if (!error.empty()) return error;
    }
    uint64_t lines = 0, expected = 0;
    bool lastLineEnds = true;
    if (!CountLines(file.TemporaryPath(), lines, bytes, lastLineEnds))
        return "the export file " + options.exportFile + " was not written";
    const bool counted = lineCount.Expected(expected);
    if (!lastLineEnds || (counted && lines != expected))
        return "the export to " + options.exportFile + " stopped short (" + std::to_string(lines) + " of " +
               std::to_string(counted ? expected : lines + 1) + " lines" + (lastLineEnds ? "" : ", the last one cut") +
               "; is the disk full?); the file was left as it was";
    return {};
}

// Why a decode was cut short, and the one line every output then ends with.
struct CutShort {
    std::string reason;  // "timeout", "out_of_memory"; empty: the decode is whole
    std::string text;
};

CutShort CutShortOf(bool timedOut, bool outOfMemory, const DecodeOptions& options, const FrameCensus& census,
                    uint64_t endSample) {
    CutShort cut;
    if (!timedOut && !outOfMemory) return cut;
    std::ostringstream text;
    text << "cut short: the frames stop at sample " << census.lastSample << " of " << endSample << " ("
         << PluralFrames(census.frames) << "): ";
    if (timedOut) {
        cut.reason = "timeout";
        text << "the decode took longer than --timeout " << options.timeoutMilliseconds / 1000.0 << " s";
    } else {
        cut.reason = "out_of_memory";
        text << "the results store ran out of memory";
    }
    cut.text = text.str();
    return cut;
}

// The last line of a cut-short frame list, in its format.
void ListCutShort(std::ostream& list, FrameFormat format, const CutShort& cut, const FrameCensus& census,
                  uint64_t endSample) {
    if (cut.text.empty()) return;
    if (format == FrameFormat::Json)
        list << "{\"type\":\"cut_short\",\"reason\":\"" << cut.reason << "\",\"last_sample\":" << census.lastSample
             << ",\"end_sample\":" << endSample << ",\"frames\":" << census.frames
             << ",\"text\":" << JsonString(cut.text) << "}\n";
    else if (format == FrameFormat::Csv) list << CsvField(cut.text) << "\n";
    else list << cut.text << "\n";
}

}  // namespace

int RunDecode(HostSession& session, capture::CaptureSet& capture, const DecodeOptions& options, std::ostream& out,
              std::ostream& err, DecodeEnd& end) {
    end = DecodeEnd::Done;
    contract::AnalyzerObject& analyzer = session.Analyzer();
    contract::CaptureInfo& info = capture.Info();
    const contract::AnalyzerFacts* facts = contract::FactsFor(session.ExportName());
    uint32_t minimum = analyzer.MinimumSampleRate();
    if (!capture.HasRate()) {
        // The analyzer needs a rate all the same: its lowest, at which what it measures in
        // time (a UNI/O standby pulse, its glitch filter) takes the fewest samples, so a
        // capture made at any rate it works at still decodes.
        capture.SetAnalyzerRate(std::max<uint32_t>(minimum, 1));
        err << "analyzer-host: note: the capture has no sample rate; the analyzer is handed " << info.sampleRate
            << " Hz, its lowest (its own times, in the export, are at that rate); the frames, records and pictures "
               "show sample numbers\n";
    } else if (info.sampleRate < minimum)
        err << "analyzer-host: warning: sample rate " << info.sampleRate << " Hz is below the analyzer's minimum of "
            << minimum << " Hz\n";
    int code = 0;
    bool timedOut = false;
    // Records go among the frames, in time order, or to --records; CSV keeps one table per
    // stream, so beside CSV frames they need --records.
    const bool recordsToFile = !options.layers.recordsFile.empty() && options.layers.recordsFile != "-";
    const bool recordsShown = !options.layers.names.empty() && !options.files.imageOnly &&
                              (recordsToFile || options.layers.only || options.format != FrameFormat::Csv);
    // A window that ends before the capture does is decoded up to the first cut after its
    // end, where the frames it shows are known to be whole. The layer records, the memory
    // image and the SVF read on past any cut, and keep the whole decode.
    const bool windowEnds = options.windowed && options.window.last != UINT64_MAX && !recordsShown &&
                            options.files.memoryImage.empty() && options.files.svf.empty();
    // Segments, where the capture has cuts the decoders' state is known at; one analyzer
    // over the whole capture otherwise.
    std::unique_ptr<SegmentDecode> segments;
    if ((options.segmentSamples != 0 || windowEnds) && capture::WholeSampleRuns(capture)) {
        SegmentPlan plan;
        if (windowEnds)
            plan = PlanSegments(session.ExportName(), session.Settings(), capture, options.segmentSamples,
                                options.window.last);
        if (plan.cuts.empty())
            plan = PlanSegments(session.ExportName(), session.Settings(), capture, options.segmentSamples);
        if (!plan.cuts.empty()) segments = std::make_unique<SegmentDecode>(session, capture, plan);
    }
    std::unique_ptr<DecodeResults> decoded;
    if (segments) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options.timeoutMilliseconds);
        // Segments that cannot be made (too little memory for their analyzers) leave the
        // decode to one analyzer.
        std::unique_ptr<char[]> reserve(new (std::nothrow) char[ReserveBytes]);
        if (!segments->Run(options.jobs, deadline).empty()) segments.reset();
    }
    const uint64_t decodedTo = segments ? segments->EndSample() : UINT64_MAX;
    if (segments) {
        if (segments->TimedOut()) {
            err << "analyzer-host: the worker did not finish within " << options.timeoutMilliseconds / 1000.0
                << " s (--timeout); it was stopped, and only the frames decoded until then follow\n";
            code = 1;
            timedOut = true;
        }
        if (segments->WorkerRunning())
            err << "analyzer-host: a segment's worker did not stop when asked; the segments after it are not read\n";
        decoded = std::make_unique<DecodeResults>(segments->Results());
    } else {
        analyzer.SetCaptureInfo(&info);
        if (analyzer.Analyzer2Marker() == 1) analyzer.PrepareResults();
        // The worker may fill the address space with results: memory held back until it has
        // parked leaves room to print, draw and export what it decoded.
        std::unique_ptr<char[]> reserve(new (std::nothrow) char[ReserveBytes]);
        if (!analyzer.StartWorker()) {
            err << "analyzer-host: cannot start the worker thread: too little memory is left (the capture takes it); "
                << LessOfTheCapture(options, recordsShown) << "\n";
            return 1;
        }
        session.MarkWorkerStarted();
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
            timedOut = true;
        }
        session.MarkWorkerParked();
        reserve.reset();
        void* resultsAddress = analyzer.ResultsObject();
        if (!resultsAddress) {
            err << "analyzer-host: the analyzer made no results object\n";
            return 1;
        }
        decoded = std::make_unique<DecodeResults>(contract::ResultsObject(resultsAddress));
    }
    const DecodeResults& results = *decoded;
    results.SetHideDiscarded(!options.showDiscarded);
    std::vector<contract::ReportedChannel> reported = session.Settings().ReportedChannels();

    // The frame list goes to standard output or to its own file; the lines about the run
    // go with it only when it is plain text on standard output and no other output takes
    // standard output.
    const bool listToFile = !options.outputFile.empty() && options.outputFile != "-";
    OutputFile listFile;
    if (listToFile) {
        std::string error = listFile.Open(options.outputFile);
        if (!error.empty()) return err << "analyzer-host: " << error << "\n", 1;
    }
    std::ostream& list = listToFile ? static_cast<std::ostream&>(listFile.Stream()) : out;
    std::ostream& notes = options.format == FrameFormat::Text && !listToFile && !options.notesToErr ? out : err;

    std::vector<BubbleColumn> columns;
    for (uint32_t channel : results.BubbleChannels()) columns.push_back({channel, ChannelLabel(reported, channel)});
    // --layers-only lists no frames: a CSV stream then holds only the records' table.
    std::unique_ptr<FrameSink> sink;
    if (!options.layers.only && !options.files.imageOnly)
        sink = MakeFrameSink(options.format, list, capture.TimeRate(), columns);

    OutputFile recordsFile;
    if (recordsShown && recordsToFile) {
        std::string error = recordsFile.Open(options.layers.recordsFile);
        if (!error.empty()) return err << "analyzer-host: " << error << "\n", 1;
    }
    std::ostream& recordsOut = recordsToFile ? static_cast<std::ostream&>(recordsFile.Stream()) : list;
    LayerRecordWriter recordWriter(recordsOut,
                                   options.format == FrameFormat::Json  ? RecordFormat::Json
                                   : options.format == FrameFormat::Csv ? RecordFormat::Csv
                                                                        : RecordFormat::Text,
                                   capture.TimeRate(),
                                   recordsShown ? options.layers.names : std::vector<std::string>{});
    Pictures pictures;
    LayerOptions layerOptions = options.layers;
    layerOptions.sampleRate = capture.TimeRate();
    if (!recordsShown) layerOptions.names.clear();
    LayerRecordStream records(
        session.ExportName(), reported, results, layerOptions, [&](const layers::LayerRecord& record) {
            if (record.lastSample < options.window.first || record.firstSample > options.window.last) return;
            recordWriter.Write(record);
            pictures.Record(record);
        });

    FrameStream stream(results, reported, facts, options.base, options.showDiscarded, options.window);
    contract::ExportLineCount lineCount(facts);
    FrameCensus census;
    stream.OnCountedFrame([&](const contract::FrameView& frame) {
        lineCount.Frame(frame.kind);
        census.Count(facts, frame);
    });
    std::string pictureError = pictures.Open(session, capture, options, out);
    if (!pictureError.empty()) return err << "analyzer-host: " << pictureError << "\n", 1;
    uint64_t shown = 0, shownDiscarded = 0;
    for (ListedFrame listed; stream.Next(listed);) {
        records.Until(listed.frame.firstSample < 0 ? 0 : static_cast<uint64_t>(listed.frame.firstSample));
        if (sink) sink->Frame(listed);
        ++shown;
        shownDiscarded += listed.frame.visible ? 0 : 1;
        pictures.Frame(listed);
    }
    records.Rest();
    if (options.listMarkers && sink)
        for (uint32_t channel = 0; channel < contract::ChannelCount; ++channel) {
            const std::string label = ChannelLabel(reported, channel);
            ResultMarkerWalk walk(results, channel);
            for (contract::MarkerView marker; walk.Next(marker);)
                if (marker.sample >= options.window.first && marker.sample <= options.window.last)
                    sink->Marker(label, marker);
        }
    sink.reset();
    std::string layerLine = recordWriter.Summary();
    if (records.Stopped()) layerLine += " (stopped at sample " + std::to_string(records.StoppedAt()) + " by --timeout)";
    if (!options.layers.names.empty() && !recordsShown)
        err << "analyzer-host: note: the layer records are not put in the CSV table of frames: give --records FILE "
               "for them, or --layers-only\n";
    const bool outOfMemory = results.OutOfMemory();
    const uint64_t endSample = capture.EndPosition() / 100;
    const CutShort cut = CutShortOf(timedOut, outOfMemory, options, census, endSample);
    ListCutShort(list, options.format, cut, census, endSample);

    notes << PluralFrames(shown);
    if (options.windowed) notes << " in the window, of " << census.frames;
    if (decodedTo != UINT64_MAX) notes << " decoded up to sample " << decodedTo;
    if (shownDiscarded) notes << " (" << shownDiscarded << " of discarded packets)";
    else if (stream.Walked() > census.frames)
        notes << " (" << stream.Walked() - census.frames << " discarded, not shown)";
    notes << "\n";
    notes << "markers:";
    bool anyMarkers = false;
    for (uint32_t channel = 0; channel < contract::ChannelCount; ++channel) {
        const uint64_t count = results.MarkerCount(channel);
        if (count == 0) continue;
        anyMarkers = true;
        notes << " " << ChannelLabel(reported, channel) << " " << count;
    }
    notes << (anyMarkers ? "\n" : " none\n");
    if (!layerLine.empty()) notes << layerLine << "\n";
    if (recordsShown && recordsToFile) notes << "records: " << options.layers.recordsFile << "\n";
    PendingFiles sessionFiles;
    if (WriteSessionFiles(session.ExportName(), reported, results, options.layers, options.files, capture.TimeRate(),
                          census.lastSample, options.progress, sessionFiles, notes, err) != 0)
        return 1;

    if (records.Stopped()) {
        err << "analyzer-host: " << records.StopNote() << "\n";
        code = 1;
    }
    // Notes judge the whole capture: a decode stopped early, or ended after the window,
    // has not seen it.
    if (code == 0 && decodedTo == UINT64_MAX)
        for (const std::string& note : CaptureNotes(facts, session.Settings(), capture, results, census))
            err << "analyzer-host: note: " << note << "\n";
    if (outOfMemory) {
        err << "analyzer-host: the results store ran out of memory: the frames end at sample " << census.lastSample
            << " (" << PluralFrames(census.frames) << "); " << LessOfTheCapture(options, recordsShown) << "\n";
        code = 1;
    }

    // Every output is complete before any of them replaces its old file: they are
    // committed together, last.
    std::vector<OutputFile*> files;
    if (listToFile) files.push_back(&listFile);
    for (const std::unique_ptr<OutputFile>& file : sessionFiles) files.push_back(file.get());
    if (recordsShown && recordsToFile) files.push_back(&recordsFile);
    std::string error = pictures.Finish(results, cut.text);
    if (!error.empty()) return err << "analyzer-host: " << error << "\n", 1;
    pictures.AddFiles(files);
    OutputFile exportFile;
    uint64_t exportBytes = 0;
    if (!options.exportFile.empty()) {
        error = WriteExport(results, session.Settings(), facts, lineCount, options, exportFile, exportBytes);
        if (!error.empty()) return err << "analyzer-host: " << error << "\n", 1;
        if (options.exportFile != "-") files.push_back(&exportFile);
    }
    OutputFile settingsFile;
    if (!options.settingsFile.empty() && options.settingsFile != "-") {
        if (!(error = settingsFile.Open(options.settingsFile)).empty())
            return err << "analyzer-host: " << error << "\n", 1;
        settingsFile.Stream().write(reinterpret_cast<const char*>(options.settingsBlob.data()),
                                    static_cast<std::streamsize>(options.settingsBlob.size()));
        files.push_back(&settingsFile);
    }
    if (!(error = CommitTogether(files)).empty()) return err << "analyzer-host: " << error << "\n", 1;

    if (options.exportFile == "-") {
        KeepLineEnds(out);
        {
            // Closed before the file is removed: Windows removes no file that is open.
            std::ifstream copy(native::PathOf(exportFile.TemporaryPath()), std::ios::binary);
            if (exportBytes > 0) out << copy.rdbuf();
        }
        exportFile.Discard();
    }
    if (options.settingsFile == "-") {
        KeepLineEnds(out);
        out.write(reinterpret_cast<const char*>(options.settingsBlob.data()),
                  static_cast<std::streamsize>(options.settingsBlob.size()));
    }
    if (listToFile) notes << "frames: " << options.outputFile << "\n";
    pictures.Notes(notes);
    if (!options.exportFile.empty() && options.exportFile != "-")
        notes << "export: " << options.exportFile << " (" << exportBytes << " bytes)\n";
    return code;
}

}  // namespace commands
