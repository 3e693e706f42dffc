#include "commands/import_command.h"

#include <chrono>
#include <cstdio>

#include "commands/frame_listing.h"
#include "commands/progress_line.h"
#include "commands/standard_output.h"
#include "commands/terminal_text.h"

namespace commands {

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

}  // namespace commands
