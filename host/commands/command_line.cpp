#include "commands/command_line.h"

#include <CLI/CLI.hpp>

#include <fstream>

#include "capture/vcd_import.h"
#include "commands/decode_run.h"
#include "commands/dialog_listing.h"
#include "commands/host_session.h"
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
        for (const std::string& line : AssignFreeChannels(session.Settings(), titles)) out << "assigned " << line << "\n";
        error = ApplyAndSave(session.Settings(), arguments.settings);
        if (!error.empty()) return Fail(err, error);
        Simulation simulation = Simulate(session, arguments.rate, arguments.until);
        if (!simulation.error.empty()) return Fail(err, simulation.error);
        std::unique_ptr<capture::CaptureSet> capture = CaptureFromSimulation(simulation, err);
        out << "simulated " << simulation.channels.size() << " channels at " << simulation.sampleRate << " Hz, "
            << capture->EndPosition() / 100 << " samples\n";
        return RunDecode(session, *capture, options, out, err);
    }

    std::ifstream file(arguments.capture, std::ios::binary);
    if (!file) return Fail(err, "cannot open capture file " + arguments.capture);
    capture::VcdImport imported = capture::ImportVcd(file, arguments.capture, arguments.rate, mappings);
    if (!imported.error.empty()) return Fail(err, imported.error);
    out << imported.rateNote << "\n";
    for (const auto& [channel, name] : imported.channelNames) out << "channel " << channel << ": " << name << "\n";
    if (imported.unknownValues || imported.floatingValues)
        err << "analyzer-host: note: " << imported.unknownValues << " x values kept the previous level, "
            << imported.floatingValues << " z values read as High\n";
    for (const std::string& line : AssignPickersByName(session.Settings(), titles, imported.channelNames))
        out << "assigned " << line << " by signal name\n";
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

}  // namespace

int RunCommandLine(int argc, char** argv, std::ostream& out, std::ostream& err) {
    CLI::App app{"analyzer-host: loads an analyzer plug-in and drives it as the host application does"};
    app.require_subcommand(1);
    Arguments arguments;

    CLI::App* info = app.add_subcommand("info", "show the analyzer's slot values and its settings dialog\n"
                                                "  example: analyzer-host info libjtag_analyzer.so --set TMS=0");
    AddSettingsOptions(*info, arguments);

    CLI::App* decode = app.add_subcommand(
        "decode", "decode a capture file (VCD) or a simulation and print the frames\n"
                  "  example: analyzer-host decode libunio_analyzer.so bus.vcd --set SCIO=0 --export bus.csv");
    AddSettingsOptions(*decode, arguments);
    decode->add_option("capture", arguments.capture, "the capture file (.vcd)");
    decode->add_option("--rate", arguments.rate, "sample rate in Hz (default: one sample per timescale unit)");
    decode->add_option("--map", arguments.maps, "a signal to a channel (default: file order)")
        ->type_name("SIGNAL=CHANNEL")
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    decode->add_option("--base", arguments.base, "number base of the texts: hex, dec, bin or ascii")
        ->capture_default_str();
    decode->add_option("--export", arguments.exportFile, "write the analyzer's export file")->type_name("FILE");
    decode->add_flag("--simulate", arguments.simulate, "decode the analyzer's own simulation instead of a file");
    decode->add_option("--until", arguments.until, "with --simulate: simulate up to this sample");
    decode->add_flag("--show-discarded", arguments.showDiscarded, "also list frames of discarded packets");
    decode->add_flag("--markers", arguments.listMarkers, "list every marker");
    decode->add_option("--timeout", arguments.timeoutSeconds, "seconds to wait for the worker to park")
        ->capture_default_str();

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
        return RunSimulateCommand(arguments, out, err);
    } catch (const std::exception& e) {
        return Fail(err, e.what());
    }
}

}  // namespace commands
