#include "commands/command_line.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <thread>
#include <utility>

#include "capture/capture_file.h"
#include "commands/decode_run.h"
#include "commands/dialog_listing.h"
#include "commands/frame_listing.h"
#include "commands/host_session.h"
#include "commands/memory_image_output.h"
#include "commands/output_file.h"
#include "commands/progress_line.h"
#include "commands/settings_choices.h"
#include "commands/simulation_run.h"
#include "commands/standard_output.h"
#include "commands/terminal_text.h"
#include "commands/units.h"

#ifndef ANALYZER_HOST_VERSION
#define ANALYZER_HOST_VERSION "unknown"
#endif

namespace commands {
namespace {

// Exit codes: the run did what was asked; a file, a setting or the decode could not be
// used (or the results are incomplete); the command line itself is wrong.
constexpr int ExitSuccess = 0, ExitBadInput = 1, ExitUsage = 2;

constexpr int MaxTimeoutSeconds = 1000000;

const char* const Commands[] = {"info", "decode", "import", "simulate"};

struct Arguments {
    std::string plugin;
    SettingsRequest settings;
    std::string capture;
    std::string rate;
    std::string until;
    std::vector<std::string> maps;
    std::string base = "hex";
    std::string exportFile;
    std::string vcdOut;
    bool simulate = false;
    bool showDiscarded = false;
    bool hideDiscarded = false;
    std::string outputFile;
    bool listMarkers = false;
    bool verbose = false;
    double timeoutSeconds = 120;
    std::string from, to;
    std::string format = "text";
    std::string svgFile;
    std::string htmlFile;
    double width = 1540;
    std::string channels = "used";
    bool keepFirstSample = false;
    std::string layer, chain;
    bool layersOnly = false;
    std::string memoryImage, svf;
    bool memoryImageOnly = false;
    int32_t svfTap = -1;
    std::string recordsFile;
    uint32_t jobs = 0;    // 0: one per core
    std::string segment;  // empty: DefaultSegmentSamples
};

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

int Fail(std::ostream& err, const std::string& message) {
    err << "analyzer-host: " << TerminalText(message) << "\n";
    return ExitBadInput;
}

int Usage(std::ostream& err, const std::string& message) {
    err << "analyzer-host: " << TerminalText(message) << "\n";
    return ExitUsage;
}

// CLI::Range, with a NaN out of range too: every comparison lets a NaN through.
CLI::Validator NumberRange(double low, double high) {
    const CLI::Range range(low, high);
    return CLI::Validator(
        [range, low, high](std::string& input) {
            double value = 0;
            if (CLI::detail::lexical_cast(input, value) && std::isnan(value))
                return "Value " + input + " not in range " + std::to_string(low) + " to " + std::to_string(high);
            return range(input);
        },
        range.get_description());
}

void AddSettingsOptions(CLI::App& command, Arguments& arguments) {
    command.add_option("plugin", arguments.plugin, "the plug-in (.so or .dll)")->required();
    command
        .add_option("--set", arguments.settings.assignments,
                    "a setting by its title: a channel number, a signal name (decode), none, or a choice's "
                    "name or value, e.g. --set TMS=2, --set TMS=tms_pad, --set \"TAP initial state=Shift-DR\"")
        ->type_name("TITLE=VALUE")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command.add_option("--settings", arguments.settings.restoreFile, "restore settings stored with --save-settings")
        ->type_name("FILE");
    command
        .add_option("--save-settings", arguments.settings.saveFile,
                    "write the stored settings blob ('-' for standard output)")
        ->type_name("FILE");
}

std::string ParseMappings(const std::vector<std::string>& maps, std::vector<capture::SignalMapping>& mappings) {
    for (const std::string& map : maps) {
        size_t equals = map.rfind('=');
        std::string channel = equals == std::string::npos ? "" : map.substr(equals + 1);
        bool digits =
            !channel.empty() && channel.size() <= 2 && channel.find_first_not_of("0123456789") == std::string::npos;
        if (!digits || std::stoul(channel) > 15)
            return "--map needs SIGNAL=CHANNEL with a channel 0 to 15, not '" + map + "'";
        mappings.push_back({map.substr(0, equals), static_cast<uint32_t>(std::stoul(channel))});
    }
    return {};
}

std::string ParseRateOption(const std::string& text, uint32_t& rate) {
    rate = 0;
    return text.empty() ? std::string() : ParseRate(text, rate);
}

capture::CaptureImport ImportWithProgress(const std::string& path, capture::ImportOptions& options, std::ostream& err) {
    ProgressLine progress(err, StandardErrorIsTerminal(err));
    if (progress.Enabled()) options.progress = [&](uint64_t done, uint64_t total) { progress.Import(done, total); };
    capture::CaptureImport imported = capture::ImportCaptureFile(path, options);
    progress.Finish();
    return imported;
}

void PrintImportWarnings(const capture::CaptureImport& imported, std::ostream& err) {
    if (imported.unknownValues || imported.floatingValues)
        err << "analyzer-host: note: " << imported.unknownValues << " x values kept the previous level, "
            << imported.floatingValues << " z values read as High\n";
    if (imported.skippedValues)
        err << "analyzer-host: note: " << imported.skippedValues
            << " values of reals, strings and events skipped (no channel shows them)\n";
    for (const std::string& note : imported.notes) err << "analyzer-host: note: " << TerminalText(note) << "\n";
    for (const std::string& warning : imported.warnings)
        err << "analyzer-host: warning: " << TerminalText(warning) << "\n";
}

int RunImportCommand(Arguments& arguments, std::ostream& out, std::ostream& err) {
    std::vector<capture::SignalMapping> mappings;
    std::string error = ParseMappings(arguments.maps, mappings);
    if (!error.empty()) return Usage(err, error);
    capture::ImportOptions options;
    if (!(error = ParseRateOption(arguments.rate, options.sampleRate)).empty()) return Usage(err, error);
    options.mappings = mappings;
    options.keepFirstSample = arguments.keepFirstSample;
    if (!arguments.from.empty() && !(error = capture::ParseWindowBound(arguments.from, options.window.from)).empty())
        return Usage(err, "--from " + error);
    if (!arguments.to.empty() && !(error = capture::ParseWindowBound(arguments.to, options.window.to)).empty())
        return Usage(err, "--to " + error);
    auto start = std::chrono::steady_clock::now();
    capture::CaptureImport imported = ImportWithProgress(arguments.capture, options, err);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!imported.error.empty()) return Fail(err, imported.error);
    PrintImportWarnings(imported, err);
    out << "file: " << TerminalText(arguments.capture) << " (" << imported.format << ", " << imported.bytesRead
        << " bytes)\n";
    out << TerminalText(imported.rateNote) << "\n";
    out << "signals in the file: " << imported.signals.size() << "\n";
    for (const std::string& signal : imported.signals) out << "  " << TerminalText(signal) << "\n";
    uint64_t edges = 0;
    for (const auto& [channel, name] : imported.channelNames) {
        out << "channel " << channel << ": " << TerminalText(name) << ", " << imported.edges[channel] << " edges\n";
        edges += imported.edges[channel];
    }
    out << "samples: " << imported.firstSample << "-" << imported.endSample << " ("
        << imported.endSample - imported.firstSample << " samples";
    if (imported.sampleRate != 0)
        out << ", " << TimeText(static_cast<int64_t>(imported.endSample - imported.firstSample), imported.sampleRate);
    out << ")\n";
    out << "edges: " << edges << "\n";
    // Samples gone through per second: the same measure for a VCD and for a session, whose
    // compressed file may be a thousandth of what it unpacks to.
    char rate[64];
    std::snprintf(rate, sizeof rate, "%.1f",
                  seconds > 0 ? static_cast<double>(imported.endSample) / seconds / 1e6 : 0.0);
    err << "analyzer-host: imported in " << seconds << " s (" << rate << " million samples/s)\n";
    return ExitSuccess;
}

// Settings saved to "-" go to standard output, as they are, after the run's own lines;
// true when that is asked (the request then saves nothing itself).
bool SettingsToStandardOutput(SettingsRequest& request) {
    if (request.saveFile != "-") return false;
    request.saveFile.clear();
    return true;
}

void WriteSettingsBlob(contract::SettingsObject& settings, std::ostream& out) {
    std::vector<uint8_t> blob = settings.StoreSettings();
    KeepLineEnds(out);
    out.write(reinterpret_cast<const char*>(blob.data()), static_cast<std::streamsize>(blob.size()));
}

int RunInfo(Arguments& arguments, std::ostream& out, std::ostream& err) {
    std::string error = CheckOutputTargets({{"--save-settings", arguments.settings.saveFile}},
                                           {arguments.settings.restoreFile, arguments.plugin});
    if (!error.empty()) return Fail(err, error);
    const bool settingsOut = SettingsToStandardOutput(arguments.settings);
    // The blob takes standard output alone: the guide goes to standard error.
    std::ostream& guide = settingsOut ? err : out;
    HostSession session;
    error = session.Open(arguments.plugin);
    if (!error.empty()) return Fail(err, error);
    arguments.settings.analyzerName = session.ExportName();
    error = ApplySettingsRequest(session.Settings(), arguments.settings);
    if (!error.empty()) return Fail(err, error);
    if (arguments.verbose) {
        guide << "plug-in: " << arguments.plugin << "\n";
        PrintSlotValues(guide, session.ExportName(), session.Analyzer());
        PrintDialog(guide, session.Settings());
    } else {
        PrintSettingsGuide(guide, session.ExportName(), arguments.plugin, session.Analyzer(), session.Settings());
    }
    if (!arguments.settings.saveFile.empty()) guide << "settings saved: " << arguments.settings.saveFile << "\n";
    if (settingsOut) WriteSettingsBlob(session.Settings(), out);
    return ExitSuccess;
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

int RunSimulateCommand(Arguments& arguments, std::ostream& out, std::ostream& err) {
    uint32_t rate = 0;
    std::string error = ParseRateOption(arguments.rate, rate);
    if (!error.empty()) return Usage(err, error);
    capture::WindowBound until;
    if (!arguments.until.empty() && !(error = capture::ParseWindowBound(arguments.until, until)).empty())
        return Usage(err, "--until " + error);
    error = CheckOutputTargets({{"--vcd", arguments.vcdOut}, {"--save-settings", arguments.settings.saveFile}},
                               {arguments.settings.restoreFile, arguments.plugin});
    if (!error.empty()) return Fail(err, error);
    const bool vcdOut = arguments.vcdOut == "-";
    const bool settingsOut = SettingsToStandardOutput(arguments.settings);
    // An output given as "-" takes standard output alone: the run's lines go to standard error.
    std::ostream& notes = settingsOut || vcdOut ? err : out;
    // The settings are saved with the VCD, at the end of the run.
    const std::string settingsFile = std::exchange(arguments.settings.saveFile, std::string());
    HostSession session;
    error = session.Open(arguments.plugin);
    if (!error.empty()) return Fail(err, error);
    arguments.settings.alwaysApply = true;
    arguments.settings.analyzerName = session.ExportName();
    error = RestoreAndChoose(session.Settings(), arguments.settings);
    if (!error.empty()) return Fail(err, error);
    for (const std::string& line :
         AssignFreeChannels(session.Settings(), AssignedTitles(arguments.settings.assignments)))
        notes << "assigned " << line << "\n";
    error = ApplyAndSave(session.Settings(), arguments.settings);
    if (!error.empty()) return Fail(err, error);
    if (!rate) rate = std::max<uint32_t>(1000000, session.Analyzer().MinimumSampleRate());
    Simulation simulation = Simulate(session, rate, until.set ? until.Sample(rate) : 0);
    if (!simulation.error.empty()) return Fail(err, simulation.error);
    std::vector<OutputFile*> files;
    OutputFile vcdFile, settingsOutput;
    if (vcdOut) {
        KeepLineEnds(out);
        WriteSimulationVcd(session, simulation, out);
    } else {
        if (!(error = vcdFile.Open(arguments.vcdOut)).empty()) return Fail(err, error);
        WriteSimulationVcd(session, simulation, vcdFile.Stream());
        files.push_back(&vcdFile);
    }
    if (!settingsFile.empty()) {
        if (!(error = settingsOutput.Open(settingsFile)).empty()) return Fail(err, error);
        const std::vector<uint8_t> blob = session.Settings().StoreSettings();
        settingsOutput.Stream().write(reinterpret_cast<const char*>(blob.data()),
                                      static_cast<std::streamsize>(blob.size()));
        files.push_back(&settingsOutput);
    }
    if (!(error = CommitTogether(files)).empty()) return Fail(err, error);
    uint64_t end = 0;
    for (const auto& channel : simulation.channels) end = std::max(end, channel.store->endPosition / 100);
    notes << "simulated " << simulation.channels.size() << " channels at " << simulation.sampleRate << " Hz, " << end
          << " samples: " << arguments.vcdOut << "\n";
    if (settingsOut) WriteSettingsBlob(session.Settings(), out);
    return ExitSuccess;
}

void AddCaptureOptions(CLI::App& command, Arguments& arguments) {
    command
        .add_option("--rate", arguments.rate,
                    "sample rate in Hz, with SI prefixes as in 4MHz, 10M, 100k (default: a VCD's one sample per "
                    "timescale unit, 1 GHz for one finer than 1 ns, 1 Hz for one slower than 1 s; a .sr file's own "
                    "rate, or none when it gives none: times are then sample numbers)")
        ->type_name("RATE");
    command
        .add_option("--map", arguments.maps,
                    "a signal to a channel: a full dotted path, a unique short name, or one bit of a vector as "
                    "name[3] (default: the one-bit signals in file order)")
        ->type_name("SIGNAL=CHANNEL")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command
        .add_option("--from", arguments.from,
                    "from this sample or time: 1000, 250us, 20µs, 10ms, 1.5e-3s (decode: frames that end before "
                    "it are not shown; the capture is still decoded from its start)")
        ->type_name("WHEN");
    command
        .add_option("--to", arguments.to,
                    "up to this sample or time, same forms as --from (decode: frames that start after it are not "
                    "shown; the decode ends at the first point after it where the decoder's state is known, unless "
                    "layer records, --memory-image or --svf read on)")
        ->type_name("WHEN");
    command.add_flag("--keep-first-sample", arguments.keepFirstSample,
                     "keep sample 0 as recorded when every channel reads Low there only (by default it takes "
                     "the levels of sample 1, a capture-start artifact)");
}

bool IsCommand(const std::string& word) {
    return std::find(std::begin(Commands), std::end(Commands), word) != std::end(Commands);
}

std::string CommandList() { return "info, decode, import, simulate"; }

}  // namespace

int RunCommandLine(int argc, char** argv, std::ostream& out, std::ostream& err) {
    CLI::App app{"analyzer-host " ANALYZER_HOST_VERSION
                 ": loads an analyzer plug-in and drives it as the host application does.\n"
                 "Capture files: VCD (any simulator or logic-analyzer writer) and sigrok session files (.sr).\n"
                 "Exit codes: 0 done; 1 a file, a setting or the decode could not be used, or the results are "
                 "incomplete; 2 the command line is wrong.",
                 "analyzer-host"};
    // A path that begins with a slash is a path, on Windows too.
    app.allow_windows_style_options(false);
    app.require_subcommand(1);
    app.set_version_flag("--version", "analyzer-host " ANALYZER_HOST_VERSION);
    Arguments arguments;

    CLI::App* info = app.add_subcommand("info",
                                        "show the analyzer's settings: what each one does, its choices and "
                                        "its default\n"
                                        "  example: analyzer-host info libjtag_analyzer.so");
    AddSettingsOptions(*info, arguments);
    info->add_flag("--verbose", arguments.verbose,
                   "show what the host reads through the contract: slot values, controls, reported channels and "
                   "export choices");

    CLI::App* decode = app.add_subcommand(
        "decode",
        "decode a capture file (VCD or .sr) or a simulation and print the frames\n"
        "  example: analyzer-host decode libunio_analyzer.so bus.vcd --map top.scio=0 --set SCIO=0\n"
        "  example: analyzer-host decode libjtag_analyzer.so chain.sr --from 10ms --to 20ms --format json\n"
        "  example: analyzer-host decode libunio_analyzer.so bus.sr --svg bus.svg --export bus.csv\n"
        "  example: analyzer-host decode libjtag_analyzer.so chain.sr --html chain.html --channels all\n"
        "  example: analyzer-host decode libjtag_analyzer.so stm32.sr --layer arm-dp --chain 4,5 --layers-only\n"
        "  example: analyzer-host decode libunio_analyzer.so bus.sr --layer eeprom --layers-only\n"
        "  example: analyzer-host decode libjtag_analyzer.so chain.sr --layer scans --format json --layers-only\n"
        "  example: analyzer-host decode libjtag_analyzer.so lpc2148.sr --layer embeddedice --layers-only\n"
        "  example: analyzer-host decode libjtag_analyzer.so pic32.sr --layer ejtag --format csv --records pracc.csv\n"
        "Standard output has one user: an output given as '-' takes it alone; the other lines then go to standard "
        "error, and the frame list needs --output FILE.");
    AddSettingsOptions(*decode, arguments);
    decode->add_option("capture", arguments.capture, "the capture file (.vcd or .sr)");
    AddCaptureOptions(*decode, arguments);
    decode->add_option("--base", arguments.base, "number base of the texts: hex, dec, bin or ascii")
        ->capture_default_str();
    decode
        ->add_option("--format", arguments.format,
                     "frame list as text, json (one object per line) or csv; with json and csv the other lines "
                     "go to standard error")
        ->capture_default_str();
    decode
        ->add_option("--output", arguments.outputFile,
                     "write the frame list (text, json or csv) to this file instead of standard output")
        ->type_name("FILE");
    decode
        ->add_option("--svg", arguments.svgFile,
                     "draw the window (--from/--to, else the whole capture) with its frames and markers as SVG "
                     "('-' for standard output)")
        ->type_name("FILE");
    decode
        ->add_option("--html", arguments.htmlFile,
                     "write a self-contained viewer of the capture (zoom, pan, frame table, search) as one HTML "
                     "file; open it in any browser ('-' for standard output)")
        ->type_name("FILE");
    decode->add_option("--width", arguments.width, "width of the SVG picture in pixels")
        ->check(NumberRange(400.0, 20000.0))
        ->capture_default_str();
    decode
        ->add_option("--channels", arguments.channels,
                     "channels the pictures draw: used (by the analyzer), all (every imported one), or a comma "
                     "list of channel numbers or labels")
        ->capture_default_str();
    decode
        ->add_option("--export", arguments.exportFile,
                     "write the analyzer's export file ('-' for standard output): of the whole decode, so with a "
                     "--to that ends the decode early, its lines from the capture's start to that end")
        ->type_name("FILE");
    decode->add_option("--layer", arguments.layer, LayerHelp())->type_name("LAYERS");
    decode
        ->add_option("--chain", arguments.chain,
                     "IR lengths of the JTAG TAPs from TDO, as OpenOCD lists them, e.g. 4,5 (default: found from "
                     "the traffic where it can be)")
        ->type_name("IR,IR,...");
    decode->add_flag("--layers-only", arguments.layersOnly, "show the layer records instead of the frames");
    decode
        ->add_option("--memory-image", arguments.memoryImage,
                     "write the target memory the session shows at its end as Intel HEX (the last access wins), "
                     "and beside it FILE.ranges: which ranges were read, written or programmed")
        ->type_name("FILE");
    decode->add_flag("--memory-image-only", arguments.memoryImageOnly,
                     "write the memory image without the frame listing");
    decode
        ->add_option("--svf", arguments.svf,
                     "write the JTAG traffic as an SVF file that replays it (TDO as expected values), a comment per "
                     "layer record above its scan")
        ->type_name("FILE");
    decode
        ->add_option("--svf-tap", arguments.svfTap,
                     "with --svf: scans address this TAP (0 nearest TDO); the others' bits become "
                     "HIR/TIR/HDR/TDR")
        ->check(CLI::Range(0, 63))
        ->type_name("N");
    decode
        ->add_option("--records", arguments.recordsFile,
                     "write the layer records (text, json or csv as --format) to this file; the frames go where "
                     "they would. Text and json put the records among the frames in time order; csv, one table "
                     "per stream, needs --records or --layers-only to show them")
        ->type_name("FILE");
    decode
        ->add_option("--jobs", arguments.jobs,
                     "decode the capture in segments on this many threads (default with --segment: one per core); "
                     "each segment is an analyzer of its own, and the output is the same as one analyzer's")
        ->check(CLI::Range(1, 1024))
        ->type_name("N");
    decode
        ->add_option("--segment", arguments.segment,
                     "decode in segments of at least this many samples (or this long), cut where the decoder's "
                     "state is known (default with --jobs N: 4000000 samples); all: one analyzer decodes the whole "
                     "capture, the default")
        ->type_name("LENGTH|all");
    decode->add_flag("--simulate", arguments.simulate, "decode the analyzer's own simulation instead of a file");
    decode->add_option("--until", arguments.until, "with --simulate: simulate up to this sample or time")
        ->type_name("WHEN");
    decode->add_flag("--hide-discarded", arguments.hideDiscarded,
                     "leave out the frames of discarded packets (failed attempts), in the list and the export");
    decode->add_flag("--show-discarded", arguments.showDiscarded,
                     "list the frames of discarded packets, marked as such (the default)");
    decode->add_flag("--markers", arguments.listMarkers, "list every marker (in the window), with its kind by name");
    decode
        ->add_option("--timeout", arguments.timeoutSeconds,
                     "seconds to wait for the decode, and as long again for the layers; then each is stopped "
                     "and what was done is shown")
        ->capture_default_str();

    CLI::App* import =
        app.add_subcommand("import",
                           "read a capture file without decoding and report its signals, edges, samples and rate\n"
                           "  example: analyzer-host import capture.vcd --map TCK=0 --map TMS=1");
    import->add_option("capture", arguments.capture, "the capture file (.vcd or .sr)")->required();
    AddCaptureOptions(*import, arguments);

    CLI::App* simulate =
        app.add_subcommand("simulate",
                           "write the analyzer's simulated channels as a VCD\n"
                           "  example: analyzer-host simulate libjtag_analyzer.so --rate 1MHz --vcd jtag.vcd");
    AddSettingsOptions(*simulate, arguments);
    simulate
        ->add_option("--rate", arguments.rate,
                     "sample rate in Hz, e.g. 1MHz (default: 1 MHz or the analyzer's "
                     "minimum)")
        ->type_name("RATE");
    simulate->add_option("--until", arguments.until, "simulate up to this sample or time (default: 1 ms)")
        ->type_name("WHEN");
    simulate
        ->add_option("--vcd", arguments.vcdOut,
                     "the VCD file to write; - for standard output (the run's lines then go to standard error)")
        ->required();

    if (argc >= 2 && argv[1][0] != '-' && !IsCommand(argv[1]))
        return Usage(err, std::string("unknown command '") + argv[1] + "'; the commands are " + CommandList() +
                              " (analyzer-host --help)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        out << app.help();
        return ExitSuccess;
    } catch (const CLI::CallForAllHelp&) {
        out << app.help("", CLI::AppFormatMode::All);
        return ExitSuccess;
    } catch (const CLI::CallForVersion& e) {
        out << e.what() << "\n";
        return ExitSuccess;
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) return app.exit(e, out, err);
        std::string what = e.what();
        if (what == "A subcommand is required")
            return Usage(err, "give a command: " + CommandList() + " (analyzer-host --help)");
        std::string command;
        for (CLI::App* sub : app.get_subcommands()) command = sub->get_name();
        return Usage(err, what + " (analyzer-host " + (command.empty() ? "" : command + " ") + "--help)");
    }
    try {
        if (*info) return RunInfo(arguments, out, err);
        if (*decode) return RunDecodeCommand(arguments, out, err);
        if (*import) return RunImportCommand(arguments, out, err);
        return RunSimulateCommand(arguments, out, err);
    } catch (const std::bad_alloc&) {
        return Fail(err, "out of memory; decode less of the capture with --to, or fewer outputs at once");
    } catch (const std::exception& e) {
        return Fail(err, e.what());
    }
}

}  // namespace commands
