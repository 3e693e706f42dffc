#include "layers/bits_text.h"

#include <cstdio>

namespace layers {

uint64_t BitsValue(const Bits& bits, size_t offset, size_t count) {
    uint64_t value = 0;
    for (size_t i = 0; i < count && i < 64; ++i)
        if (offset + i < bits.size() && bits[offset + i]) value |= uint64_t{1} << i;
    return value;
}

std::string BitsHex(const Bits& bits, size_t offset, size_t count) {
    static const char digits[] = "0123456789ABCDEF";
    size_t nibbles = (count + 3) / 4;
    if (nibbles == 0) nibbles = 1;
    std::string text(nibbles + 2, '0');
    text[1] = 'x';
    for (size_t n = 0; n < nibbles; ++n) {
        size_t start = n * 4;
        size_t take = count - start < 4 ? count - start : 4;
        unsigned nibble = count > start ? static_cast<unsigned>(BitsValue(bits, offset + start, take)) : 0;
        text[text.size() - 1 - n] = digits[nibble];
    }
    return text;
}

std::string Hex(uint64_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

}  // namespace layers
