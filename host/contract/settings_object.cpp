#include "contract/settings_object.h"

#include <algorithm>
#include <cstring>

#include "contract/block_access.h"
#include "contract/slot_call.h"

namespace contract {
namespace {

// A null address gives the record that means no channel, so callers need no separate check.
ChannelRecord ReadChannelRecord(const void* address) {
    ChannelRecord record{NoChannelDevice, NoChannelIndex, 0};
    if (address) {
        record.deviceId = ReadField<uint64_t>(address, 0);
        record.channelIndex = ReadWord(address, 8);
    }
    return record;
}

// Entries are 256 bytes apart in all three tables: export choice 2 starts at 32768 + 512 = 33280.
void* EntryAt(void* block, size_t table, size_t index) { return At(block, table + settings_block::EntryBytes * index); }

}  // namespace

void* SettingsObject::HostBlock() const { return ReadAddress(object_, 4); }

std::vector<ControlView> SettingsObject::Controls() const {
    void* block = HostBlock();
    // The address array starts at 32 and has room for 64 words, so a larger count would run on
    // into unrelated fields.
    uint32_t count = std::min(ReadWord(block, settings_block::ControlCount), settings_block::ControlCapacity);
    std::vector<ControlView> controls;
    for (uint32_t i = 0; i < count; ++i) {
        ControlView view;
        view.object = ReadAddress(block, settings_block::Controls + 4 * i);
        // Empty slots are dropped, so a position in the result need not equal the slot number. Use
        // the view's object to identify a control.
        if (!view.object) continue;
        // The kind comes from the object itself and decides how the block behind its third word is
        // read. For a plain or unknown kind that word is not touched, and the picker and list
        // fields keep their defaults.
        view.kind = CallSlot<int32_t>(view.object, control_slot::InterfaceKind);
        void* host = ReadAddress(view.object, 4);
        view.title = ReadText(host, control_block::Title, control_block::CaptionBytes);
        view.tooltip = ReadText(host, control_block::Tooltip, control_block::CaptionBytes);
        if (view.kind == static_cast<int32_t>(ControlKind::Channel)) {
            void* own = ReadAddress(view.object, 8);
            view.noChannelAllowed = ReadWord(own, control_block::NoChannelAllowed) != 0;
            view.channel = ReadChannelRecord(ReadAddress(own, control_block::ChannelRecordAddress));
        } else if (view.kind == static_cast<int32_t>(ControlKind::NumberList)) {
            void* own = ReadAddress(view.object, 8);
            uint32_t choices = std::min(ReadWord(own, control_block::ChoiceCount), control_block::ChoiceCapacity);
            // ReadField copies bytes, which this double needs because offset 4 is not a multiple
            // of 8.
            view.selectedValue = ReadField<double>(own, control_block::SelectedValue);
            for (uint32_t c = 0; c < choices; ++c) {
                // Choice 3 starts at 512 + 512 * 3 = 2048 in the control's own block.
                const void* entry = At(own, control_block::Choices + control_block::ChoiceEntryBytes * c);
                view.choices.push_back({ReadField<double>(entry, control_block::ChoiceValue),
                                        ReadText(entry, control_block::ChoiceName, control_block::ChoiceTextBytes),
                                        ReadText(entry, control_block::ChoiceTooltip, control_block::ChoiceTextBytes)});
            }
        }
        controls.push_back(std::move(view));
    }
    return controls;
}

uint32_t LabelledChannel(const std::vector<ReportedChannel>& reported, const char* label) {
    for (const ReportedChannel& entry : reported)
        if (entry.used && entry.label == label && entry.channel.channelIndex < ChannelCount)
            return entry.channel.channelIndex;
    return ChannelCount;
}

// An entry holds the address of a channel record, not the record itself, so each call shows the
// record's present content.
std::vector<ReportedChannel> SettingsObject::ReportedChannels() const {
    void* block = HostBlock();
    uint32_t count = std::min(ReadWord(block, settings_block::ChannelCount), settings_block::ChannelCapacity);
    std::vector<ReportedChannel> channels;
    for (uint32_t i = 0; i < count; ++i) {
        void* entry = EntryAt(block, settings_block::Channels, i);
        channels.push_back({ReadChannelRecord(ReadAddress(entry, settings_block::ChannelRecordAddress)),
                            ReadWord(entry, settings_block::ChannelUsed) != 0,
                            ReadText(entry, settings_block::ChannelLabel, settings_block::LabelBytes)});
    }
    return channels;
}

std::vector<ExportChoice> SettingsObject::ExportChoices() const {
    void* block = HostBlock();
    uint32_t count = std::min(ReadWord(block, settings_block::ExportChoiceCount), settings_block::ExportChoiceCapacity);
    std::vector<ExportChoice> choices;
    for (uint32_t i = 0; i < count; ++i) {
        void* entry = EntryAt(block, settings_block::ExportChoices, i);
        choices.push_back({ReadWord(entry, settings_block::ChoiceId),
                           ReadText(entry, settings_block::ChoiceText, settings_block::ChoiceTextBytes)});
    }
    return choices;
}

std::vector<ExportFileType> SettingsObject::ExportFileTypes() const {
    void* block = HostBlock();
    uint32_t count =
        std::min(ReadWord(block, settings_block::ExportFileTypeCount), settings_block::ExportFileTypeCapacity);
    std::vector<ExportFileType> types;
    for (uint32_t i = 0; i < count; ++i) {
        void* entry = EntryAt(block, settings_block::ExportFileTypes, i);
        // The values follow the order of ExportFileType's members. In the block the extension
        // comes before the name.
        types.push_back({ReadWord(entry, settings_block::FileTypeId),
                         ReadText(entry, settings_block::FileTypeName, settings_block::FileTypeNameBytes),
                         ReadText(entry, settings_block::FileTypeExtension, settings_block::FileTypeExtensionBytes)});
    }
    return types;
}

std::string SettingsObject::ErrorText() const {
    return ReadText(HostBlock(), settings_block::ErrorText, settings_block::ErrorTextBytes);
}

// The control must be a channel picker, as its own block is read as one without asking for the
// kind. The choice goes into the record that block points to; without a record nothing is written.
void SettingsObject::SelectChannel(void* control, const ChannelRecord& channel) {
    void* record = ReadAddress(ReadAddress(control, 8), control_block::ChannelRecordAddress);
    if (!record) return;
    WriteField<uint64_t>(record, 0, channel.deviceId);
    WriteField<uint32_t>(record, 8, channel.channelIndex);
}

// The control must be a number list. The value is stored as given and is not compared with the
// list's choices.
void SettingsObject::SelectValue(void* control, double value) {
    WriteField<double>(ReadAddress(control, 8), control_block::SelectedValue, value);
}

// Call this after SelectChannel and SelectValue, which only write memory and do not notify the
// plug-in.
bool SettingsObject::ApplyInterfaces() const { return CallBoolSlot(object_, settings_slot::ApplyInterfaces); }

std::vector<uint8_t> SettingsObject::StoreSettings() const {
    void* record = CallSlot<void*>(object_, settings_slot::StoreSettings);
    if (!record) return {};
    // The length word is limited before use, so a record claiming 5000 bytes yields its first
    // 1024.
    uint32_t length = std::min<uint32_t>(ReadWord(record, 0), settings_block::BlobCapacity);
    const uint8_t* bytes = At(record, 4);
    return std::vector<uint8_t>(bytes, bytes + length);
}

void SettingsObject::RestoreSettings(const std::vector<uint8_t>& stored) const {
    // The slot receives an address and no length, so it is given a full-sized area however little
    // was stored. Of 1500 stored bytes the last 476 are dropped. The area is freed on return, so
    // the pointer is good only during the call.
    std::vector<uint8_t> area(settings_block::BlobCapacity, 0);
    std::copy_n(stored.begin(), std::min(stored.size(), area.size()), area.begin());
    CallSlot<void, const uint8_t*>(object_, settings_slot::RestoreSettings, area.data());
}

}  // namespace contract
