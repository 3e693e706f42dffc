#include "contract/analyzer_facts.h"

#include <cstring>

namespace contract {

const AnalyzerFacts* FactsFor(const std::string& analyzerName) {
    for (const AnalyzerFacts* const* facts = RegisteredFacts; *facts; ++facts)
        if (analyzerName == (*facts)->name) return *facts;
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
    // The exact size is settled first, because the loop below reads at its offsets without further
    // bounds checks.
    if (bytes.size() != expected)
        return std::to_string(expected) + " bytes expected, not " + std::to_string(bytes.size());
    size_t at = 0;
    for (uint32_t i = 0; i < facts->blobItemCount; ++i) {
        const BlobItem& item = facts->blobItems[i];
        if (item.kind == BlobItem::Text) {
            const size_t length = std::strlen(item.text) + 1;
            // The length includes the closing zero, so a longer text that merely starts with the
            // tag is refused.
            if (std::memcmp(bytes.data() + at, item.text, length) != 0)
                return std::string("it does not begin with \"") + item.text + "\"";
            at += length;
        } else if (item.kind == BlobItem::Channel) {
            // Little-endian. The top byte is widened to unsigned before its shift, so that it does
            // not run into the sign bit of an int.
            const uint32_t index =
                bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
            // A channel number, or none (every bit set).
            if (index >= 16 && index != 0xFFFFFFFFu) return "item " + std::to_string(i + 1) + " is no channel";
            // A channel item takes 8 bytes, but only the first four, the index, are checked.
            at += 8;
        } else {
            at += 4;
        }
    }
    return {};
}

// Every frame is counted, since the JTAG shape needs just that; rows and the header matter only
// for the other shape. Header, Address8, Data, Data gives one header and two rows, so 3 lines,
// while Address8 alone gives 0.
void ExportLineCount::Frame(uint8_t kind) {
    ++frames_;
    if (!facts_ || facts_->exportShape != ExportShape::RowsOfOneKind) return;
    if (kind == facts_->rowKind) ++rows_;
    bool quiet = false;
    for (uint32_t i = 0; i < facts_->quietKindCount; ++i) quiet = quiet || facts_->quietKinds[i] == kind;
    if (!quiet) headerDue_ = true;
}

// Leaves lines untouched when it returns false. With no frames at all, JTAG still expects its
// header line, so 1.
bool ExportLineCount::Expected(uint64_t& lines) const {
    if (!facts_) return false;
    if (facts_->exportShape == ExportShape::HeaderThenEveryFrame) lines = 1 + frames_;
    else lines = headerDue_ ? 1 + rows_ : 0;
    return true;
}

}  // namespace contract
