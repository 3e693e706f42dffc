// What the host knows of each analyzer's frames and export file beyond the block layouts:
// the names of its frame kinds and flag bits, which kinds are register shifts, and how
// many lines its export file has for a given list of frames. Keyed by the name that
// GetAnalyzerName returns; each plug-in's facts live in its folder (contract_facts.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace contract {

constexpr uint8_t FlagError = 0x80;

struct FlagName {
    uint8_t bit;
    const char* name;
};

enum class ExportShape {
    // A header line, then one line per frame (JTAG).
    HeaderThenEveryFrame,
    // One row per frame of rowKind; the header goes out with the first frame whose kind is
    // not one of the quiet kinds, so frames of quiet kinds only leave the file empty (UNI/O).
    RowsOfOneKind,
};

// The items of an analyzer's stored settings blob, in order.
struct BlobItem {
    enum Kind { Text, Channel, Number } kind;
    const char* text;  // the tag a Text item must hold
};

struct AnalyzerFacts {
    const char* name;              // "UNI/O", "JTAG"
    const char* const* kindNames;  // by kind; kinds at or above kindCount have no name
    uint32_t kindCount;
    const FlagName* flagNames;  // the analyzer's own flag bits (FlagError is common)
    uint32_t flagNameCount;
    const uint8_t* shiftKinds;  // frames of these kinds shift bits and show their count
    uint32_t shiftKindCount;
    // A shift frame's bits are the markers of this kind on the channel of this label that
    // lie inside the frame: one per clock edge that shifted a bit.
    const char* bitMarkerLabel;
    uint32_t bitMarkerKind;
    // A frame of this kind starts a new transaction attempt (-1: the analyzer has none).
    // Discarded attempts keep the packet id of the attempt that follows them, so a host
    // that shows them numbers attempts itself.
    int32_t attemptStartKind;
    const BlobItem* blobItems;
    uint32_t blobItemCount;
    ExportShape exportShape;
    uint8_t rowKind;
    const uint8_t* quietKinds;
    uint32_t quietKindCount;
};

// The facts of every plug-in in the plug-in list that has a contract_facts.cpp, ended by a
// null; the build writes this table.
extern const AnalyzerFacts* const RegisteredFacts[];

// Null for an analyzer the host has no facts of.
const AnalyzerFacts* FactsFor(const std::string& analyzerName);

// "Shift-DR" for JTAG kind 4; empty when the kind has no name.
std::string KindName(const AnalyzerFacts* facts, uint8_t kind);
// Named bits joined by spaces ("MAK SAK", "error"); empty when none is set.
std::string FlagNames(const AnalyzerFacts* facts, uint8_t flags);
bool IsShiftKind(const AnalyzerFacts* facts, uint8_t kind);

// Why these bytes are not a settings blob of the analyzer ("27 bytes expected, not 410"),
// or empty when they are one (or the host knows no form for the analyzer).
std::string CheckSettingsBlob(const AnalyzerFacts* facts, const std::vector<uint8_t>& bytes);

// Counts the lines an export file must hold, fed the kinds of the frames in the order the
// export walks them.
class ExportLineCount {
public:
    explicit ExportLineCount(const AnalyzerFacts* facts) : facts_(facts) {}
    void Frame(uint8_t kind);
    // False when the host has no facts to count by.
    bool Expected(uint64_t& lines) const;

private:
    const AnalyzerFacts* facts_;
    uint64_t frames_ = 0;
    uint64_t rows_ = 0;
    bool headerDue_ = false;
};

}  // namespace contract

// How a plug-in's contract_facts.cpp defines its entry of RegisteredFacts:
// ANALYZER_CONTRACT_FACTS(jtag_analyzer) = {"JTAG", ...};
#define ANALYZER_CONTRACT_FACTS(plugin)                  \
    extern const contract::AnalyzerFacts plugin##_facts; \
    const contract::AnalyzerFacts plugin##_facts
