// The stored form of settings: items written in order into a 1280-byte buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "types.h"

class SettingsArchive {
public:
    SettingsArchive();
    ~SettingsArchive();
    SettingsArchive(const SettingsArchive&) = delete;
    SettingsArchive& operator=(const SettingsArchive&) = delete;

    void LoadBlob(const uint8_t* stored);
    // The buffer: writeLength at byte 0, readOffset at byte 4, data from byte 16. Null
    // when it could not be allocated (then every write and read fails).
    uint8_t* RawBlob() const { return buffer_; }

    bool WriteText(const char* text);
    bool WriteChannel(const ChannelId& channel);
    bool WriteNumber(uint32_t value);
    bool ReadText(const char*& text);
    bool ReadChannel(ChannelId& channel);
    bool ReadNumber(uint32_t& value);

private:
    uint8_t* buffer_;
};
