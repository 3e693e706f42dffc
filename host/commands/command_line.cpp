#include "commands/command_line.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <string>

#include "commands/command_arguments.h"
#include "commands/decode_command.h"
#include "commands/import_command.h"
#include "commands/info_command.h"
#include "commands/layer_output.h"
#include "commands/simulate_command.h"

#ifndef ANALYZER_HOST_VERSION
// Has to be a string literal, because it is joined to neighbouring literals in the help and
// version texts.
#define ANALYZER_HOST_VERSION "unknown"
#endif

namespace commands {
namespace {

// Looked up before the real parse, so a subcommand that is added below but not here is refused as
// unknown.
const char* const Commands[] = {"info", "decode", "import", "simulate"};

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

// Written by hand for the messages; keep it in step with the Commands table.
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
