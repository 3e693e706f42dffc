#include "layers/bits_text.h"

#include <algorithm>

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
    // An empty run still prints 0x0.
    if (nibbles == 0) nibbles = 1;
    std::string text(nibbles + 2, '0');
    text[1] = 'x';
    // One pass over the bits present; the missing ones stay 0.
    size_t present = offset < bits.size() ? std::min(count, bits.size() - offset) : 0;
    // With no bits present, offset may lie past the end, so the pointer is not moved.
    const uint8_t* bit = bits.data() + (present != 0 ? offset : 0);
    char* last = text.data() + text.size() - 1;
    // Fills digits from the right, four bits at a time: the five bits 1,0,1,1,1 give D, then 1, so
    // the text is 0x1D.
    for (size_t start = 0; start < present; start += 4) {
        size_t take = std::min<size_t>(present - start, 4);
        unsigned nibble = 0;
        for (size_t i = 0; i < take; ++i) nibble |= (bit[start + i] != 0 ? 1u : 0u) << i;
        last[-static_cast<ptrdiff_t>(start / 4)] = digits[nibble];
    }
    return text;
}

std::string Hex(uint64_t value, int digits) {
    static const char hex[] = "0123456789ABCDEF";
    size_t needed = 1;
    for (uint64_t rest = value >> 4; rest != 0; rest >>= 4) ++needed;
    std::string text = "0x";
    if (digits > 0 && static_cast<size_t>(digits) > needed) text.append(static_cast<size_t>(digits) - needed, '0');
    for (size_t i = needed; i > 0; --i) text += hex[(value >> (4 * (i - 1))) & 15];
    return text;
}

}  // namespace layers
