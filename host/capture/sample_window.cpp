/*
 * Parses a --from or --to text into a decimal mantissa and exponent, and later turns that pair
 * into a sample number. ParseWindowBound does no rounding, since the rate is not known yet; Sample
 * applies the rate afterwards. A bound in samples has its exponent worked off while parsing, so
 * Sample can return its mantissa as it stands.
 */
#include "capture/sample_window.h"

#include <cctype>
#include <cmath>

namespace capture {
namespace {

struct Unit {
    const char* text;
    int exponent;
};
constexpr Unit Units[] = {{"s", 0}, {"ms", -3}, {"us", -6}, {"ns", -9}, {"ps", -12}, {"fs", -15}};

}  // namespace

uint64_t WindowBound::Sample(uint32_t sampleRate) const {
    if (inSamples) return mantissa;
    // Exact while the product fits; long double keeps 64 bits of mantissa on x86.
    uint64_t product = 0;
    int scale = exponent;
    if (!__builtin_mul_overflow(mantissa, uint64_t{sampleRate}, &product)) {
        for (; scale > 0; --scale)
            if (__builtin_mul_overflow(product, uint64_t{10}, &product)) return UINT64_MAX;
        // The rate is multiplied in before any division, so no fraction is lost early: 1.5e-3s is
        // 15 x 10^-4, at 1 MHz 15000000, and four divisions leave 1500. Dropping the remainder at
        // each step gives the same floor as one division by 10^4.
        for (; scale < 0; ++scale) product /= 10;
        return product;
    }
    long double samples = static_cast<long double>(mantissa) * sampleRate * std::pow(10.0L, exponent);
    return samples >= 18446744073709551615.0L ? UINT64_MAX : static_cast<uint64_t>(samples);
}

std::string ParseWindowBound(const std::string& text, WindowBound& bound) {
    bound = WindowBound{};
    size_t i = 0;
    uint64_t mantissa = 0;
    int exponent = 0, digits = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (c < '0' || c > '9') break;
        // Tested before the multiplication, so that ten times the mantissa plus a digit up to 9
        // still fits in 64 bits.
        if (mantissa > (UINT64_MAX - 9) / 10) return "'" + text + "' has too many digits";
        mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
        ++digits;
        if (point) --exponent;
    }
    if (digits == 0) return "'" + text + "' is not a sample number or a time such as 10ms, 250us, 1.5e-3s";
    // An exponent: 1.5e-3s, 2E6 (samples).
    if (i + 1 < text.size() && (text[i] == 'e' || text[i] == 'E') &&
        (std::isdigit(static_cast<unsigned char>(text[i + 1])) ||
         ((text[i + 1] == '-' || text[i + 1] == '+') && i + 2 < text.size() &&
          std::isdigit(static_cast<unsigned char>(text[i + 2]))))) {
        size_t j = i + 1;
        bool negative = text[j] == '-';
        if (text[j] == '-' || text[j] == '+') ++j;
        int value = 0;
        for (; j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])); ++j) {
            value = value * 10 + (text[j] - '0');
            // Stopping at 40 also keeps a long row of digits from overflowing the int.
            if (value > 40) return "'" + text + "': the exponent is out of range";
        }
        exponent += negative ? -value : value;
        i = j;
    }
    std::string unit = text.substr(i);
    if (!unit.empty() && unit[0] == ' ') unit.erase(0, 1);
    if (unit.empty() || unit == "samples") {
        // A whole number of samples, also when written with a point or an exponent (2.5e3).
        for (; exponent > 0; --exponent)
            if (__builtin_mul_overflow(mantissa, uint64_t{10}, &mantissa)) return "'" + text + "' is too large";
        // Only zeros may be dropped: 2.50e1 arrives as 250 x 10^-1 and becomes 25, while 2.5 is
        // refused.
        for (; exponent < 0; ++exponent) {
            if (mantissa % 10 != 0) return "'" + text + "': a sample number is whole; give a time unit for fractions";
            mantissa /= 10;
        }
        bound.inSamples = true;
    } else {
        // The micro sign (U+00B5) and the Greek mu (U+03BC) both stand for u.
        for (const char* mu : {"\xC2\xB5", "\xCE\xBC"})
            if (unit.rfind(mu, 0) == 0) unit = std::string(1, 'u').append(unit, 2);
        const Unit* found = nullptr;
        for (const Unit& u : Units)
            if (unit == u.text) found = &u;
        if (!found) return "'" + text + "': unknown unit '" + unit + "' (s, ms, us, ns, ps, fs, or none for samples)";
        bound.inSamples = false;
        exponent += found->exponent;
    }
    // Set last: the bound was reset on entry, so a text that fails leaves it unset.
    bound.set = true;
    bound.mantissa = mantissa;
    bound.exponent = exponent;
    return {};
}

}  // namespace capture
