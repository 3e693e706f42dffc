#include "commands/settings_choices.h"

#include "commands/output_file.h"
#include "contract/analyzer_facts.h"
#include "native/native_path.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace commands {
namespace {

using contract::ControlKind;
using contract::ControlView;

// The cast to unsigned char is needed because tolower is undefined for negative char values, which
// bytes above 127 can be.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Strips spaces and tabs only; a text of nothing else becomes empty.
std::string Trim(const std::string& text) {
    size_t first = text.find_first_not_of(" \t"), last = text.find_last_not_of(" \t");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

std::string NumberText(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

bool IsKind(const ControlView& control, ControlKind kind) { return control.kind == static_cast<int32_t>(kind); }

// Exact title first, then ignoring case.
const ControlView* FindControl(const std::vector<ControlView>& controls, const std::string& title) {
    // The result points into controls, so it is valid only while the caller keeps that vector. The
    // exact pass comes first so that titles differing only in case can each be reached.
    for (const ControlView& control : controls)
        if (control.title == title) return &control;
    for (const ControlView& control : controls)
        if (Lower(control.title) == Lower(title)) return &control;
    return nullptr;
}

std::string ChannelChoice(const ControlView& control, const std::string& value) {
    if (Lower(value) == "none") {
        if (!control.noChannelAllowed) return "setting \"" + control.title + "\" needs a channel: give 0 to 15";
        contract::SettingsObject::SelectChannel(control.object,
                                                {contract::NoChannelDevice, contract::NoChannelIndex, 0});
        return {};
    }
    // At most two digits, so stoul can neither throw nor overflow. Anything else, such as "7a",
    // "-1" or an empty value, becomes ChannelCount and fails the range test below; "07" is channel
    // 7.
    bool digits = !value.empty() && value.size() <= 2 &&
                  std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c); });
    unsigned channel = digits ? static_cast<unsigned>(std::stoul(value)) : contract::ChannelCount;
    if (channel >= contract::ChannelCount)
        return "'" + value + "' is not a channel for \"" + control.title + "\": give 0 to 15" +
               (control.noChannelAllowed ? " or none" : "");
    contract::SettingsObject::SelectChannel(control.object, {0, channel, 0});
    return {};
}

// Tries the exact name, then the name ignoring case, then the numeric value; the first hit in list
// order wins. Names go before numbers, so a choice named "8" is taken ahead of one whose value is
// 8.
std::string ListChoice(const ControlView& control, const std::string& value) {
    const contract::NumberChoice* chosen = nullptr;
    for (const auto& choice : control.choices)
        if (!chosen && choice.name == value) chosen = &choice;
    for (const auto& choice : control.choices)
        if (!chosen && Lower(choice.name) == Lower(value)) chosen = &choice;
    if (!chosen) {
        char* end = nullptr;
        double number = std::strtod(value.c_str(), &end);
        // The whole text must be a number: "9600.0" finds the choice with value 9600, while
        // "9600x" finds none.
        if (!value.empty() && end && *end == '\0')
            for (const auto& choice : control.choices)
                if (!chosen && choice.value == number) chosen = &choice;
    }
    if (!chosen) {
        std::string possible;
        for (const auto& choice : control.choices)
            possible += (possible.empty() ? "" : ", ") + choice.name + " (" + NumberText(choice.value) + ")";
        return "'" + value + "' is not a choice of \"" + control.title +
               "\"; choices: " + (possible.empty() ? "(none)" : possible);
    }
    contract::SettingsObject::SelectValue(control.object, chosen->value);
    return {};
}

}  // namespace

std::string ApplyChoice(contract::SettingsObject& settings, const std::string& assignment) {
    // Splits at the first equals sign, so a value may contain more of them but a title cannot.
    size_t equals = assignment.find('=');
    if (equals == std::string::npos) return "--set needs TITLE=VALUE, not '" + assignment + "'";
    std::string title = Trim(assignment.substr(0, equals)), value = Trim(assignment.substr(equals + 1));
    std::vector<ControlView> controls = settings.Controls();
    const ControlView* control = FindControl(controls, title);
    if (!control) {
        std::string titles;
        for (const ControlView& c : controls) titles += (titles.empty() ? "\"" : ", \"") + c.title + "\"";
        return "no setting \"" + title + "\"; settings: " + (titles.empty() ? "(none)" : titles);
    }
    // Only channel pickers and number lists can be set from text; a control of another kind is
    // refused by the last line.
    if (IsKind(*control, ControlKind::Channel)) return ChannelChoice(*control, value);
    if (IsKind(*control, ControlKind::NumberList)) return ListChoice(*control, value);
    return "setting \"" + control->title + "\" takes no value";
}

bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes, size_t limit) {
    std::error_code error;
    if (std::filesystem::is_directory(native::PathOf(path), error)) return false;
    std::ifstream file(native::PathOf(path), std::ios::binary);
    if (!file) return false;
    bytes.resize(limit + 1);
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<size_t>(file.gcount()));
    return !file.bad();
}

namespace {
// Digits, "none" and an empty value are left to ApplyChoice, which accepts or refuses them at once
// without knowing the signals.
bool IsSignalName(const std::string& value) {
    if (Lower(value) == "none" || value.empty()) return false;
    return !std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c); });
}
}  // namespace

std::string RestoreAndChoose(contract::SettingsObject& settings, SettingsRequest& request) {
    if (!request.restoreFile.empty()) {
        std::vector<uint8_t> stored;
        if (!ReadFileBytes(request.restoreFile, stored, contract::settings_block::BlobCapacity))
            return "cannot read settings file " + request.restoreFile + ": " +
                   (std::filesystem::is_directory(native::PathOf(request.restoreFile)) ? "it is a folder"
                                                                                       : "no such file");
        if (stored.size() > contract::settings_block::BlobCapacity)
            return "settings file " + request.restoreFile + " holds more than the 1024 bytes a settings blob can have";
        std::string reason = contract::CheckSettingsBlob(contract::FactsFor(request.analyzerName), stored);
        if (!reason.empty())
            return request.restoreFile + " is not a settings file of the " + request.analyzerName + " analyzer (" +
                   reason + "); make one with --save-settings";
        settings.RestoreSettings(stored);
    }
    request.byName.clear();
    std::vector<ControlView> controls = settings.Controls();
    for (const std::string& assignment : request.assignments) {
        size_t equals = assignment.find('=');
        if (equals != std::string::npos && request.signalNamesLater) {
            const ControlView* control = FindControl(controls, Trim(assignment.substr(0, equals)));
            std::string value = Trim(assignment.substr(equals + 1));
            if (control && IsKind(*control, ControlKind::Channel) && IsSignalName(value)) {
                request.byName.emplace_back(control->title, value);
                continue;
            }
        }
        std::string error = ApplyChoice(settings, assignment);
        if (!error.empty()) return error;
    }
    return {};
}

std::string AssignBySignalName(contract::SettingsObject& settings, const SettingsRequest& request,
                               const std::vector<std::pair<uint32_t, std::string>>& channelNames) {
    std::vector<ControlView> controls = settings.Controls();
    for (const auto& [title, signal] : request.byName) {
        const ControlView* control = FindControl(controls, title);
        if (!control) continue;
        std::vector<uint32_t> matches;
        for (const auto& [channel, name] : channelNames) {
            const std::string path = Lower(name), wanted = Lower(signal);
            // A name also matches the end of a dotted path, but only at a dot: "uart.tx" and "tx"
            // both match "top.uart.tx", while "x" does not. The size test comes first and keeps
            // the index of the dot from going below zero.
            const bool endMatches = path.size() > wanted.size() &&
                                    path.compare(path.size() - wanted.size(), wanted.size(), wanted) == 0 &&
                                    path[path.size() - wanted.size() - 1] == '.';
            if (path == wanted || endMatches) matches.push_back(channel);
        }
        // Exactly one channel must match. With signals "tx" and "top.tx", asking for "tx" finds
        // both and is refused, while "top.tx" finds one; the message lists the channels to choose
        // from.
        if (matches.size() != 1) {
            std::string names;
            for (const auto& [channel, name] : channelNames)
                names += (names.empty() ? "" : ", ") + name + " (" + std::to_string(channel) + ")";
            return "--set " + title + "=" + signal + ": " +
                   (matches.empty() ? "no signal of that name" : "more than one signal of that name") +
                   "; the channels: " + (names.empty() ? "(none)" : names);
        }
        contract::SettingsObject::SelectChannel(control->object, {0, matches.front(), 0});
    }
    return {};
}

