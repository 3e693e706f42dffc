#include "bits_text.h"

#include <algorithm>

#include <analyzer_framework/text.h>

#include "decimal_limbs.h"

namespace {

constexpr uint32_t AsciiMaximumDigits = 32;
constexpr uint32_t BaseAsciiWithHex = 4;  // Ascii text followed by the Hex digits in parentheses

std::string Formatted(uint64_t value, NumberBase base, uint32_t minimumBits, uint32_t maximumDigits = MaximumDigits) {
    char text[NumberTextCapacity];
    FormatNumber(value, base, minimumBits, text, maximumDigits);
    return text;
}

}  // namespace

std::string BitsText(const BitList& bits, NumberBase base, size_t limit) {
    const size_t n = bits.Size();
    if (n <= 64) return Formatted(bits.Pack(0, static_cast<uint32_t>(n)), base, static_cast<uint32_t>(n));
    switch (static_cast<uint32_t>(base)) {
        case static_cast<uint32_t>(NumberBase::Binary):
        case static_cast<uint32_t>(NumberBase::Hex): return ChunkedBitsText(bits, base, limit);
        case static_cast<uint32_t>(NumberBase::Decimal): return DecimalBitsText(bits, limit);
        case static_cast<uint32_t>(NumberBase::Ascii): return AsciiBitsText(bits, limit);
        case BaseAsciiWithHex: {
            std::string text = AsciiBitsText(bits, limit);
            if (text.size() >= limit) return text;
            text += " (";
            text += ChunkedBitsText(bits, NumberBase::Hex, limit - text.size());
            text += ")";
            return text;
        }
        default: return {};
    }
}

std::string ChunkedBitsText(const BitList& bits, NumberBase base, size_t limit) {
    const size_t n = bits.Size();
    std::string text;
    const size_t estimate = (base == NumberBase::Hex ? n / 4 : n) + 80;
    text.reserve(std::min(estimate, limit == SIZE_MAX ? estimate : limit + 80));
    size_t index = 0;
    size_t remaining = n;
    while (remaining != 0 && text.size() < limit) {
        const uint32_t count = remaining % 64 != 0 ? static_cast<uint32_t>(remaining % 64) : 64;
        char chunk[NumberTextCapacity];
        FormatNumber(bits.Pack(index, count), base, count, chunk, MaximumDigits);
        if (text.empty()) {
            text = chunk;
        } else {
            text.append(chunk + 2);  // one prefix for the whole value
        }
        index += count;
        remaining -= count;
    }
    return text;
}

std::string DecimalBitsText(const BitList& bits, size_t limit) {
    const size_t n = bits.Size();
    const size_t first = bits.FirstOne();
    if (first >= n) return "0";
    const size_t significant = n - first;
    // At least floor((significant - 1) * log10(2)) + 1 digits.
    const double leastDigits = static_cast<double>(significant - 1) * 0.30102999 + 1.0;
    if (limit != SIZE_MAX && leastDigits >= static_cast<double>(limit)) return std::string(limit, '0');

    return DecimalDigits(DecimalLimbsOf(bits, first, significant));
}

std::string AsciiBitsText(const BitList& bits, size_t limit) {
    const size_t n = bits.Size();
    if (n - bits.FirstOne() <= 8) {
        const uint32_t count = static_cast<uint32_t>(std::min<size_t>(n, 8));
        return Formatted(bits.Pack(n - count, count), NumberBase::Ascii, 8, AsciiMaximumDigits);
    }
    std::string text = "'";
    text += DecimalBitsText(bits, limit);
    text += "'";
    return text;
}
