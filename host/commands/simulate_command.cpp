#include "commands/simulate_command.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "commands/host_session.h"
#include "commands/output_file.h"
#include "commands/settings_choices.h"
#include "commands/simulation_run.h"
#include "commands/standard_output.h"

namespace commands {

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

}  // namespace commands
