// Identifier codes to ids for VcdReader: built by the header reading, looked up by the
// body reading for every value change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "capture/vcd_reader.h"

namespace capture {

// Identifier codes to ids: codes of up to 8 characters packed into one word and found in
// an open-addressed table (no allocation per value change); longer codes in a map.
class VcdReader::IdTable {
public:
    explicit IdTable(const std::unordered_map<std::string, uint32_t>& ids) {
        size_t size = 16;
        while (size < ids.size() * 2) size *= 2;
        bits_ = 0;
        while ((size_t{1} << bits_) < size) ++bits_;
        keys_.assign(size, 0);
        values_.assign(size, 0);
        short_.assign(size_t{1} << 16, NoId);
        for (const auto& [code, id] : ids) {
            if (code.size() <= 2) {
                short_[ShortKey(code)] = id;
                continue;
            }
            if (code.size() > 8) {
                longCodes_.emplace(code, id);
                continue;
            }
            uint64_t key = Pack(code);
            size_t slot = Slot(key);
            while (keys_[slot] != 0) slot = (slot + 1) & (size - 1);
            keys_[slot] = key;
            values_[slot] = id;
        }
    }
    // Ids of codes of one or two characters, indexed by their bytes (UINT32_MAX for none).
    const uint32_t* ShortTable() const { return short_.data(); }
    bool Find(std::string_view code, uint32_t& id) const {
        if (code.size() <= 2) {
            id = short_[ShortKey(code)];
            return id != NoId;
        }
        if (code.size() > 8) {
            auto found = longCodes_.find(std::string(code));
            if (found == longCodes_.end()) return false;
            id = found->second;
            return true;
        }
        uint64_t key = Pack(code);
        size_t mask = keys_.size() - 1;
        for (size_t slot = Slot(key); keys_[slot] != 0; slot = (slot + 1) & mask)
            if (keys_[slot] == key) {
                id = values_[slot];
                return true;
            }
        return false;
    }

private:
    static constexpr uint32_t NoId = UINT32_MAX;
    // Codes of one or two characters index a table directly (most files use no others).
    static size_t ShortKey(std::string_view code) {
        return static_cast<unsigned char>(code[0]) |
               (code.size() > 1 ? size_t{static_cast<unsigned char>(code[1])} << 8 : 0);
    }
    // Codes are printable, so zero bytes pad without ambiguity.
    static uint64_t Pack(std::string_view code) {
        uint32_t low = 0, high = 0;
        size_t n = code.size();
        for (size_t i = 0; i < n && i < 4; ++i) low |= uint32_t{static_cast<unsigned char>(code[i])} << (8 * i);
        for (size_t i = 4; i < n; ++i) high |= uint32_t{static_cast<unsigned char>(code[i])} << (8 * (i - 4));
        return uint64_t{high} << 32 | low;
    }
    // 32-bit arithmetic only: the common codes have at most four characters.
    size_t Slot(uint64_t key) const {
        uint32_t mixed = static_cast<uint32_t>(key) ^ (static_cast<uint32_t>(key >> 32) * 0x85EBCA6Bu);
        return static_cast<size_t>((mixed * 0x9E3779B1u) >> (32 - bits_));
    }

    unsigned bits_ = 4;
    std::vector<uint64_t> keys_;
    std::vector<uint32_t> values_;
    std::vector<uint32_t> short_;
    std::unordered_map<std::string, uint32_t> longCodes_;
};

}  // namespace capture
