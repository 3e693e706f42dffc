// Prints what the host application shows of an analyzer: its slot values and its
// settings dialog, read from the blocks alone.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "contract/analyzer_object.h"
#include "contract/settings_object.h"

namespace commands {

std::string ChannelText(const contract::ChannelRecord& channel);

void PrintSlotValues(std::ostream& out, const std::string& exportName, contract::AnalyzerObject& analyzer);
void PrintDialog(std::ostream& out, contract::SettingsObject& settings);

// The settings dialog in a user's words: each setting's title, what it does, its choices
// and which one is in force, and how to give it on the command line.
void PrintSettingsGuide(std::ostream& out, const std::string& exportName, const std::string& pluginPath,
                        contract::AnalyzerObject& analyzer, contract::SettingsObject& settings);

// The label the analyzer reports for a channel index, else "channel N".
std::string ChannelLabel(const std::vector<contract::ReportedChannel>& reported, uint32_t channelIndex);

}  // namespace commands
