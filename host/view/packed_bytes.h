// The compact form of the viewer's data: little-endian base-128 numbers (zigzag for
// signed ones) and length-prefixed texts, deflated (zlib format, which the browser's
// DecompressionStream("deflate") reads) and written as base64 inside the HTML.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace view {

class PackedBytes {
public:
    void Unsigned(uint64_t value) {
        if (value < 0x80) {
            bytes_.push_back(static_cast<uint8_t>(value));
            return;
        }
        uint8_t packed[10];
        size_t size = 0;
        while (value >= 0x80) {
            packed[size++] = static_cast<uint8_t>(value | 0x80);
            value >>= 7;
        }
        packed[size++] = static_cast<uint8_t>(value);
        bytes_.insert(bytes_.end(), packed, packed + size);
    }
    void Signed(int64_t value) {
        Unsigned(value < 0 ? ~(static_cast<uint64_t>(value) << 1) : static_cast<uint64_t>(value) << 1);
    }
    void Byte(uint8_t value) { bytes_.push_back(value); }
    void Text(const std::string& text) {
        Unsigned(text.size());
        bytes_.insert(bytes_.end(), text.begin(), text.end());
    }
    void Append(const PackedBytes& other) { bytes_.insert(bytes_.end(), other.bytes_.begin(), other.bytes_.end()); }
    void Append(const std::vector<uint8_t>& raw) { bytes_.insert(bytes_.end(), raw.begin(), raw.end()); }

    size_t Size() const { return bytes_.size(); }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }
    void Clear() { bytes_.clear(); }

private:
    std::vector<uint8_t> bytes_;
};

// Deflated, then base64 without line breaks. Empty when zlib fails (out of memory).
std::string DeflatedBase64(const std::vector<uint8_t>& bytes);

// The plain inverse, for tests.
std::vector<uint8_t> InflatedBase64(const std::string& text);

}  // namespace view
