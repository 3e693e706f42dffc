#include "analyzer_framework/settings_archive.h"

#include <cstring>

#include "platform/platform.h"

namespace {

constexpr size_t WriteLengthOffset = 0;
constexpr size_t ReadOffsetOffset = 4;

uint32_t LoadWord(const uint8_t* at) {
    uint32_t value;
    std::memcpy(&value, at, sizeof(value));
    return value;
}

void StoreWord(uint8_t* at, uint32_t value) { std::memcpy(at, &value, sizeof(value)); }

// True when an item of size bytes still fits behind the written bytes (no wrap-around).
bool Fits(uint32_t written, size_t size) { return written <= ArchiveWriteLimit && size <= ArchiveWriteLimit - written; }

// Bytes readable from the read offset on. The write length is clamped so that a buffer
// changed through RawBlob can never send a read outside the data area.
size_t Remaining(const uint8_t* buffer) {
    size_t limit = LoadWord(buffer + WriteLengthOffset);
    if (limit > ArchiveLoadBytes) limit = ArchiveLoadBytes;
    size_t read = LoadWord(buffer + ReadOffsetOffset);
    return read < limit ? limit - read : 0;
}

}  // namespace

SettingsArchive::SettingsArchive() : buffer_(static_cast<uint8_t*>(platform::HeapAllocateZeroed(ArchiveBufferBytes))) {}

SettingsArchive::~SettingsArchive() { platform::HeapFree(buffer_); }

// Copies exactly 1024 bytes whatever length the stored blob had; the host always hands
// over an area of that size. A null area loads nothing, so every read then fails.
void SettingsArchive::LoadBlob(const uint8_t* stored) {
    if (buffer_ == nullptr || stored == nullptr) return;
    std::memcpy(buffer_ + ArchiveDataOffset, stored, ArchiveLoadBytes);
    StoreWord(buffer_ + WriteLengthOffset, static_cast<uint32_t>(ArchiveLoadBytes));
}

bool SettingsArchive::WriteText(const char* text) {
    if (buffer_ == nullptr || text == nullptr) return false;
    size_t length = std::strlen(text);
    // A longer text would not fit a text item; refuse it rather than store it cut and unterminated.
    if (length > ArchiveTextLimit) return false;
    uint32_t written = LoadWord(buffer_ + WriteLengthOffset);
    if (!Fits(written, length + 1)) return false;
    std::memcpy(buffer_ + ArchiveDataOffset + written, text, length + 1);
    StoreWord(buffer_ + WriteLengthOffset, static_cast<uint32_t>(written + length + 1));
    return true;
}

bool SettingsArchive::WriteChannel(const ChannelId& channel) {
    if (buffer_ == nullptr) return false;
    uint32_t written = LoadWord(buffer_ + WriteLengthOffset);
    if (!Fits(written, 8)) return false;
    // Only the low half of deviceId is kept.
    StoreWord(buffer_ + ArchiveDataOffset + written, channel.channelIndex);
    StoreWord(buffer_ + ArchiveDataOffset + written + 4, static_cast<uint32_t>(channel.deviceId));
    StoreWord(buffer_ + WriteLengthOffset, written + 8);
    return true;
}

bool SettingsArchive::WriteNumber(uint32_t value) {
    if (buffer_ == nullptr) return false;
    uint32_t written = LoadWord(buffer_ + WriteLengthOffset);
    if (!Fits(written, 4)) return false;
    StoreWord(buffer_ + ArchiveDataOffset + written, value);
    StoreWord(buffer_ + WriteLengthOffset, written + 4);
    return true;
}

bool SettingsArchive::ReadText(const char*& text) {
    if (buffer_ == nullptr) return false;
    size_t remaining = Remaining(buffer_);
    uint32_t read = LoadWord(buffer_ + ReadOffsetOffset);
    const uint8_t* start = buffer_ + ArchiveDataOffset + read;
    const void* end = remaining == 0 ? nullptr : std::memchr(start, 0, remaining);
    if (end == nullptr) return false;
    size_t length = static_cast<const uint8_t*>(end) - start;
    text = reinterpret_cast<const char*>(start);
    StoreWord(buffer_ + ReadOffsetOffset, static_cast<uint32_t>(read + length + 1));
    return true;
}

bool SettingsArchive::ReadChannel(ChannelId& channel) {
    if (buffer_ == nullptr || Remaining(buffer_) < 8) return false;
    uint32_t read = LoadWord(buffer_ + ReadOffsetOffset);
    channel.channelIndex = LoadWord(buffer_ + ArchiveDataOffset + read);
    // The high half of deviceId keeps what the record held.
    channel.deviceId = (channel.deviceId & 0xFFFFFFFF00000000ull) | LoadWord(buffer_ + ArchiveDataOffset + read + 4);
    StoreWord(buffer_ + ReadOffsetOffset, read + 8);
    return true;
}

bool SettingsArchive::ReadNumber(uint32_t& value) {
    if (buffer_ == nullptr || Remaining(buffer_) < 4) return false;
    uint32_t read = LoadWord(buffer_ + ReadOffsetOffset);
    value = LoadWord(buffer_ + ArchiveDataOffset + read);
    StoreWord(buffer_ + ReadOffsetOffset, read + 4);
    return true;
}
