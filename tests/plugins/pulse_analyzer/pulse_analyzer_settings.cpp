#include "pulse_analyzer_settings.h"

#include <analyzer_framework/settings_blob_layout.h>

namespace {

constexpr char Label[] = "Pulse";
using PulseBlobItem = BlobItem<PulseAnalyzerSettings>;
constexpr PulseBlobItem BlobLayout[] = {
    PulseBlobItem::Tag("PulseWidthAnalyzer"),
    PulseBlobItem::Channel(&PulseAnalyzerSettings::channel),
};

}  // namespace

PulseAnalyzerSettings::PulseAnalyzerSettings() : channel(NoChannel) {
    control.SetCaption(Label, "The line whose high pulses are measured");
    control.SelectChannel(channel);
    RegisterInterface(&control);
    AddExportChoice(0, "Export as text/csv file");
    AddExportFileType(0, "csv", "csv");
    ResetChannelList();
    DeclareChannel(channel, Label, false);
}

PulseAnalyzerSettings::~PulseAnalyzerSettings() = default;

bool PulseAnalyzerSettings::IsUsable() const {
    return AnalyzerSettings::IsUsable() && control.IsUsable() && HostBlock()->channelCount == 1;
}

bool PulseAnalyzerSettings::ApplyInterfaces() {
    channel = control.SelectedChannel();
    ResetChannelList();
    DeclareChannel(channel, Label, true);
    return true;
}

void PulseAnalyzerSettings::RestoreSettings(const uint8_t* stored) {
    SettingsArchive archive;
    archive.LoadBlob(stored);
    ReadBlobItems(archive, *this, BlobLayout);
    ResetChannelList();
    DeclareChannel(channel, Label, true);
    control.SelectChannel(channel);
}

SettingsBlobRecord* PulseAnalyzerSettings::StoreSettings() {
    SettingsArchive archive;
    WriteBlobItems(archive, *this, BlobLayout);
    return PublishSettingsBlob(archive.RawBlob());
}
