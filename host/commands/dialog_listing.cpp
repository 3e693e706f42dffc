/*
 * Turns an analyzer's slot values and settings into text for a terminal. PrintDialog and
 * PrintSettingsGuide walk the same controls, the first showing each detail, the second in the form
 * a user types on the command line. Both take the settings' contents as lists and change nothing.
 * ChannelText and ChannelLabel are shared helpers: one prints a channel setting, the other names a
 * channel index, and the decode uses it for columns, markers and notes.
 */
#include "commands/dialog_listing.h"

#include <cstdio>

namespace commands {
namespace {

// Adds the quotes without escaping, so a quote inside the text is printed as it is.
std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// %g keeps up to six significant digits and drops trailing zeros: 8.0 prints as 8 and 0.5 as 0.5.
std::string NumberText(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// A kind without a name here still gets its line in the dialog, so the numbering of the controls
// stays complete.
const char* KindName(int32_t kind) {
    switch (kind) {
        case 0: return "plain";
        case 1: return "channel picker";
        case 2: return "number list";
        default: return "unknown kind";
    }
}

}  // namespace

// The no-channel test must come first, because the index of such a record names no real channel.
std::string ChannelText(const contract::ChannelRecord& channel) {
    return contract::IsNoChannel(channel) ? "none" : "channel " + std::to_string(channel.channelIndex);
}

// The first entry with this index and a label that is not empty wins. Whether the analyzer marks
// the channel as used plays no part, so an unused channel also keeps its reported label.
std::string ChannelLabel(const std::vector<contract::ReportedChannel>& reported, uint32_t channelIndex) {
    for (const auto& entry : reported)
        if (entry.channel.channelIndex == channelIndex && !entry.label.empty()) return entry.label;
    return "channel " + std::to_string(channelIndex);
}

// The two object addresses are only tested for null and never followed, so this also works before
// any results exist.
void PrintSlotValues(std::ostream& out, const std::string& exportName, contract::AnalyzerObject& analyzer) {
    out << "name: " << exportName << "\n";
    out << "GetAnalyzerName (slot 4): " << analyzer.Name() << "\n";
    out << "MinimumSampleRate (slot 3): " << analyzer.MinimumSampleRate() << " Hz\n";
    out << "WantsRerun (slot 5): " << (analyzer.WantsRerun() ? "true" : "false") << "\n";
    out << "analyzer2Marker: " << analyzer.Analyzer2Marker() << "\n";
    out << "settingsObject: " << (analyzer.SettingsObject() ? "set" : "null") << "\n";
    out << "resultsObject: " << (analyzer.ResultsObject() ? "set" : "null") << "\n";
}

// Prints everything read from the settings, empty lists included, as counts of 0. A control that
// is neither a channel nor a number list gets its heading line alone.
void PrintDialog(std::ostream& out, contract::SettingsObject& settings) {
    std::vector<contract::ControlView> controls = settings.Controls();
    out << "settings dialog: " << controls.size() << " control" << (controls.size() == 1 ? "" : "s") << "\n";
    for (size_t i = 0; i < controls.size(); ++i) {
        const contract::ControlView& control = controls[i];
        out << "  " << i + 1 << ". " << KindName(control.kind) << " " << Quoted(control.title) << ", tooltip "
            << Quoted(control.tooltip) << "\n";
        if (control.kind == static_cast<int32_t>(contract::ControlKind::Channel)) {
            out << "     channel: " << ChannelText(control.channel)
                << ", none allowed: " << (control.noChannelAllowed ? "yes" : "no") << "\n";
        } else if (control.kind == static_cast<int32_t>(contract::ControlKind::NumberList)) {
            bool anySelected = false;
            for (const auto& choice : control.choices) {
                // The selection is found by value, not by position: two choices of equal value
                // would both get the star, and a value equal to none is reported after the list.
                bool selected = choice.value == control.selectedValue;
                anySelected = anySelected || selected;
                out << "     " << (selected ? "* " : "  ") << NumberText(choice.value) << " " << Quoted(choice.name);
                // A tooltip that merely repeats the choice's name is left out.
                if (choice.tooltip != choice.name) out << ", tooltip " << Quoted(choice.tooltip);
                out << "\n";
            }
            if (!anySelected) out << "     selected value " << NumberText(control.selectedValue) << " is no choice\n";
        }
    }
    std::vector<contract::ReportedChannel> channels = settings.ReportedChannels();
    out << "reported channels: " << channels.size() << "\n";
    for (const auto& channel : channels)
        out << "  " << Quoted(channel.label) << ": " << ChannelText(channel.channel)
            << ", used: " << (channel.used ? "yes" : "no") << "\n";
    std::vector<contract::ExportChoice> choices = settings.ExportChoices();
    out << "export choices: " << choices.size() << "\n";
    for (const auto& choice : choices) out << "  id " << choice.id << ": " << Quoted(choice.text) << "\n";
    std::vector<contract::ExportFileType> types = settings.ExportFileTypes();
    out << "export file types: " << types.size() << "\n";
    for (const auto& type : types)
        out << "  id " << type.id << ": " << Quoted(type.name) << " (*." << type.extension << ")\n";
}

// Unlike PrintDialog it names no control kinds, since a user needs only the title for --set and
// the values it takes. A control of another kind shows just its title and tooltip.
void PrintSettingsGuide(std::ostream& out, const std::string& exportName, const std::string& pluginPath,
                        contract::AnalyzerObject& analyzer, contract::SettingsObject& settings) {
    out << exportName << " analyzer (" << pluginPath << "), for captures of " << analyzer.MinimumSampleRate()
        << " Hz and faster\n";
    out << "settings, given as --set \"TITLE=VALUE\":\n";
    for (const contract::ControlView& control : settings.Controls()) {
        out << "  " << control.title << ": " << control.tooltip << "\n";
        if (control.kind == static_cast<int32_t>(contract::ControlKind::Channel)) {
            out << "    a channel number or a signal name" << (control.noChannelAllowed ? ", or none" : " (required)")
                << "; now: " << ChannelText(control.channel) << "\n";
        } else if (control.kind == static_cast<int32_t>(contract::ControlKind::NumberList)) {
            for (const contract::NumberChoice& choice : control.choices) {
                out << "    " << NumberText(choice.value) << " " << Quoted(choice.name);
                if (choice.value == control.selectedValue) out << " (in force)";
                // An empty tooltip is dropped here as well, so no line ends in a bare colon.
                if (!choice.tooltip.empty() && choice.tooltip != choice.name) out << ": " << choice.tooltip;
                out << "\n";
            }
        }
    }
    if (exportName == "JTAG")
        out << "analyzer-host decode sets both bit orders to \"Least significant bit first\" unless you give them, "
               "so that a scanned value reads with the first bit shifted as bit 0\n";
    std::vector<contract::ExportChoice> choices = settings.ExportChoices();
    std::vector<contract::ExportFileType> types = settings.ExportFileTypes();
    std::string extensions;
    // Joins the extensions into one text such as ".txt, .csv". The std::string around the dot is
    // needed, as two plain string literals cannot be added.
    for (const auto& type : types) extensions += (extensions.empty() ? "" : ", ") + std::string(".") + type.extension;
    // Each choice repeats the full list of extensions, because the file types are not tied to a
    // choice. An analyzer without export choices prints no export line.
    for (const auto& choice : choices)
        out << "export: " << Quoted(choice.text) << (extensions.empty() ? "" : " (" + extensions + ")")
            << ", with decode --export FILE\n";
    out << "(analyzer-host info --verbose shows what the host reads through the contract)\n";
}

}  // namespace commands
