#include "capture/vcd_tap_names.h"

#include <cstdint>
#include <vector>

#include "capture/capture_import.h"

namespace capture {
namespace {

std::string SignalList(const VcdReader& reader) {
    std::vector<std::string> bits, vectors;
    for (const VcdSignal& signal : reader.Signals()) {
        if (signal.kind != VcdValueKind::Bits) continue;
        std::vector<std::string>& list = signal.width == 1 ? bits : vectors;
        if (list.size() <= 11) list.push_back(reader.ShortPath(signal, ListedPathLimit));
        else list.emplace_back();  // counted, not shown
    }
    std::string text = "one-bit signals: " + (bits.empty() ? std::string("(none)") : NameList(bits));
    if (!vectors.empty()) text += "; vectors (choose a bit as name[N]): " + NameList(vectors);
    return text;
}

std::string Ambiguous(const VcdReader& reader, const std::string& name, const std::vector<uint32_t>& matches) {
    std::string text = "signal name '" + name + "' is ambiguous; use one of:";
    size_t shown = 0;
    for (uint32_t i : matches) {
        if (shown++ == 10) return text + " and " + std::to_string(matches.size() - 10) + " more";
        text.append(1, ' ').append(reader.ShortPath(reader.Signals()[i], ListedPathLimit));
    }
    return text;
}

// Signals by full path, else by short name where that is unique.
std::vector<uint32_t> Matches(const VcdReader& reader, const std::string& name) {
    const std::vector<VcdSignal>& signals = reader.Signals();
    std::vector<uint32_t> matches;
    for (uint32_t i = 0; i < signals.size(); ++i)
        if (reader.MatchPath(signals[i], name) == VcdPathMatch::Whole) return {i};
    for (uint32_t i = 0; i < signals.size(); ++i)
        if (signals[i].name == name) matches.push_back(i);
    if (!matches.empty() || name.find('.') == std::string::npos) return matches;
    // The end of a dotted path, such as eeprom.scio for tb.eeprom.scio.
    for (uint32_t i = 0; i < signals.size(); ++i)
        if (reader.MatchPath(signals[i], name) == VcdPathMatch::Tail) matches.push_back(i);
    return matches;
}

std::string WidthError(const VcdReader& reader, const VcdSignal& signal) {
    if (signal.kind != VcdValueKind::Bits)
        return "signal '" + reader.ShortPath(signal, ListedPathLimit) + "' is a " + signal.type +
               ", not a one-bit signal";
    int64_t example = signal.hasRange ? signal.lsb : 0;
    return "signal '" + reader.ShortPath(signal, ListedPathLimit) + "' is " + std::to_string(signal.width) +
           " bits wide; choose one bit, e.g. " + signal.name + "[" + std::to_string(example) + "]";
}

}  // namespace

bool FindVcdTap(const VcdReader& reader, const std::string& name, VcdTap& tap, std::string& error) {
    const std::vector<VcdSignal>& signals = reader.Signals();
    std::vector<uint32_t> matches = Matches(reader, name);
    if (matches.size() > 1) {
        error = Ambiguous(reader, name, matches);
        return false;
    }
    if (matches.size() == 1) {
        const VcdSignal& signal = signals[matches[0]];
        if (signal.width != 1 || signal.kind != VcdValueKind::Bits) {
            error = WidthError(reader, signal);
            return false;
        }
        tap.signal = matches[0];
        tap.bitOffset = 0;
        return true;
    }
    size_t open = name.rfind('[');
    if (open != std::string::npos && open > 0 && name.back() == ']') {
        std::string index = name.substr(open + 1, name.size() - open - 2);
        bool negative = !index.empty() && index[0] == '-';
        std::string digits = negative ? index.substr(1) : index;
        if (!digits.empty() && digits.size() < 10 && digits.find_first_not_of("0123456789") == std::string::npos) {
            int64_t bit = std::stoll(digits) * (negative ? -1 : 1);
            std::vector<uint32_t> vectors = Matches(reader, name.substr(0, open));
            if (vectors.size() > 1) {
                error = Ambiguous(reader, name.substr(0, open), vectors);
                return false;
            }
            if (vectors.size() == 1) {
                const VcdSignal& signal = signals[vectors[0]];
                if (signal.kind != VcdValueKind::Bits) {
                    error = WidthError(reader, signal);
                    return false;
                }
                int64_t msb = signal.hasRange ? signal.msb : signal.width - 1;
                int64_t lsb = signal.hasRange ? signal.lsb : 0;
                bool inside = msb >= lsb ? (bit >= lsb && bit <= msb) : (bit >= msb && bit <= lsb);
                if (!inside) {
                    error = "signal '" + reader.ShortPath(signal, ListedPathLimit) + "' has bits " +
                            std::to_string(msb) + " to " + std::to_string(lsb) + "; there is no bit " +
                            std::to_string(bit);
                    return false;
                }
                // Inside the range: the offset is below the width, so the unsigned
                // difference is exact.
                tap.signal = vectors[0];
                tap.bitOffset =
                    static_cast<uint32_t>(msb >= lsb ? static_cast<uint64_t>(bit) - static_cast<uint64_t>(lsb)
                                                     : static_cast<uint64_t>(lsb) - static_cast<uint64_t>(bit));
                return true;
            }
        }
    }
    error = "no signal '" + name + "'; " + SignalList(reader);
    return false;
}

}  // namespace capture
