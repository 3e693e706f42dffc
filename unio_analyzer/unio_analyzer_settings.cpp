#include "unio_analyzer_settings.h"

#include <new>

#include <analyzer_framework/settings_blob_layout.h>

namespace {
constexpr const char ScioLabel[] = "SCIO";

// The blob: the tag, then the channel. The tag is not checked on restore: a blob with
// another first text is read the same way, the channel coming from the eight bytes after it.
using UnioBlobItem = BlobItem<UnioAnalyzerSettings>;
constexpr UnioBlobItem UnioBlobLayout[] = {
    UnioBlobItem::Tag(UnioSettingsTag),
    UnioBlobItem::Channel(&UnioAnalyzerSettings::channel),
};
}  // namespace

UnioAnalyzerSettings::UnioAnalyzerSettings()
    : channel(NoChannel), channelControl(new (std::nothrow) AnalyzerSettingInterfaceChannel()) {
    if (channelControl != nullptr) {
        channelControl->SetCaption(ScioLabel, ScioLabel);
        channelControl->SelectChannel(channel);
        RegisterInterface(channelControl);
    }
    AddExportChoice(0, "Export as text/csv file");
    AddExportFileType(0, "text", "txt");
    AddExportFileType(0, "csv", "csv");
    ResetChannelList();
    DeclareChannel(channel, ScioLabel, false);
}

UnioAnalyzerSettings::~UnioAnalyzerSettings() {
    if (channelControl != nullptr) channelControl->DeletingDestructor(1);
    channelControl = nullptr;
}

bool UnioAnalyzerSettings::IsUsable() const {
    // The reported channel needs its record too, or the host would see no SCIO entry.
    return AnalyzerSettings::IsUsable() && channelControl != nullptr && channelControl->IsUsable() &&
           HostBlock()->channelCount == 1;
}

// Any channel is accepted, NoChannel included.
bool UnioAnalyzerSettings::ApplyInterfaces() {
    if (channelControl != nullptr) channel = channelControl->SelectedChannel();
    ResetChannelList();
    DeclareChannel(channel, ScioLabel, true);
    return true;
}

void UnioAnalyzerSettings::RestoreSettings(const uint8_t* stored) {
    SettingsArchive archive;
    archive.LoadBlob(stored);
    ReadBlobItems(archive, *this, UnioBlobLayout);
    ResetChannelList();
    DeclareChannel(channel, ScioLabel, true);
    if (channelControl != nullptr) channelControl->SelectChannel(channel);
}

SettingsBlobRecord* UnioAnalyzerSettings::StoreSettings() {
    SettingsArchive archive;
    WriteBlobItems(archive, *this, UnioBlobLayout);
    return PublishSettingsBlob(archive.RawBlob());
}
