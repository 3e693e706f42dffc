// An analyzer's settings object: its dialog read from the SettingsHostBlock and the
// control blocks, the user's choices written back, and its three slots.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "contract/contract_layout.h"

namespace contract {

struct NumberChoice {
    double value = 0;
    std::string name;
    std::string tooltip;
};

struct ControlView {
    void* object = nullptr;
    int32_t kind = 0;  // ControlKind
    std::string title;
    std::string tooltip;
    // Channel picker.
    ChannelRecord channel{};
    bool noChannelAllowed = false;
    // Number list.
    std::vector<NumberChoice> choices;
    double selectedValue = 0;
};

struct ReportedChannel {
    ChannelRecord channel{};  // NoChannel when the entry has no record
    bool used = false;
    std::string label;
};

// The channel the analyzer reports under this label, or ChannelCount when none is.
uint32_t LabelledChannel(const std::vector<ReportedChannel>& reported, const char* label);

struct ExportChoice {
    uint32_t id = 0;
    std::string text;
};

struct ExportFileType {
    uint32_t id = 0;
    std::string name;
    std::string extension;
};

class SettingsObject {
public:
    explicit SettingsObject(void* settings) : object_(settings) {}

    void* Object() const { return object_; }
    void* HostBlock() const;

    std::vector<ControlView> Controls() const;
    std::vector<ReportedChannel> ReportedChannels() const;
    std::vector<ExportChoice> ExportChoices() const;
    std::vector<ExportFileType> ExportFileTypes() const;
    std::string ErrorText() const;

    // Writes the user's choice into a control's own block.
    static void SelectChannel(void* control, const ChannelRecord& channel);
    static void SelectValue(void* control, double value);

    bool ApplyInterfaces() const;
    // The SettingsBlobRecord that StoreSettings published: its length word says how many
    // bytes it holds (never more than 1024 are read).
    std::vector<uint8_t> StoreSettings() const;
    // Hands 1024 readable bytes beginning with the stored ones (zero-padded).
    void RestoreSettings(const std::vector<uint8_t>& stored) const;

private:
    void* object_;
};

inline bool IsNoChannel(const ChannelRecord& channel) { return channel.channelIndex >= ChannelCount; }

}  // namespace contract
