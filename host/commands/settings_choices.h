// The user's settings from the command line: a stored blob to restore, choices by
// control title (--set TITLE=VALUE), the blob to save; written into the controls'
// blocks as the host application's dialog would, then ApplyInterfaces.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "contract/settings_object.h"

namespace commands {

struct SettingsRequest {
    std::string restoreFile;               // --settings
    std::vector<std::string> assignments;  // --set TITLE=VALUE
    std::string saveFile;                  // --save-settings
    bool alwaysApply = false;              // ApplyInterfaces even without --set
    std::string analyzerName;              // for the check of a restored blob's form
    // Channel pickers given a signal name (--set TMS=TCK) instead of a number: kept here by
    // RestoreAndChoose when signalNamesLater is set, for AssignBySignalName once the
    // capture's names are known.
    bool signalNamesLater = false;
    std::vector<std::pair<std::string, std::string>> byName;  // title, signal
};

// Writes one TITLE=VALUE into its control. Empty on success, else a line that says what
// is possible.
std::string ApplyChoice(contract::SettingsObject& settings, const std::string& assignment);

// The two halves of ApplySettingsRequest, for callers that fill in more choices between.
std::string RestoreAndChoose(contract::SettingsObject& settings, SettingsRequest& request);
std::string ApplyAndSave(contract::SettingsObject& settings, const SettingsRequest& request);

// Restore, choices, ApplyInterfaces, save, in that order. Empty on success; a refusal
// gives the settings' own error text.
std::string ApplySettingsRequest(contract::SettingsObject& settings, SettingsRequest& request);

// The channel pickers left for a signal name get the channel of that signal: a full path,
// a short name or a unique path end. Empty on success, else a line that lists the names.
std::string AssignBySignalName(contract::SettingsObject& settings, const SettingsRequest& request,
                               const std::vector<std::pair<uint32_t, std::string>>& channelNames);

// Titles named in the assignments.
std::vector<std::string> AssignedTitles(const std::vector<std::string>& assignments);

// Channel pickers still at no channel and not named by --set: the ones whose title is
// one of the names get that name's channel (decoding a file with signals named after
// the inputs). Returns "TITLE=channel" lines for what it assigned.
std::vector<std::string> AssignPickersByName(contract::SettingsObject& settings,
                                             const std::vector<std::string>& assignedTitles,
                                             const std::vector<std::pair<uint32_t, std::string>>& channelNames);

// Channel pickers still at no channel and not named by --set get the lowest free
// channels, in dialog order (simulating every input the analyzer has).
std::vector<std::string> AssignFreeChannels(contract::SettingsObject& settings,
                                            const std::vector<std::string>& assignedTitles);

// Reads at most `limit` bytes and one more, so that a file too large (or endless, as a
// device) is seen as such without reading it all. False when it cannot be read.
bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes, size_t limit);

}  // namespace commands
