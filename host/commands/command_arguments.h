// What the commands share: the arguments CLI11 fills in, the exit codes, and the
// checks and messages more than one command uses.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "capture/capture_file.h"
#include "commands/settings_choices.h"
#include "contract/settings_object.h"

namespace commands {

// Exit codes: the run did what was asked; a file, a setting or the decode could not be
// used (or the results are incomplete); the command line itself is wrong.
inline constexpr int ExitSuccess = 0, ExitBadInput = 1, ExitUsage = 2;

// What the command line gives, filled in by CLI11; each command reads its own.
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

// The message on err after "analyzer-host: "; Fail returns ExitBadInput, Usage ExitUsage.
int Fail(std::ostream& err, const std::string& message);
int Usage(std::ostream& err, const std::string& message);

// --map SIGNAL=CHANNEL, each into mappings. Empty on success.
std::string ParseMappings(const std::vector<std::string>& maps, std::vector<capture::SignalMapping>& mappings);

// --rate: rate 0 when the text is empty. Empty on success.
std::string ParseRateOption(const std::string& text, uint32_t& rate);

// Settings saved to "-" go to standard output, as they are, after the run's own lines;
// true when that is asked (the request then saves nothing itself).
bool SettingsToStandardOutput(SettingsRequest& request);

// The stored settings blob, byte for byte, on out.
void WriteSettingsBlob(contract::SettingsObject& settings, std::ostream& out);

}  // namespace commands
