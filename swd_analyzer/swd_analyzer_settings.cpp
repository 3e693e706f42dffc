#include "swd_analyzer_settings.h"

#include <iterator>

#include <analyzer_framework/settings_blob_layout.h>

namespace {

// The two inputs, in the order of the controls, the reported channels and the blob.
struct SwdChannelRow {
    const char* title;
    const char* tooltip;
    ChannelId SwdAnalyzerSettings::*channel;
    AnalyzerSettingInterfaceChannel SwdAnalyzerSettings::*control;
};

constexpr SwdChannelRow SwdChannels[] = {
    {"SWCLK", "Serial Wire Debug clock", &SwdAnalyzerSettings::swclkChannel, &SwdAnalyzerSettings::swclkControl},
    {"SWDIO", "Serial Wire Debug data", &SwdAnalyzerSettings::swdioChannel, &SwdAnalyzerSettings::swdioControl},
};
constexpr uint32_t SwdChannelCount = std::size(SwdChannels);

struct OverrunChoice {
    int32_t value;
    const char* name;
    const char* tooltip;
};
constexpr OverrunChoice OverrunChoices[] = {
    {0, "Off", "WAIT and FAULT have no data phase until a CTRL/STAT write sets ORUNDETECT"},
    {1, "On", "WAIT and FAULT have a data phase until a CTRL/STAT write clears ORUNDETECT"},
};

// The blob: the tag, both channels, then overrun detection, taken on restore only when it
// is one the control offers. The tag is written and skipped, never checked.
using SwdBlobItem = BlobItem<SwdAnalyzerSettings>;
constexpr SwdBlobItem SwdBlobLayout[] = {
    SwdBlobItem::Tag(SwdSettingsTag),
    SwdBlobItem::Channel(&SwdAnalyzerSettings::swclkChannel),
    SwdBlobItem::Channel(&SwdAnalyzerSettings::swdioChannel),
    SwdBlobItem::Number(&SwdAnalyzerSettings::overrunDetection, std::size(OverrunChoices)),
};

constexpr const char MissingChannelMessage[] = "Please select inputs for SWCLK and SWDIO channels.";
constexpr const char DuplicateMessage[] = "Please select different channels for each input.";
constexpr const char OverrunMessage[] = "Please select overrun detection from the list.";

}  // namespace

SwdAnalyzerSettings::SwdAnalyzerSettings() : swclkChannel(NoChannel), swdioChannel(NoChannel), overrunDetection(0) {
    for (const SwdChannelRow& row : SwdChannels) {
        AnalyzerSettingInterfaceChannel& control = this->*row.control;
        control.SetCaption(row.title, row.tooltip);
        control.SelectChannel(this->*row.channel);
    }
    overrunControl.SetCaption("Overrun detection at start", "CTRL/STAT.ORUNDETECT where the capture begins");
    for (const OverrunChoice& choice : OverrunChoices)
        overrunControl.AddChoice(choice.value, choice.name, choice.tooltip);
    overrunControl.SelectValue(overrunDetection);

    for (const SwdChannelRow& row : SwdChannels) RegisterInterface(&(this->*row.control));
    RegisterInterface(&overrunControl);

    AddExportChoice(0, "Export as text/csv file");
    AddExportFileType(0, "csv", "csv");
    AddExportFileType(0, "text", "txt");

    DeclareSwdChannels();
}

SwdAnalyzerSettings::~SwdAnalyzerSettings() = default;

bool SwdAnalyzerSettings::IsUsable() const {
    for (const SwdChannelRow& row : SwdChannels) {
        if (!(this->*row.control).IsUsable()) return false;
    }
    return AnalyzerSettings::IsUsable() && overrunControl.IsUsable() && HostBlock()->channelCount == SwdChannelCount;
}

bool SwdAnalyzerSettings::ApplyInterfaces() {
    ChannelId chosen[SwdChannelCount];
    for (uint32_t i = 0; i < SwdChannelCount; ++i) {
        chosen[i] = (this->*SwdChannels[i].control).SelectedChannel();
        if (chosen[i] == NoChannel) {
            SetErrorMessage(MissingChannelMessage);
            return false;
        }
    }
    if (HasDuplicateChannels(chosen, SwdChannelCount)) {
        SetErrorMessage(DuplicateMessage);
        return false;
    }
    // Only the offered values: NaN and everything else are refused, not rounded.
    const double overrun = overrunControl.SelectedValue();
    if (!(overrun == 0.0 || overrun == 1.0)) {
        SetErrorMessage(OverrunMessage);
        return false;
    }
    for (uint32_t i = 0; i < SwdChannelCount; ++i) this->*SwdChannels[i].channel = chosen[i];
    overrunDetection = static_cast<int32_t>(overrun);
    DeclareSwdChannels();
    return true;
}

void SwdAnalyzerSettings::DeclareSwdChannels() {
    ResetChannelList();
    for (const SwdChannelRow& row : SwdChannels) DeclareChannel(this->*row.channel, row.title, true);
}

void SwdAnalyzerSettings::RestoreSettings(const uint8_t* stored) {
    SettingsArchive archive;
    archive.LoadBlob(stored);
    ReadBlobItems(archive, *this, SwdBlobLayout);
    DeclareSwdChannels();
    RefreshControls();
}

void SwdAnalyzerSettings::RefreshControls() {
    for (const SwdChannelRow& row : SwdChannels) (this->*row.control).SelectChannel(this->*row.channel);
    overrunControl.SelectValue(overrunDetection);
}

SettingsBlobRecord* SwdAnalyzerSettings::StoreSettings() {
    SettingsArchive archive;
    WriteBlobItems(archive, *this, SwdBlobLayout);
    return PublishSettingsBlob(archive.RawBlob());
}
