#include "contract/analyzer_facts.h"

#include <cstring>
#include <iterator>

namespace contract {
namespace {

constexpr const char* UnioKinds[] = {"Header",     "Address8",    "Address12",    "Data",
                                     "InvalidBit", "MakRequired", "NoSakRequired"};
constexpr FlagName UnioFlags[] = {{0x02, "MAK"}, {0x01, "SAK"}};
constexpr uint8_t UnioAddressKinds[] = {1, 2};

// TAP states by number, as the JTAG analyzer stores them in a frame's kind.
constexpr const char* TapStates[] = {"Test-Logic-Reset", "Run-Test/Idle",  "Select-DR-Scan", "Capture-DR",
                                     "Shift-DR",         "Exit1-DR",       "Pause-DR",       "Exit2-DR",
                                     "Update-DR",        "Select-IR-Scan", "Capture-IR",     "Shift-IR",
                                     "Exit1-IR",         "Pause-IR",       "Exit2-IR",       "Update-IR"};
static_assert(std::size(TapStates) == 16);
constexpr uint8_t JtagShiftKinds[] = {4, 11};

constexpr BlobItem UnioBlob[] = {{BlobItem::Text, "VorlixUnioAnalyzer"}, {BlobItem::Channel, nullptr}};
// TMS, TCK, TDI, TDO, TRST, then the initial state and the two bit orders.
constexpr BlobItem JtagBlob[] = {{BlobItem::Channel, nullptr}, {BlobItem::Channel, nullptr},
                                 {BlobItem::Channel, nullptr}, {BlobItem::Channel, nullptr},
                                 {BlobItem::Channel, nullptr}, {BlobItem::Number, nullptr},
                                 {BlobItem::Number, nullptr},  {BlobItem::Number, nullptr}};

// SWD frame kinds by number; only packets are export rows.
constexpr const char* SwdKinds[] = {"Packet",        "LineReset",      "JtagToSwd",  "SwdToJtag", "SwdToDormant",
                                    "JtagToDormant", "SelectionAlert", "Activation", "Idle",      "Unrecognised"};
constexpr uint8_t SwdQuietKinds[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
constexpr BlobItem SwdBlob[] = {{BlobItem::Text, "SwdAnalyzerSettings"},
                                {BlobItem::Channel, nullptr},
                                {BlobItem::Channel, nullptr},
                                {BlobItem::Number, nullptr}};

constexpr AnalyzerFacts Known[] = {
    {"UNI/O", UnioKinds, std::size(UnioKinds), UnioFlags, std::size(UnioFlags), nullptr, 0, nullptr, 0, 0, UnioBlob,
     std::size(UnioBlob), ExportShape::RowsOfOneKind, 3, UnioAddressKinds, std::size(UnioAddressKinds)},
    {"JTAG", TapStates, std::size(TapStates), nullptr, 0, JtagShiftKinds, std::size(JtagShiftKinds), "TCK", 4, -1,
     JtagBlob, std::size(JtagBlob), ExportShape::HeaderThenEveryFrame, 0, nullptr, 0},
    {"SWD", SwdKinds, std::size(SwdKinds), nullptr, 0, nullptr, 0, nullptr, 0, -1, SwdBlob, std::size(SwdBlob),
     ExportShape::RowsOfOneKind, 0, SwdQuietKinds, std::size(SwdQuietKinds)},
};

}  // namespace

const AnalyzerFacts* FactsFor(const std::string& analyzerName) {
    for (const AnalyzerFacts& facts : Known)
        if (analyzerName == facts.name) return &facts;
    return nullptr;
}

std::string KindName(const AnalyzerFacts* facts, uint8_t kind) {
    return facts && kind < facts->kindCount ? facts->kindNames[kind] : "";
}

std::string FlagNames(const AnalyzerFacts* facts, uint8_t flags) {
    std::string names;
    auto add = [&names](const char* name) { names += (names.empty() ? "" : " ") + std::string(name); };
    for (uint32_t i = 0; facts && i < facts->flagNameCount; ++i)
        if (flags & facts->flagNames[i].bit) add(facts->flagNames[i].name);
    if (flags & FlagError) add("error");
    return names;
}

bool IsShiftKind(const AnalyzerFacts* facts, uint8_t kind) {
    for (uint32_t i = 0; facts && i < facts->shiftKindCount; ++i)
        if (facts->shiftKinds[i] == kind) return true;
    return false;
}

std::string CheckSettingsBlob(const AnalyzerFacts* facts, const std::vector<uint8_t>& bytes) {
    if (!facts) return {};
    size_t expected = 0;
    for (uint32_t i = 0; i < facts->blobItemCount; ++i) {
        const BlobItem& item = facts->blobItems[i];
        expected += item.kind == BlobItem::Text ? std::strlen(item.text) + 1 : item.kind == BlobItem::Channel ? 8 : 4;
    }
    if (bytes.size() != expected)
        return std::to_string(expected) + " bytes expected, not " + std::to_string(bytes.size());
    size_t at = 0;
    for (uint32_t i = 0; i < facts->blobItemCount; ++i) {
        const BlobItem& item = facts->blobItems[i];
        if (item.kind == BlobItem::Text) {
            const size_t length = std::strlen(item.text) + 1;
            if (std::memcmp(bytes.data() + at, item.text, length) != 0)
                return std::string("it does not begin with \"") + item.text + "\"";
            at += length;
        } else if (item.kind == BlobItem::Channel) {
            const uint32_t index =
                bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
            // A channel number, or none (every bit set).
            if (index >= 16 && index != 0xFFFFFFFFu) return "item " + std::to_string(i + 1) + " is no channel";
            at += 8;
        } else {
            at += 4;
        }
    }
    return {};
}

void ExportLineCount::Frame(uint8_t kind) {
    ++frames_;
    if (!facts_ || facts_->exportShape != ExportShape::RowsOfOneKind) return;
    if (kind == facts_->rowKind) ++rows_;
    bool quiet = false;
    for (uint32_t i = 0; i < facts_->quietKindCount; ++i) quiet = quiet || facts_->quietKinds[i] == kind;
    if (!quiet) headerDue_ = true;
}

bool ExportLineCount::Expected(uint64_t& lines) const {
    if (!facts_) return false;
    if (facts_->exportShape == ExportShape::HeaderThenEveryFrame) lines = 1 + frames_;
    else lines = headerDue_ ? 1 + rows_ : 0;
    return true;
}

}  // namespace contract
