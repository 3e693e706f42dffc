#include "commands/command_line.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>

#include "capture/capture_file.h"
#include "commands/decode_run.h"
#include "commands/dialog_listing.h"
#include "commands/frame_listing.h"
#include "commands/host_session.h"
#include "commands/progress_line.h"
#include "commands/settings_choices.h"
#include "commands/simulation_run.h"

namespace commands {
namespace {

struct Arguments {
    std::string plugin;
    SettingsRequest settings;
    std::string capture;
    uint32_t rate = 0;
    uint64_t until = 0;
    std::vector<std::string> maps;
    std::string base = "hex";
    std::string exportFile;
    std::string vcdOut;
    bool simulate = false;
    bool showDiscarded = false;
    bool listMarkers = false;
    double timeoutSeconds = 120;
    std::string from, to;
    std::string format = "text";
    std::string svgFile;
    std::string htmlFile;
    double width = 1540;
    std::string channels = "used";
};

void AddSettingsOptions(CLI::App& command, Arguments& arguments) {
    command.add_option("plugin", arguments.plugin, "the plug-in (.so or .dll)")->required();
    command.add_option("--set", arguments.settings.assignments,
                       "a setting by its title: a channel number, none, or a choice's name or value")
        ->type_name("TITLE=VALUE")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command.add_option("--settings", arguments.settings.restoreFile, "restore settings stored with --save-settings")
        ->type_name("FILE");
    command.add_option("--save-settings", arguments.settings.saveFile, "write the stored settings blob")
        ->type_name("FILE");
}

std::string ParseMappings(const std::vector<std::string>& maps, std::vector<capture::SignalMapping>& mappings) {
    for (const std::string& map : maps) {
        size_t equals = map.rfind('=');
        std::string channel = equals == std::string::npos ? "" : map.substr(equals + 1);
        bool digits = !channel.empty() && channel.size() <= 2 &&
                      channel.find_first_not_of("0123456789") == std::string::npos;
        if (!digits || std::stoul(channel) > 15)
            return "--map needs SIGNAL=CHANNEL with a channel 0 to 15, not '" + map + "'";
        mappings.push_back({map.substr(0, equals), static_cast<uint32_t>(std::stoul(channel))});
    }
    return {};
}

int Fail(std::ostream& err, const std::string& message) {
    err << "analyzer-host: " << message << "\n";
    return 1;
}

std::string ImportOptionsFrom(const Arguments& arguments, const std::vector<capture::SignalMapping>& mappings,
                              capture::ImportOptions& options) {
    options.sampleRate = arguments.rate;
    options.mappings = mappings;
    std::string error;
    if (!arguments.from.empty() && !(error = capture::ParseWindowBound(arguments.from, options.window.from)).empty())
        return "--from " + error;
    if (!arguments.to.empty() && !(error = capture::ParseWindowBound(arguments.to, options.window.to)).empty())
        return "--to " + error;
    return {};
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
    for (const std::string& warning : imported.warnings) err << "analyzer-host: warning: " << warning << "\n";
}

int RunImportCommand(Arguments& arguments, std::ostream& out, std::ostream& err) {
    std::vector<capture::SignalMapping> mappings;
    std::string error = ParseMappings(arguments.maps, mappings);
    if (!error.empty()) return Fail(err, error);
    capture::ImportOptions options;
    error = ImportOptionsFrom(arguments, mappings, options);
    if (!error.empty()) return Fail(err, error);
    auto start = std::chrono::steady_clock::now();
    capture::CaptureImport imported = ImportWithProgress(arguments.capture, options, err);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!imported.error.empty()) return Fail(err, imported.error);
    PrintImportWarnings(imported, err);
    out << "file: " << arguments.capture << " (" << imported.format << ", " << imported.bytesRead << " bytes)\n";
    out << imported.rateNote << "\n";
    out << "signals in the file: " << imported.signals.size() << "\n";
    for (const std::string& signal : imported.signals) out << "  " << signal << "\n";
    uint64_t edges = 0;
    for (const auto& [channel, name] : imported.channelNames) {
        out << "channel " << channel << ": " << name << ", " << imported.edges[channel] << " edges\n";
        edges += imported.edges[channel];
    }
    out << "samples: " << imported.firstSample << "-" << imported.endSample << " (" << imported.endSample - imported.firstSample
        << " samples, " << TimeText(static_cast<int64_t>(imported.endSample - imported.firstSample), imported.sampleRate)
        << ")\n";
    out << "edges: " << edges << "\n";
    char rate[64];
    std::snprintf(rate, sizeof rate, "%.1f", seconds > 0 ? imported.bytesRead / seconds / 1e6 : 0.0);
    err << "analyzer-host: imported in " << seconds << " s (" << rate << " MB/s)\n";
    return 0;
}

int RunInfo(Arguments& arguments, std::ostream& out, std::ostream& err) {
    HostSession session;
    std::string error = session.Open(arguments.plugin);
    if (!error.empty()) return Fail(err, error);
    out << "plug-in: " << arguments.plugin << "\n";
    PrintSlotValues(out, session.ExportName(), session.Analyzer());
    error = ApplySettingsRequest(session.Settings(), arguments.settings);
    if (!error.empty()) return Fail(err, error);
    PrintDialog(out, session.Settings());
    if (!arguments.settings.saveFile.empty()) out << "settings saved: " << arguments.settings.saveFile << "\n";
    return 0;
}

int RunDecodeCommand(Arguments& arguments, std::ostream& out, std::ostream& err) {
    DecodeOptions options;
    if (!ParseBase(arguments.base, options.base))
        return Fail(err, "--base must be hex, dec, bin or ascii, not '" + arguments.base + "'");
    options.exportFile = arguments.exportFile;
    options.showDiscarded = arguments.showDiscarded;
    options.listMarkers = arguments.listMarkers;
    options.timeoutMilliseconds = static_cast<uint32_t>(arguments.timeoutSeconds * 1000);
    if (!ParseFormat(arguments.format, options.format))
        return Fail(err, "--format must be text, json or csv, not '" + arguments.format + "'");
    options.svgFile = arguments.svgFile;
    options.htmlFile = arguments.htmlFile;
    options.pictureWidth = arguments.width;
    options.pictureChannels = arguments.channels;
    if (!options.svgFile.empty() && options.svgFile == options.htmlFile)
        return Fail(err, "--svg and --html name the same file");
    options.progress = StandardErrorIsTerminal(err);
    if (arguments.simulate && (!arguments.from.empty() || !arguments.to.empty()))
        return Fail(err, "--from and --to choose a window of a capture file; with --simulate use --until");
    if (arguments.simulate == !arguments.capture.empty())
        return Fail(err, arguments.simulate ? "give either a capture file or --simulate, not both"
                                            : "decode needs a capture file or --simulate");
    std::vector<capture::SignalMapping> mappings;
    std::string error = ParseMappings(arguments.maps, mappings);
    if (!error.empty()) return Fail(err, error);

    HostSession session;
    error = session.Open(arguments.plugin);
    if (!error.empty()) return Fail(err, error);
    arguments.settings.alwaysApply = true;
    error = RestoreAndChoose(session.Settings(), arguments.settings);
    if (!error.empty()) return Fail(err, error);
    std::vector<std::string> titles = AssignedTitles(arguments.settings.assignments);

    if (arguments.simulate) {
        for (const std::string& line : AssignFreeChannels(session.Settings(), titles))
            (options.format == FrameFormat::Text ? out : err) << "assigned " << line << "\n";
        error = ApplyAndSave(session.Settings(), arguments.settings);
        if (!error.empty()) return Fail(err, error);
        Simulation simulation = Simulate(session, arguments.rate, arguments.until);
        if (!simulation.error.empty()) return Fail(err, simulation.error);
        std::unique_ptr<capture::CaptureSet> capture = CaptureFromSimulation(simulation, err);
        options.title = session.ExportName() + ": simulation";
        (options.format == FrameFormat::Text ? out : err) << "simulated " << simulation.channels.size() << " channels at " << simulation.sampleRate << " Hz, "
            << capture->EndPosition() / 100 << " samples\n";
        return RunDecode(session, *capture, options, out, err);
    }

    capture::ImportOptions importOptions;
    error = ImportOptionsFrom(arguments, mappings, importOptions);
    if (!error.empty()) return Fail(err, error);
    capture::CaptureImport imported = ImportWithProgress(arguments.capture, importOptions, err);
    if (!imported.error.empty()) return Fail(err, imported.error);
    std::ostream& notes = options.format == FrameFormat::Text ? out : err;
    notes << imported.rateNote << "\n";
    for (const auto& [channel, name] : imported.channelNames) notes << "channel " << channel << ": " << name << "\n";
    PrintImportWarnings(imported, err);
    options.channelNames = imported.channelNames;
    options.firstSample = imported.firstSample;
    options.endSample = imported.endSample;
    options.title = session.ExportName() + ": " + arguments.capture;
    for (const std::string& line : AssignPickersByName(session.Settings(), titles, imported.channelNames))
        notes << "assigned " << line << " by signal name\n";
    error = ApplyAndSave(session.Settings(), arguments.settings);
    if (!error.empty()) return Fail(err, error);
    return RunDecode(session, *imported.capture, options, out, err);
}

int RunSimulateCommand(Arguments& arguments, std::ostream& out, std::ostream& err) {
    HostSession session;
    std::string error = session.Open(arguments.plugin);
    if (!error.empty()) return Fail(err, error);
    arguments.settings.alwaysApply = true;
    error = RestoreAndChoose(session.Settings(), arguments.settings);
    if (!error.empty()) return Fail(err, error);
    for (const std::string& line :
         AssignFreeChannels(session.Settings(), AssignedTitles(arguments.settings.assignments)))
        out << "assigned " << line << "\n";
    error = ApplyAndSave(session.Settings(), arguments.settings);
    if (!error.empty()) return Fail(err, error);
    Simulation simulation = Simulate(session, arguments.rate, arguments.until);
    if (!simulation.error.empty()) return Fail(err, simulation.error);
    if (!WriteSimulationVcd(session, simulation, arguments.vcdOut))
        return Fail(err, "cannot write " + arguments.vcdOut);
    uint64_t end = 0;
    for (const auto& channel : simulation.channels) end = std::max(end, channel.store->endPosition / 100);
    out << "simulated " << simulation.channels.size() << " channels at " << simulation.sampleRate << " Hz, " << end
        << " samples: " << arguments.vcdOut << "\n";
    return 0;
}

void AddCaptureOptions(CLI::App& command, Arguments& arguments) {
    command.add_option("--rate", arguments.rate,
                       "sample rate in Hz (default: a VCD's one sample per timescale unit, a .sr file's own rate)");
    command.add_option("--map", arguments.maps,
                       "a signal to a channel: a full dotted path, a unique short name, or one bit of a vector as "
                       "name[3] (default: the one-bit signals in file order)")
        ->type_name("SIGNAL=CHANNEL")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command.add_option("--from", arguments.from, "read from this sample, or time: 1000, 250us, 10ms, 1.5s")
        ->type_name("WHEN");
    command.add_option("--to", arguments.to, "read up to this sample or time (same forms as --from)")
        ->type_name("WHEN");
}

}  // namespace

