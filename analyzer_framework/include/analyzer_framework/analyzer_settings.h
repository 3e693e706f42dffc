// The settings base: what the host reads about controls, channels and exports.
#pragma once

#include <cstddef>
#include <cstdint>

#include "types.h"

// Lays out the 65536-byte block through which a settings object shows the host its controls,
// channels, export options, error text and stored blob, and declares the base class that owns the
// pointer to it. Derived classes hand their entries to the protected methods and implement the
// pure slots, which the host calls. The layouts hold only with 4-byte pointers; the asserts stop
// any other build.
class AnalyzerSettingInterface;

#pragma pack(push, 4)

// The fields before reserved take 4 + 4 + 64 = 72 bytes and reserved adds 184, so entry i starts i
// * 256 bytes into the table. A wider label must take its bytes from reserved.
struct ReportedChannelEntry {
    ChannelId* channel;  // a separate 16-byte record owned by the settings object
    uint32_t used;
    char label[LabelCapacity];
    uint8_t reserved[184];
};
static_assert(sizeof(ReportedChannelEntry) == 256);
static_assert(offsetof(ReportedChannelEntry, channel) == 0);
static_assert(offsetof(ReportedChannelEntry, used) == 4);
static_assert(offsetof(ReportedChannelEntry, label) == 8);

struct ExportChoiceEntry {
    uint32_t id;
    char text[ExportTextCapacity];
    uint8_t reserved[124];
};
static_assert(sizeof(ExportChoiceEntry) == 256);
static_assert(offsetof(ExportChoiceEntry, id) == 0);
static_assert(offsetof(ExportChoiceEntry, text) == 4);

// Has no reserved bytes: 4 + 124 + 128 is already 256, so either text can grow only at the other's
// expense.
struct ExportFileTypeEntry {
    uint32_t id;
    char extension[ExtensionCapacity];
    char name[ExportTextCapacity];
};
static_assert(sizeof(ExportFileTypeEntry) == 256);
static_assert(offsetof(ExportFileTypeEntry, id) == 0);
static_assert(offsetof(ExportFileTypeEntry, extension) == 4);
static_assert(offsetof(ExportFileTypeEntry, name) == 128);

struct SettingsBlobRecord {
    uint32_t length;
    uint8_t bytes[SettingsBlobCapacity];
};
static_assert(sizeof(SettingsBlobRecord) == 1028);
static_assert(offsetof(SettingsBlobRecord, bytes) == 4);

// The reserved arrays keep each table at its fixed offset: channels covers 64 * 256 = 16384 bytes
// from 2048 to 18432, and reserved4 bridges the 14336 bytes to exportChoices at 32768. A changed
// capacity must be balanced in the array behind it.
struct SettingsHostBlock {
    uint32_t channelCount;
    uint32_t exportChoiceCount;
    uint32_t exportFileTypeCount;
    uint8_t reserved0[8];
    uint32_t controlCount;
    uint8_t reserved1[8];
    AnalyzerSettingInterface* controls[ControlCapacity];
    uint8_t reserved2[224];
    char errorText[ErrorTextCapacity];
    SettingsBlobRecord blob;
    uint8_t reserved3[252];
    ReportedChannelEntry channels[ReportedChannelCapacity];
    uint8_t reserved4[14336];
    ExportChoiceEntry exportChoices[ExportChoiceCapacity];
    ExportFileTypeEntry exportFileTypes[ExportFileTypeCapacity];
    uint8_t reserved5[24576];
};
static_assert(sizeof(SettingsHostBlock) == 65536);
static_assert(offsetof(SettingsHostBlock, channelCount) == 0);
static_assert(offsetof(SettingsHostBlock, exportChoiceCount) == 4);
static_assert(offsetof(SettingsHostBlock, exportFileTypeCount) == 8);
static_assert(offsetof(SettingsHostBlock, controlCount) == 20);
static_assert(offsetof(SettingsHostBlock, controls) == 32);
static_assert(offsetof(SettingsHostBlock, errorText) == 512);
static_assert(offsetof(SettingsHostBlock, blob) == 768);
static_assert(offsetof(SettingsHostBlock, channels) == 2048);
static_assert(offsetof(SettingsHostBlock, exportChoices) == 32768);
static_assert(offsetof(SettingsHostBlock, exportFileTypes) == 36864);

#pragma pack(pop)

// Slots 0..3; 1..3 are pure.
class AnalyzerSettings {
public:
    AnalyzerSettings();

    // Declaration order fixes the slot numbers, so a new virtual method may only follow the last
    // one.
    virtual void* DeletingDestructor(uint32_t flags) = 0;     // slot 0, host thread
    virtual bool ApplyInterfaces() = 0;                       // slot 1, host thread
    virtual void RestoreSettings(const uint8_t* stored) = 0;  // slot 2, host thread; 1024 readable bytes
    virtual SettingsBlobRecord* StoreSettings() = 0;          // slot 3, host thread

    // Hands out the pointer unchecked, so ask IsUsable first.
    SettingsHostBlock* HostBlock() const { return block_; }
    bool IsUsable() const { return block_ != nullptr; }

protected:
    // Protected and not virtual: outside code cannot delete through a base pointer and goes
    // through slot 0.
    ~AnalyzerSettings();

    void ResetChannelList();
    void DeclareChannel(const ChannelId& channel, const char* label, bool used);
    void RegisterInterface(AnalyzerSettingInterface* control);
    void AddExportChoice(uint32_t id, const char* text);
    // Takes name before extension, the reverse of the entry's field order; swapped arguments would
    // still compile.
    void AddExportFileType(uint32_t id, const char* name, const char* extension);
    // rawBlob is a SettingsArchive's RawBlob; returns the address of block byte 768.
    SettingsBlobRecord* PublishSettingsBlob(const uint8_t* rawBlob);
    void SetErrorMessage(const char* text);

private:
    SettingsHostBlock* block_;
};
static_assert(sizeof(AnalyzerSettings) == 8);

// True when two records with a channelIndex below 16 name the same channel.
bool HasDuplicateChannels(const ChannelId* channels, uint32_t count);

// Copies text into a field of capacity bytes, cut to fit and always zero-terminated.
void CopyBoundedText(char* field, size_t capacity, const char* text);
