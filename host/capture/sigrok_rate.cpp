#include "capture/sigrok_rate.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace capture {
namespace {

struct Multiplier {
    char letter;
    uint64_t value;
};
constexpr Multiplier Multipliers[] = {
    {'k', 1000ull},          {'m', 1000000ull},          {'g', 1000000000ull},
    {'t', 1000000000000ull}, {'p', 1000000000000000ull}, {'e', 1000000000000000000ull}};

bool EqualsHz(const char* text) {
    return std::strlen(text) == 2 && std::tolower(static_cast<unsigned char>(text[0])) == 'h' &&
           std::tolower(static_cast<unsigned char>(text[1])) == 'z';
}

// The way a person writes a rate: digits, an optional fraction, an optional blank and Hz,
// kHz, MHz or GHz exactly so.
bool PlainValue(const std::string& text, double& hertz) {
    size_t at = 0;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
    if (at == 0) return false;
    if (at < text.size() && text[at] == '.') {
        size_t digits = ++at;
        while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) ++at;
        if (at == digits) return false;
    }
    double number = std::strtod(text.substr(0, at).c_str(), nullptr);
    std::string unit = text.substr(at);
    if (!unit.empty() && unit[0] == ' ') unit.erase(0, 1);
    double scale = unit.empty() || unit == "Hz" ? 1
                   : unit == "kHz"              ? 1e3
                   : unit == "MHz"              ? 1e6
                   : unit == "GHz"              ? 1e9
                                                : 0;
    // A scale of 0 marks an unknown unit. The comparison is case-sensitive, so "mHz" ends here
    // although sigrok's reading accepts it.
    if (scale == 0) return false;
    hertz = number * scale;
    return true;
}

}  // namespace

SigrokRate ReadSigrokRate(const std::string& whole) {
    SigrokRate rate;
    size_t first = whole.find_first_not_of(" \t"), last = whole.find_last_not_of(" \t");
    if (first == std::string::npos) return rate;
    const std::string text = whole.substr(first, last - first + 1);
    const char* s = text.c_str();
    const char* end = s + text.size();
    // A whole number first (none reads as 0) ...
    uint64_t size = 0;
    const char* p = s;
    if (*p == '+') ++p;
    const char* digits = p;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        if (size > (UINT64_MAX - 9) / 10) return rate;
        size = size * 10 + static_cast<uint64_t>(*p++ - '0');
    }
    // Without digits the text is scanned again from its start, sign included, and size stays 0.
    s = p == digits ? s : p;
    // ... then blanks, one fraction and one multiplier letter, each step also passing the
    // character behind what it read (so "1.5GHz" reads as 1 Hz there, its G passed over).
    uint64_t multiplier = 0;
    double fraction = 0;
    bool done = false;
    while (s < end && *s && multiplier == 0 && !done) {
        char c = static_cast<char>(std::tolower(static_cast<unsigned char>(*s)));
        if (c == ' ') {
        } else if (c == '.') {
            char* after = nullptr;
            fraction = std::strtod(s, &after);
            s = after;
            if (s >= end) break;
        } else {
            const Multiplier* found = nullptr;
            for (const Multiplier& m : Multipliers)
                if (m.letter == c) found = &m;
            if (found) {
                multiplier = found->value;
            } else {
                done = true;
                // Cancels the step below, so the unknown character stays in place for the Hz test.
                // In "4 MHz" the blank and the M are passed, the multiplier ends the loop and "Hz"
                // is left.
                --s;
            }
        }
        ++s;
    }
    if (s < end && *s && !EqualsHz(s)) return rate;
    double hertz = multiplier > 0 ? static_cast<double>(size) * static_cast<double>(multiplier) + fraction * multiplier
                                  : static_cast<double>(size) + fraction;
    if (multiplier > 0 && size > UINT64_MAX / multiplier) return rate;
    // Kept below 2^64 (about 1.845 x 10^19), so the sums and conversions to uint64_t that follow
    // stay in range.
    if (hertz >= 1.8e19) return rate;
    rate.hertz = multiplier > 0 ? size * multiplier + static_cast<uint64_t>(fraction * static_cast<double>(multiplier))
                                : size + static_cast<uint64_t>(fraction);
    rate.valid = true;
    double plain = 0;
    // The half rounds the product to the nearest hertz, so a tiny floating-point error does not
    // count as a difference. "1.5GHz" is 1500000000 here against 1 above, hence not plain.
    rate.plain = PlainValue(text, plain) && static_cast<uint64_t>(plain + 0.5) == rate.hertz;
    return rate;
}

std::string RateText(uint64_t hertz) {
    static const char* const units[] = {"Hz", "kHz", "MHz", "GHz", "THz", "PHz"};
    int unit = 0;
    uint64_t scale = 1;
    while (unit < 5 && hertz >= scale * 1000) scale *= 1000, ++unit;
    uint64_t whole = hertz / scale, rest = hertz % scale;
    std::string text = std::to_string(whole);
    if (rest != 0) {
        std::string digits = std::to_string(rest + scale).substr(1);  // leading zeros kept
        while (!digits.empty() && digits.back() == '0') digits.pop_back();
        text += "." + digits;
    }
    return text + " " + units[unit];
}

}  // namespace capture