int RunCommandLine(int argc, char** argv, std::ostream& out, std::ostream& err) {
    CLI::App app{"analyzer-host: loads an analyzer plug-in and drives it as the host application does.\n"
                 "Capture files: VCD (any simulator or logic-analyzer writer) and sigrok session files (.sr)."};
    app.require_subcommand(1);
    Arguments arguments;

    CLI::App* info = app.add_subcommand("info", "show the analyzer's slot values and its settings dialog\n"
                                                "  example: analyzer-host info libjtag_analyzer.so --set TMS=0");
    AddSettingsOptions(*info, arguments);

    CLI::App* decode = app.add_subcommand(
        "decode",
        "decode a capture file (VCD or .sr) or a simulation and print the frames\n"
        "  example: analyzer-host decode libunio_analyzer.so bus.vcd --map top.scio=0 --set SCIO=0\n"
        "  example: analyzer-host decode libjtag_analyzer.so chain.sr --from 10ms --to 20ms --format json\n"
        "  example: analyzer-host decode libunio_analyzer.so bus.sr --svg bus.svg --export bus.csv\n"
        "  example: analyzer-host decode libjtag_analyzer.so chain.sr --html chain.html --channels all");
    AddSettingsOptions(*decode, arguments);
    decode->add_option("capture", arguments.capture, "the capture file (.vcd or .sr)");
    AddCaptureOptions(*decode, arguments);
    decode->add_option("--base", arguments.base, "number base of the texts: hex, dec, bin or ascii")
        ->capture_default_str();
    decode->add_option("--format", arguments.format,
                       "frame list as text, json (one object per line) or csv; with json and csv the other lines "
                       "go to standard error")
        ->capture_default_str();
    decode->add_option("--svg", arguments.svgFile,
                       "draw the window (--from/--to, else the whole capture) with its frames and markers as SVG")
        ->type_name("FILE");
    decode->add_option("--html", arguments.htmlFile,
                       "write a self-contained viewer of the whole capture (zoom, pan, frame table, search) as HTML")
        ->type_name("FILE");
    decode->add_option("--width", arguments.width, "width of the SVG picture in pixels")
        ->check(CLI::Range(400.0, 20000.0))
        ->capture_default_str();
    decode->add_option("--channels", arguments.channels,
                       "channels the pictures draw: used (by the analyzer), all (every imported one), or a comma "
                       "list of channel numbers or labels")
        ->capture_default_str();
    decode->add_option("--export", arguments.exportFile, "write the analyzer's export file")->type_name("FILE");
    decode->add_flag("--simulate", arguments.simulate, "decode the analyzer's own simulation instead of a file");
    decode->add_option("--until", arguments.until, "with --simulate: simulate up to this sample");
    decode->add_flag("--show-discarded", arguments.showDiscarded, "also list frames of discarded packets");
    decode->add_flag("--markers", arguments.listMarkers, "list every marker");
    decode->add_option("--timeout", arguments.timeoutSeconds, "seconds to wait for the worker to park")
        ->capture_default_str();

    CLI::App* import = app.add_subcommand(
        "import",
        "read a capture file without decoding and report its signals, edges, samples and rate\n"
        "  example: analyzer-host import capture.vcd --map TCK=0 --map TMS=1");
    import->add_option("capture", arguments.capture, "the capture file (.vcd or .sr)")->required();
    AddCaptureOptions(*import, arguments);

    CLI::App* simulate = app.add_subcommand(
        "simulate", "write the analyzer's simulated channels as a VCD\n"
                    "  example: analyzer-host simulate libjtag_analyzer.so --rate 1000000 --vcd jtag.vcd");
    AddSettingsOptions(*simulate, arguments);
    simulate->add_option("--rate", arguments.rate, "sample rate in Hz (default: 1 MHz or the analyzer's minimum)");
    simulate->add_option("--until", arguments.until, "simulate up to this sample (default: 1 ms)");
    simulate->add_option("--vcd", arguments.vcdOut, "the VCD file to write")->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e, out, err);
    }
    try {
        if (*info) return RunInfo(arguments, out, err);
        if (*decode) return RunDecodeCommand(arguments, out, err);
        if (*import) return RunImportCommand(arguments, out, err);
        return RunSimulateCommand(arguments, out, err);
    } catch (const std::exception& e) {
        return Fail(err, e.what());
    }
}

}  // namespace commands
