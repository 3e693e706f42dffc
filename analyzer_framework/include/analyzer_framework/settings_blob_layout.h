// A settings blob's items in blob order, declared once as a table that both StoreSettings
// and RestoreSettings follow, so that the two cannot drift apart.
#pragma once

#include <cstdint>

#include "settings_archive.h"
#include "types.h"

enum class BlobItemKind { Tag, Channel, Number };

template <typename Settings>
struct BlobItem {
    BlobItemKind kind;
    const char* tag;               // Tag: written as it is; read back and not checked
    ChannelId Settings::*channel;  // Channel
    int32_t Settings::*number;     // Number
    uint32_t numberLimit;          // Number: a stored value is taken when below this, else skipped

    static constexpr BlobItem Tag(const char* text) { return {BlobItemKind::Tag, text, nullptr, nullptr, 0}; }
    static constexpr BlobItem Channel(ChannelId Settings::*member) {
        return {BlobItemKind::Channel, nullptr, member, nullptr, 0};
    }
    static constexpr BlobItem Number(int32_t Settings::*member, uint32_t limit) {
        return {BlobItemKind::Number, nullptr, nullptr, member, limit};
    }
};

template <typename Settings, typename Items>
void WriteBlobItems(SettingsArchive& archive, const Settings& settings, const Items& items) {
    for (const BlobItem<Settings>& item : items) {
        switch (item.kind) {
            case BlobItemKind::Tag: archive.WriteText(item.tag); break;
            case BlobItemKind::Channel: archive.WriteChannel(settings.*item.channel); break;
            case BlobItemKind::Number: archive.WriteNumber(static_cast<uint32_t>(settings.*item.number)); break;
        }
    }
}

// Every item is read in turn; one that fails (a channel or number past what was stored)
// keeps its previous value, and the next is read all the same.
template <typename Settings, typename Items>
void ReadBlobItems(SettingsArchive& archive, Settings& settings, const Items& items) {
    for (const BlobItem<Settings>& item : items) {
        switch (item.kind) {
            case BlobItemKind::Tag: {
                const char* text = nullptr;
                archive.ReadText(text);
                break;
            }
            case BlobItemKind::Channel: archive.ReadChannel(settings.*item.channel); break;
            case BlobItemKind::Number: {
                uint32_t value = 0;
                if (archive.ReadNumber(value) && value < item.numberLimit) {
                    settings.*item.number = static_cast<int32_t>(value);
                }
                break;
            }
        }
    }
}
