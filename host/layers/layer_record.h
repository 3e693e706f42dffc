// One record of a meaning layer (EEPROM transactions, JTAG scans, debug-port accesses) in
// the form every output shows it: the frame list, JSON, CSV and the pictures.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace layers {

struct LayerRecord {
    std::string layer;         // the layer's name on the command line: "eeprom", "scans", "arm-dp"
    std::string row;           // the picture row it is drawn in, e.g. "EEPROM", "TAP 0", "DP"
    uint64_t firstSample = 0;  // inclusive, sample numbers of the capture
    uint64_t lastSample = 0;
    std::string text;       // one line, longest form
    std::string shortText;  // where space is tight (may be empty: then text is cut)
    bool flagged = false;   // a finding worth attention; drawn like an error frame
    // Named values for JSON (one object per record) and CSV (one column each), in order.
    std::vector<std::pair<std::string, std::string>> fields;
    // The shortest form, where even shortText does not fit: the value alone ("02255100") or
    // the command ("RDSR"); empty where shortText is that already.
    std::string briefText;
};

// The value of a named field, or empty.
inline std::string FieldValue(const LayerRecord& record, const std::string& name) {
    for (const auto& [field, value] : record.fields)
        if (field == name) return value;
    return {};
}

// A hex number's digits alone: "0x02255100" gives "02255100"; other texts stay as they are.
inline std::string HexDigits(const std::string& text) {
    return text.size() > 2 && text[0] == '0' && text[1] == 'x' ? text.substr(2) : text;
}

// Where a layer hands each record as soon as it is complete.
using RecordSink = std::function<void(LayerRecord&&)>;

}  // namespace layers
