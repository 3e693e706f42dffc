// The 1024 bytes a host hands to RestoreSettings, from fuzzer bytes or a stored record.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <analyzer_framework/analyzer_settings.h>

using SettingsArea = std::array<uint8_t, SettingsBlobCapacity>;

// The input, cut to 1024 bytes, then zeros.
inline SettingsArea AreaFromInput(const uint8_t* data, size_t size) {
    SettingsArea area{};
    std::memcpy(area.data(), data, std::min(size, area.size()));
    return area;
}

// What StoreSettings published, as the host would keep and hand back.
inline SettingsArea AreaFromRecord(const SettingsBlobRecord* record) {
    if (record == nullptr || record->length > SettingsBlobCapacity) std::abort();
    SettingsArea area{};
    std::memcpy(area.data(), record->bytes, record->length);
    return area;
}

inline bool SameRecord(const SettingsBlobRecord* a, const SettingsBlobRecord* b) {
    return a->length == b->length && std::memcmp(a->bytes, b->bytes, a->length) == 0;
}

inline bool SameChannel(const ChannelId& a, const ChannelId& b) {
    return a.channelIndex == b.channelIndex && a.deviceId == b.deviceId;
}
