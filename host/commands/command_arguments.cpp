#include "commands/command_arguments.h"

#include "commands/standard_output.h"
#include "commands/terminal_text.h"
#include "commands/units.h"

namespace commands {

int Fail(std::ostream& err, const std::string& message) {
    err << "analyzer-host: " << TerminalText(message) << "\n";
    return ExitBadInput;
}

int Usage(std::ostream& err, const std::string& message) {
    err << "analyzer-host: " << TerminalText(message) << "\n";
    return ExitUsage;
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

}  // namespace commands
