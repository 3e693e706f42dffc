// Reads a fuzzer's bytes front to back; past the end every read gives zero, so a
// target can take what it needs without checking lengths.
#pragma once

#include <cstddef>
#include <cstdint>

class FuzzedInput {
public:
    FuzzedInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool Empty() const { return at_ >= size_; }
    size_t Remaining() const { return at_ < size_ ? size_ - at_ : 0; }

    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t Word32() {
        uint32_t value = 0;
        for (int i = 0; i < 4; ++i) value |= uint32_t{Byte()} << (8 * i);
        return value;
    }
    uint64_t Word64() {
        const uint64_t low = Word32();
        return low | uint64_t{Word32()} << 32;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};