// Settings that were only restored are applied just when alwaysApply is set. Applying comes before
// saving, so a combination the analyzer refuses does not reach the file.
std::string ApplyAndSave(contract::SettingsObject& settings, const SettingsRequest& request) {
    if (request.alwaysApply || !request.assignments.empty()) {
        if (!settings.ApplyInterfaces()) {
            std::string reason = settings.ErrorText();
            return "the settings were refused: " + (reason.empty() ? std::string("(no reason given)") : reason);
        }
    }
    if (!request.saveFile.empty()) {
        std::vector<uint8_t> blob = settings.StoreSettings();
        OutputFile file;
        std::string error = file.Open(request.saveFile);
        if (!error.empty()) return error;
        // The write is not checked here: a failure stays in the stream's state, and Commit reports
        // it and keeps the old file.
        file.Stream().write(reinterpret_cast<const char*>(blob.data()), static_cast<std::streamsize>(blob.size()));
        return file.Commit();
    }
    return {};
}

// Runs both halves in one go for callers that need no signal names. Entries put in byName are not
// resolved here, so a request with signalNamesLater needs the separate calls with
// AssignBySignalName between them.
std::string ApplySettingsRequest(contract::SettingsObject& settings, SettingsRequest& request) {
    std::string error = RestoreAndChoose(settings, request);
    return error.empty() ? ApplyAndSave(settings, request) : error;
}

// Gives titles in the lower-case, trimmed form Named expects: " Baud Rate =9600" becomes "baud
// rate". Without an equals sign the whole text is the title.
std::vector<std::string> AssignedTitles(const std::vector<std::string>& assignments) {
    std::vector<std::string> titles;
    for (const std::string& assignment : assignments)
        titles.push_back(Lower(Trim(assignment.substr(0, assignment.find('=')))));
    return titles;
}

namespace {
bool Named(const std::vector<std::string>& titles, const std::string& title) {
    return std::find(titles.begin(), titles.end(), Lower(title)) != titles.end();
}
// Other names a signal of an input goes by: the input's title matches too.
struct SignalAlias {
    const char* title;
    const char* signal;
};
constexpr SignalAlias SignalAliases[] = {{"SWCLK", "swdclk"}};
bool NamesInput(const std::string& signal, const std::string& title) {
    if (signal == Lower(title)) return true;
    for (const SignalAlias& alias : SignalAliases)
        if (Lower(title) == Lower(alias.title) && signal == alias.signal) return true;
    return false;
}
std::string ShortName(const std::string& path) {
    size_t dot = path.rfind('.');
    return dot == std::string::npos ? path : path.substr(dot + 1);
}
}  // namespace

std::vector<std::string> AssignPickersByName(contract::SettingsObject& settings,
                                             const std::vector<std::string>& assignedTitles,
                                             const std::vector<std::pair<uint32_t, std::string>>& channelNames) {
    std::vector<std::string> assigned;
    for (const ControlView& control : settings.Controls()) {
        if (!IsKind(control, ControlKind::Channel) || !contract::IsNoChannel(control.channel) ||
            Named(assignedTitles, control.title))
            continue;
        for (const auto& [channel, name] : channelNames) {
            if (!NamesInput(Lower(ShortName(name)), control.title) && !NamesInput(Lower(name), control.title)) continue;
            contract::SettingsObject::SelectChannel(control.object, {0, channel, 0});
            assigned.push_back(control.title + "=" + std::to_string(channel));
            break;
        }
    }
    return assigned;
}

// Gives each empty picker the lowest channel no other picker uses: with 0 and 2 taken, two empty
// pickers get 1 and 3. Where AssignPickersByName is used as well, it has to run first, since this
// fills the pickers it would match.
std::vector<std::string> AssignFreeChannels(contract::SettingsObject& settings,
                                            const std::vector<std::string>& assignedTitles) {
    std::vector<ControlView> controls = settings.Controls();
    std::vector<bool> taken(contract::ChannelCount, false);
    for (const ControlView& control : controls)
        if (IsKind(control, ControlKind::Channel) && !contract::IsNoChannel(control.channel))
            taken[control.channel.channelIndex] = true;
    std::vector<std::string> assigned;
    for (const ControlView& control : controls) {
        if (!IsKind(control, ControlKind::Channel) || !contract::IsNoChannel(control.channel) ||
            Named(assignedTitles, control.title))
            continue;
        auto free = std::find(taken.begin(), taken.end(), false);
        // With no channel left, the remaining pickers stay empty, and the returned list names only
        // those that were set.
        if (free == taken.end()) break;
        *free = true;
        uint32_t channel = static_cast<uint32_t>(free - taken.begin());
        contract::SettingsObject::SelectChannel(control.object, {0, channel, 0});
        assigned.push_back(control.title + "=" + std::to_string(channel));
    }
    return assigned;
}

}  // namespace commands
