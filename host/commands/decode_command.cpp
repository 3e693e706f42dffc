#include "commands/decode_command.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <thread>
#include <utility>

#include "capture/capture_file.h"
#include "commands/decode_run.h"
#include "commands/host_session.h"
#include "commands/import_command.h"
#include "commands/layer_output.h"
#include "commands/memory_image_output.h"
#include "commands/output_file.h"
#include "commands/progress_line.h"
#include "commands/settings_choices.h"
#include "commands/simulation_run.h"
#include "commands/terminal_text.h"

namespace commands {
namespace {

constexpr int MaxTimeoutSeconds = 1000000;

// Segments of a decode, by default: long enough that an analyzer's start costs nothing
// beside its decode, short enough that the segments in flight stay small.
constexpr uint64_t DefaultSegmentSamples = 4000000;

// --segment: "all", a number of samples or a time at the rate. Empty on success. Without
// it the capture is cut only when --jobs asks for more than one thread: each segment's
// capture is a copy of its stretch, which a decode near the memory ceiling cannot afford.
std::string ParseSegment(const std::string& text, uint32_t jobs, uint32_t rate, uint64_t& samples) {
    samples = jobs > 1 ? DefaultSegmentSamples : 0;
    if (text.empty()) return {};
    if (text == "all") {
        samples = 0;
        return {};
    }
    capture::WindowBound bound;
    std::string error = capture::ParseWindowBound(text, bound);
    if (!error.empty()) return "--segment takes all, a number of samples or a time: " + error;
    if (!bound.inSamples && rate == 0) return "--segment as a time needs a sample rate; give it in samples";
    samples = std::max<uint64_t>(bound.Sample(rate), 1);
    return {};
}

std::string Lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Both JTAG bit orders least significant first, unless the user chose them: a scanned
// value then reads with the first bit shifted as bit 0, as JTAG tools show it.
bool ApplyHostDefaults(contract::SettingsObject& settings, const std::string& analyzerName,
                       const SettingsRequest& request) {
    struct HostDefault {
        const char* analyzer;
        const char* title;
        const char* value;
    };
    static const HostDefault defaults[] = {
        {"JTAG", "Shift-IR bit order", "1"},
        {"JTAG", "Shift-DR bit order", "1"},
    };
    if (!request.restoreFile.empty()) return false;
    std::vector<std::string> titles = AssignedTitles(request.assignments);
    bool applied = false;
    for (const HostDefault& entry : defaults) {
        if (analyzerName != entry.analyzer) continue;
        if (std::find(titles.begin(), titles.end(), Lowered(entry.title)) != titles.end()) continue;
        applied = ApplyChoice(settings, std::string(entry.title) + "=" + entry.value).empty() || applied;
    }
    return applied;
}

void NoteHostDefaults(bool applied, std::ostream& err) {
    if (applied)
        err << "analyzer-host: note: scanned values read with the first bit shifted as bit 0, as JTAG tools show "
               "them; --set \"Shift-DR bit order=0\" (and Shift-IR) for the plug-in's own order\n";
}

// The channels an import gives: those of its signals, and channel 0, which a capture
// always has (its end is the capture's end).
std::array<bool, contract::ChannelCount> ImportedChannels(
    const std::vector<std::pair<uint32_t, std::string>>& channelNames) {
    std::array<bool, contract::ChannelCount> present{};
    present[0] = true;
    for (const auto& [channel, name] : channelNames) present[channel] = true;
    return present;
}

// Every channel picker must name a channel the capture has; the required ones must name
// one at all, also where the analyzer would accept none (it then decodes nothing). Empty
// when all is well.
std::string CheckInputs(contract::SettingsObject& settings, const std::array<bool, contract::ChannelCount>& present,
                        const std::vector<std::pair<uint32_t, std::string>>& channelNames) {
    std::vector<std::string> missing;
    std::string have;
    for (const auto& [channel, name] : channelNames) have += (have.empty() ? "" : ", ") + std::to_string(channel);
    for (const contract::ControlView& control : settings.Controls()) {
        if (control.kind != static_cast<int32_t>(contract::ControlKind::Channel)) continue;
        if (contract::IsNoChannel(control.channel)) {
            if (!control.noChannelAllowed) missing.push_back(control.title);
            continue;
        }
        const uint32_t index = control.channel.channelIndex;
        if (index >= contract::ChannelCount || !present[index])
            return control.title + " is set to channel " + std::to_string(index) +
                   ", which the capture does not have (its channels: " + (have.empty() ? "none" : have) + ")";
    }
    if (missing.empty()) return {};
    std::string names, sets;
    for (size_t i = 0; i < missing.size(); ++i) {
        names += (i == 0 ? "" : i + 1 == missing.size() ? " or " : ", ") + missing[i];
        sets += (i ? " " : "") + std::string("--set ") + missing[i] + "=N";
    }
    return "no signal is named " + names + "; give " + sets +
           " (a channel number or a signal name); nothing is decoded without it";
}

}  // namespace

int RunDecodeCommand(Arguments& arguments, std::ostream& out, std::ostream& err) {
    DecodeOptions options;
    if (!ParseBase(arguments.base, options.base))
        return Usage(err, "--base must be hex, dec, bin or ascii, not '" + arguments.base + "'");
    options.exportFile = arguments.exportFile;
    options.outputFile = arguments.outputFile;
    options.showDiscarded = !arguments.hideDiscarded;
    options.listMarkers = arguments.listMarkers;
    if (!(arguments.timeoutSeconds >= 0 && arguments.timeoutSeconds <= MaxTimeoutSeconds))
        return Usage(err, "--timeout must be 0 to " + std::to_string(MaxTimeoutSeconds) + " seconds");
    options.timeoutMilliseconds = static_cast<uint32_t>(arguments.timeoutSeconds * 1000);
    options.layers.timeoutMilliseconds = options.timeoutMilliseconds;
    if (!ParseFormat(arguments.format, options.format))
        return Usage(err, "--format must be text, json or csv, not '" + arguments.format + "'");
    options.svgFile = arguments.svgFile;
    options.htmlFile = arguments.htmlFile;
    options.pictureWidth = arguments.width;
    options.pictureChannels = arguments.channels;
    options.progress = StandardErrorIsTerminal(err);
    options.jobs = arguments.jobs ? arguments.jobs : std::max(1u, std::thread::hardware_concurrency());
    if (arguments.simulate && (!arguments.from.empty() || !arguments.to.empty()))
        return Usage(err, "--from and --to choose a window of a capture file; with --simulate use --until");
    if (arguments.simulate == !arguments.capture.empty())
        return Usage(err, arguments.simulate ? "give either a capture file or --simulate, not both"
                                             : "decode needs a capture file or --simulate");
    if (!arguments.simulate && !arguments.until.empty())
        return Usage(err, "--until sets how far --simulate simulates; with a capture file use --to");
    std::vector<capture::SignalMapping> mappings;
    std::string error = ParseMappings(arguments.maps, mappings);
    if (!error.empty()) return Usage(err, error);
    uint32_t rate = 0;
    if (!(error = ParseRateOption(arguments.rate, rate)).empty()) return Usage(err, error);
    capture::WindowBound from, to, until;
    if (!arguments.from.empty() && !(error = capture::ParseWindowBound(arguments.from, from)).empty())
        return Usage(err, "--from " + error);
    if (!arguments.to.empty() && !(error = capture::ParseWindowBound(arguments.to, to)).empty())
        return Usage(err, "--to " + error);
    if (!arguments.until.empty() && !(error = capture::ParseWindowBound(arguments.until, until)).empty())
        return Usage(err, "--until " + error);
    options.layers.given = !arguments.layer.empty();
    options.layers.only = arguments.layersOnly;
    options.layers.recordsFile = arguments.recordsFile;
    if (options.layers.given && !(error = ParseLayerList(arguments.layer, options.layers.names)).empty())
        return Usage(err, error);
    if (!arguments.chain.empty() && !(error = ParseChainList(arguments.chain, options.layers.chain)).empty())
        return Usage(err, error);
    options.files.memoryImage = arguments.memoryImage;
    options.files.imageOnly = arguments.memoryImageOnly;
    options.files.svf = arguments.svf;
    options.files.svfTap = arguments.svfTap;
    if (arguments.memoryImageOnly && arguments.memoryImage.empty())
        return Usage(err, "--memory-image-only needs --memory-image FILE");
    if (arguments.svfTap >= 0 && arguments.svf.empty()) return Usage(err, "--svf-tap needs --svf FILE");
    if (arguments.memoryImage == "-" || arguments.svf == "-")
        return Usage(err, "--memory-image and --svf write files, not standard output");
    const std::vector<OutputTarget> outputs = {
        {"--memory-image", arguments.memoryImage},
        {"--memory-image", arguments.memoryImage.empty() ? "" : MemoryRangesPath(arguments.memoryImage)},
        {"--svf", arguments.svf},
        {"--export", arguments.exportFile},
        {"--svg", arguments.svgFile},
        {"--html", arguments.htmlFile},
        {"--output", arguments.outputFile},
        {"--records", arguments.recordsFile},
        {"--save-settings", arguments.settings.saveFile}};
    error = CheckOutputTargets(outputs, {arguments.capture, arguments.settings.restoreFile, arguments.plugin});
    if (!error.empty()) return Fail(err, error);
    // Standard output has one user: an output given as "-" takes it alone, the run's other
    // lines go to standard error, and the frame list must go to a file.
    for (const OutputTarget& output : outputs) {
        if (output.path != "-" || output.option == "--output") continue;
        if (arguments.outputFile.empty() || arguments.outputFile == "-")
            return Usage(err, output.option +
                                  " - takes standard output, where the frame list goes; give --output "
                                  "FILE for the frame list");
        options.notesToErr = true;
    }
    // The settings are saved with the other outputs, at the end of the run.
    options.settingsFile = std::exchange(arguments.settings.saveFile, std::string());

    HostSession session;
    error = session.Open(arguments.plugin);
    if (!error.empty()) return Fail(err, error);
    if (!options.layers.given) options.layers.names = DefaultLayers(session.ExportName());
    if (!(error = CheckLayers(session.ExportName(), options.layers)).empty()) return Usage(err, error);
    if (!arguments.svf.empty() && session.ExportName() != "JTAG") return Usage(err, "--svf writes JTAG traffic");
    arguments.settings.alwaysApply = true;
    arguments.settings.analyzerName = session.ExportName();
    arguments.settings.signalNamesLater = !arguments.simulate;
    error = RestoreAndChoose(session.Settings(), arguments.settings);
    if (!error.empty()) return Fail(err, error);
    std::vector<std::string> titles = AssignedTitles(arguments.settings.assignments);
    DecodeEnd end = DecodeEnd::Done;
    std::ostream& notes = options.format == FrameFormat::Text && !options.notesToErr ? out : err;

    if (arguments.simulate) {
        for (const std::string& line : AssignFreeChannels(session.Settings(), titles))
            notes << "assigned " << line << "\n";
        const bool defaults = ApplyHostDefaults(session.Settings(), session.ExportName(), arguments.settings);
        error = ApplyAndSave(session.Settings(), arguments.settings);
        if (!error.empty()) return Fail(err, error);
        if (!options.settingsFile.empty()) options.settingsBlob = session.Settings().StoreSettings();
        NoteHostDefaults(defaults, err);
        const uint32_t simulationRate =
            rate ? rate : std::max<uint32_t>(1000000, session.Analyzer().MinimumSampleRate());
        Simulation simulation = Simulate(session, simulationRate, until.set ? until.Sample(simulationRate) : 0);
        if (!simulation.error.empty()) return Fail(err, simulation.error);
        if (!(error = ParseSegment(arguments.segment, arguments.jobs, simulationRate, options.segmentSamples)).empty())
            return Usage(err, error);
        std::unique_ptr<capture::CaptureSet> capture = CaptureFromSimulation(simulation, err);
        options.title = session.ExportName() + ": simulation";
        options.simulated = true;
        notes << "simulated " << simulation.channels.size() << " channels at " << simulation.sampleRate << " Hz, "
              << capture->EndPosition() / 100 << " samples\n";
        int code = RunDecode(session, *capture, options, out, err, end);
        // A worker that would not park may still read the capture: it must outlive us.
        if (end == DecodeEnd::WorkerRunning) capture.release();
        return code;
    }

    // The decoder's state at any sample depends on all that comes before it: the decode
    // starts at the capture's start, and the window chooses the frames shown.
    capture::ImportOptions importOptions;
    importOptions.sampleRate = rate;
    importOptions.mappings = mappings;
    importOptions.keepFirstSample = arguments.keepFirstSample;
    // Inputs by signal name, and inputs missing, from the file's header alone: said before
    // a large file's samples are read.
    const capture::CaptureImport listed = capture::ReadCaptureSignals(arguments.capture, importOptions);
    if (!listed.error.empty()) return Fail(err, listed.error);
    error = AssignBySignalName(session.Settings(), arguments.settings, listed.channelNames);
    if (!error.empty()) return Fail(err, error);
    // Restored settings name every input themselves, "none" included.
    std::vector<std::string> assignedByName;
    if (arguments.settings.restoreFile.empty())
        assignedByName = AssignPickersByName(session.Settings(), titles, listed.channelNames);
    error = CheckInputs(session.Settings(), ImportedChannels(listed.channelNames), listed.channelNames);
    if (!error.empty()) return Fail(err, error);

    capture::CaptureImport imported = ImportWithProgress(arguments.capture, importOptions, err);
    if (!imported.error.empty()) return Fail(err, imported.error);
    notes << TerminalText(imported.rateNote) << "\n";
    for (const auto& [channel, name] : imported.channelNames)
        notes << "channel " << channel << ": " << TerminalText(name) << "\n";
    PrintImportWarnings(imported, err);
    options.channelNames = imported.channelNames;
    if (imported.sampleRate == 0 && ((from.set && !from.inSamples) || (to.set && !to.inSamples)))
        return Fail(err, arguments.capture +
                             ": the capture has no sample rate to place a time; give --from and --to in samples, "
                             "or give --rate HZ");
    if (!(error = ParseSegment(arguments.segment, arguments.jobs, imported.sampleRate, options.segmentSamples)).empty())
        return Usage(err, error);
    if (from.set) options.window.first = from.Sample(imported.sampleRate);
    if (to.set) options.window.last = to.Sample(imported.sampleRate);
    options.windowed = from.set || to.set;
    if (options.window.last < options.window.first)
        return Fail(err, arguments.capture + ": --from must come before --to");
    // The file name alone: a picture may be shared, and its folders are nobody else's business.
    options.title = session.ExportName() + ": " + arguments.capture.substr(arguments.capture.find_last_of("/\\") + 1);
    for (const std::string& line : assignedByName) notes << "assigned " << line << " by signal name\n";
    const bool defaults = ApplyHostDefaults(session.Settings(), session.ExportName(), arguments.settings);
    std::array<bool, contract::ChannelCount> present{};
    for (uint32_t channel = 0; channel < contract::ChannelCount; ++channel)
        present[channel] = imported.capture->HasChannel(channel);
    error = CheckInputs(session.Settings(), present, imported.channelNames);
    if (!error.empty()) return Fail(err, error);
    error = ApplyAndSave(session.Settings(), arguments.settings);
    if (!error.empty()) return Fail(err, error);
    if (!options.settingsFile.empty()) options.settingsBlob = session.Settings().StoreSettings();
    NoteHostDefaults(defaults, err);
    int code = RunDecode(session, *imported.capture, options, out, err, end);
    if (end == DecodeEnd::WorkerRunning) imported.capture.release();
    return code;
}

}  // namespace commands
