#include "commands/info_command.h"

#include "commands/dialog_listing.h"
#include "commands/host_session.h"
#include "commands/output_file.h"
#include "commands/settings_choices.h"

namespace commands {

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

}  // namespace commands
