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
};

// How JSON writes a field's value: Text as a string; Number as an integer read from the
// decimal or 0x-hex text the record holds (null when the record leaves it empty).
enum class FieldKind { Text, Number };

struct FieldName {
    const char* name;
    FieldKind kind;
};

// Where a layer hands each record as soon as it is complete.
using RecordSink = std::function<void(LayerRecord&&)>;

}  // namespace layers
