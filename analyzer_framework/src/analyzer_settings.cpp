#include "analyzer_framework/analyzer_settings.h"

#include <cstring>
#include <new>

#include "analyzer_framework/settings_archive.h"
#include "platform/platform.h"

void CopyBoundedText(char* field, size_t capacity, const char* text) {
    if (field == nullptr || capacity == 0) return;
    size_t length = 0;
    if (text != nullptr) {
        // Never look past what fits: the text may be longer than the field.
        while (length + 1 < capacity && text[length] != '\0') ++length;
        std::memcpy(field, text, length);
    }
    field[length] = '\0';
}

bool HasDuplicateChannels(const ChannelId* channels, uint32_t count) {
    if (channels == nullptr || count <= 1) return false;
    for (uint32_t i = 0; i + 1 < count; ++i) {
        for (uint32_t j = i + 1; j < count; ++j) {
            if (channels[i].channelIndex == channels[j].channelIndex && channels[i].channelIndex < ChannelSlots)
                return true;
        }
    }
    return false;
}

AnalyzerSettings::AnalyzerSettings()
    : block_(static_cast<SettingsHostBlock*>(platform::HeapAllocateZeroed(sizeof(SettingsHostBlock)))) {}

AnalyzerSettings::~AnalyzerSettings() {
    if (block_ == nullptr) return;
    // Entries beyond the count may still hold records left by ResetChannelList; the
    // block was zero-filled, so every non-null address is a record of ours.
    for (uint32_t i = ReportedChannelCapacity; i-- > 0;) {
        if (block_->channels[i].channel != nullptr) platform::HeapFree(block_->channels[i].channel);
    }
    platform::HeapFree(block_);
    block_ = nullptr;
}

void AnalyzerSettings::ResetChannelList() {
    if (block_ != nullptr) block_->channelCount = 0;
}

void AnalyzerSettings::DeclareChannel(const ChannelId& channel, const char* label, bool used) {
    if (block_ == nullptr || block_->channelCount >= ReportedChannelCapacity) return;
    if (label == nullptr) label = "";
    ReportedChannelEntry* entry = nullptr;
    if (used) {
        size_t length = std::strlen(label);
        for (uint32_t i = 0; i < block_->channelCount; ++i) {
            // Prefix match: the stored label may carry further characters.
            if (std::strncmp(block_->channels[i].label, label, length) == 0) {
                entry = &block_->channels[i];
                break;
            }
        }
    }
    if (entry == nullptr) {
        entry = &block_->channels[block_->channelCount];
        // A record left in this entry by ResetChannelList is reused rather than leaked.
        if (entry->channel == nullptr) {
            void* record = platform::HeapAllocateZeroed(sizeof(ChannelId));
            if (record == nullptr) return;
            entry->channel = new (record) ChannelId();
        }
        ++block_->channelCount;
    }
    *entry->channel = channel;
    CopyBoundedText(entry->label, LabelCapacity, label);
    entry->used = used ? 1u : 0u;
}

void AnalyzerSettings::RegisterInterface(AnalyzerSettingInterface* control) {
    if (block_ == nullptr || block_->controlCount >= ControlCapacity) return;
    block_->controls[block_->controlCount++] = control;
}

void AnalyzerSettings::AddExportChoice(uint32_t id, const char* text) {
    if (block_ == nullptr || block_->exportChoiceCount >= ExportChoiceCapacity) return;
    ExportChoiceEntry& entry = block_->exportChoices[block_->exportChoiceCount];
    entry.id = id;
    CopyBoundedText(entry.text, ExportTextCapacity, text);
    ++block_->exportChoiceCount;
}

void AnalyzerSettings::AddExportFileType(uint32_t id, const char* name, const char* extension) {
    if (block_ == nullptr || block_->exportFileTypeCount >= ExportFileTypeCapacity) return;
    ExportFileTypeEntry& entry = block_->exportFileTypes[block_->exportFileTypeCount];
    entry.id = id;
    // The extension field is 124 bytes: the name begins at entry byte 128.
    CopyBoundedText(entry.extension, ExtensionCapacity, extension);
    CopyBoundedText(entry.name, ExportTextCapacity, name);
    ++block_->exportFileTypeCount;
}

SettingsBlobRecord* AnalyzerSettings::PublishSettingsBlob(const uint8_t* rawBlob) {
    if (block_ == nullptr) return nullptr;
    SettingsBlobRecord& record = block_->blob;
    if (rawBlob == nullptr) {
        // No archive buffer (its allocation failed): publish an empty blob.
        record.length = 0;
        return &record;
    }
    uint32_t length = 0;
    std::memcpy(&length, rawBlob, sizeof(length));
    // The length word never claims more than the record holds.
    if (length > SettingsBlobCapacity) length = SettingsBlobCapacity;
    record.length = length;
    std::memcpy(record.bytes, rawBlob + ArchiveDataOffset, length);
    return &record;
}

void AnalyzerSettings::SetErrorMessage(const char* text) {
    if (block_ != nullptr) CopyBoundedText(block_->errorText, ErrorTextCapacity, text);
}
