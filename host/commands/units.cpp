/*
 * Reads a sample rate as a whole-number mantissa and a power of ten, gathered in turn from the
 * digits, an optional exponent and an optional SI prefix, and only then scales it to hertz. The
 * caller's rate is written only on success; otherwise the returned line says what is wrong.
 */
#include "commands/units.h"

#include <cctype>

namespace commands {

std::string ParseRate(const std::string& text, uint32_t& rate) {
    const std::string usage = "--rate '" + text + "' is not a sample rate such as 4000000, 4MHz, 10M or 100k";
    // Exact decimal arithmetic: 2.4576M is 2457600 Hz, not a binary fraction near it.
    uint64_t mantissa = 0;
    int exponent = 0, digits = 0;
    size_t i = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (!std::isdigit(static_cast<unsigned char>(c))) break;
        // Keeps the next step within 64 bits: at most 10^17 goes in, so at most 10^18 + 9 comes
        // out.
        if (mantissa > 100000000000000000ull) return usage;
        mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
        ++digits;
        // 2.4576 becomes mantissa 24576 with exponent -4; the prefix M makes that +2, which gives
        // 2457600.
        if (point) --exponent;
    }
    if (digits == 0) return usage;
    if (i + 1 < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        size_t j = i + 1;
        const bool negative = text[j] == '-';
        if (text[j] == '-' || text[j] == '+') ++j;
        int value = 0, exponentDigits = 0;
        // The cap at 40 keeps a long exponent from overflowing the int.
        for (; j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])); ++j, ++exponentDigits)
            if ((value = value * 10 + (text[j] - '0')) > 40) return usage;
        if (exponentDigits == 0) return usage;
        exponent += negative ? -value : value;
        i = j;
    }
    std::string unit = text.substr(i);
    if (!unit.empty() && unit[0] == ' ') unit.erase(0, 1);
    if (!unit.empty()) {
        if (unit[0] == 'k' || unit[0] == 'K') exponent += 3, unit.erase(0, 1);
        else if (unit[0] == 'M') exponent += 6, unit.erase(0, 1);
        else if (unit[0] == 'G') exponent += 9, unit.erase(0, 1);
    }
    if (!unit.empty() && unit != "Hz" && unit != "hz" && unit != "HZ") return usage;
    // Digits below one hertz must be zeros: 1.50 Hz stops with 15 left over, while 1.50k has
    // exponent 1 and becomes 1500.
    for (; exponent < 0; ++exponent) {
        if (mantissa % 10 != 0) return "--rate '" + text + "' is not a whole number of hertz";
        mantissa /= 10;
    }
    // Stops at the first product above the limit, before 64 bits can overflow. The check below
    // then refuses it. A zero mantissa skips the loop and gets its own message.
    for (; exponent > 0 && mantissa != 0; --exponent)
        if ((mantissa *= 10) > 4294967295ull) break;
    if (mantissa == 0) return "--rate must be at least 1 Hz, not '" + text + "'";
    if (exponent > 0 || mantissa > 4294967295ull)
        return "--rate '" + text + "' is above the largest rate, 4294967295 Hz (4.29 GHz)";
    rate = static_cast<uint32_t>(mantissa);
    return {};
}

}  // namespace commands
