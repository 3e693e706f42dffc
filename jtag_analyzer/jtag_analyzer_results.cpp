#include "jtag_analyzer_results.h"

#include <algorithm>
#include <cstdio>

#include <analyzer_framework/text.h>

#include "decimal_limbs.h"
#include "jtag_analyzer_settings.h"
#include "tap_state.h"

namespace {

constexpr uint32_t MaximumDigits = 128;
constexpr uint32_t AsciiMaximumDigits = 32;
constexpr uint32_t BaseAsciiWithHex = 4;  // Ascii text followed by the Hex digits in parentheses
constexpr char ExportHeader[] = "Time [s];TAP state;TDI;TDO\n";

std::string Formatted(uint64_t value, NumberBase base, uint32_t minimumBits, uint32_t maximumDigits = MaximumDigits) {
    char text[NumberTextCapacity];
    FormatNumber(value, base, minimumBits, text, maximumDigits);
    return text;
}

}  // namespace

// ---- BitList ----

bool BitList::AddWord() {
    if (truncated_) return false;
    try {
        words_.push_back(0);
        return true;
    } catch (...) {
        // Keep the bits stored so far; the rest of this shift is dropped, never a gap.
        truncated_ = true;
        return false;
    }
}

uint64_t BitList::Pack(size_t index, uint32_t count) const {
    if (count == 0) return 0;
    const size_t word = index >> 6;
    const uint32_t offset = static_cast<uint32_t>(index & 63);
    uint64_t value = words_[word] << offset;
    if (offset != 0 && word + 1 < words_.size()) value |= words_[word + 1] >> (64 - offset);
    return value >> (64 - count);
}

size_t BitList::FirstOne() const {
    for (size_t w = 0; w < words_.size(); ++w) {
        if (words_[w] == 0) continue;
        size_t index = w * 64;
        for (uint64_t bit = uint64_t{1} << 63; (words_[w] & bit) == 0; bit >>= 1) ++index;
        return std::min(index, count_);
    }
    return count_;
}

void BitList::Reverse() {
    if (count_ < 2) return;
    // A word at a step: the words in reverse order with their bits reversed, then the whole
    // list moved up by the unused (zero) bits at the end of its last word.
    const size_t words = (count_ + 63) / 64;
    std::reverse(words_.begin(), words_.begin() + static_cast<std::ptrdiff_t>(words));
    for (size_t w = 0; w < words; ++w) {
        uint64_t v = words_[w];
        v = (v >> 1 & 0x5555555555555555ull) | (v & 0x5555555555555555ull) << 1;
        v = (v >> 2 & 0x3333333333333333ull) | (v & 0x3333333333333333ull) << 2;
        v = (v >> 4 & 0x0F0F0F0F0F0F0F0Full) | (v & 0x0F0F0F0F0F0F0F0Full) << 4;
        words_[w] = __builtin_bswap64(v);
    }
    const unsigned unused = static_cast<unsigned>(words * 64 - count_);
    if (unused == 0) return;
    for (size_t w = 0; w + 1 < words; ++w) words_[w] = words_[w] << unused | words_[w + 1] >> (64 - unused);
    words_[words - 1] <<= unused;
}

void BitList::Clear() {
    words_.clear();
    count_ = 0;
    truncated_ = false;
}

// ---- Texts ----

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

// ---- Results object ----

JtagAnalyzerResults::JtagAnalyzerResults(const JtagAnalyzerSettings& settings, const Analyzer& analyzer)
    : settings(settings), analyzer(analyzer) {}

JtagAnalyzerResults::~JtagAnalyzerResults() {
    std::lock_guard<std::mutex> lock(shiftRecordsMutex);
    shiftRecords.clear();
}

bool JtagAnalyzerResults::InsertShiftRecord(uint64_t frameStart, BitList& tdiBits, BitList& tdoBits) {
    bool stored = false;
    try {
        bool present;
        {
            std::lock_guard<std::mutex> lock(shiftRecordsMutex);
            present = shiftRecords.find(frameStart) != shiftRecords.end();
        }
        if (!present) {
            // Built outside the lock; only the worker inserts, so the key is still free.
            auto record = std::allocate_shared<ShiftRecord>(PlatformAllocator<ShiftRecord>());
            record->frameStart = frameStart;
            record->tdiBits = std::move(tdiBits);
            record->tdoBits = std::move(tdoBits);
            std::lock_guard<std::mutex> lock(shiftRecordsMutex);
            stored = shiftRecords.try_emplace(frameStart, std::move(record)).second;
        }
    } catch (...) {
        stored = false;  // out of memory: this record is lost, decoding goes on
    }
    tdiBits.Clear();
    tdoBits.Clear();
    return stored;
}

std::shared_ptr<const ShiftRecord> JtagAnalyzerResults::FindShiftRecord(uint64_t frameStart) const {
    std::lock_guard<std::mutex> lock(shiftRecordsMutex);
    const auto found = shiftRecords.find(frameStart);
    return found == shiftRecords.end() ? nullptr : found->second;
}

size_t JtagAnalyzerResults::ShiftRecordCount() const {
    std::lock_guard<std::mutex> lock(shiftRecordsMutex);
    return shiftRecords.size();
}

void JtagAnalyzerResults::BuildBubbleText(uint64_t frameIndex, const ChannelId& channel, NumberBase base) {
    try {
        ClearResultText();
        const ResultFrame frame = FrameAt(frameIndex);
        if (channel == settings.tmsChannel) {
            AddResultText(TapStateName(frame.kind));
            AddResultText(TapStateShortName(frame.kind));
            return;
        }
        const bool onTdi = channel == settings.tdiChannel;
        if (!onTdi && channel != settings.tdoChannel) return;
        const auto record = FindShiftRecord(static_cast<uint64_t>(frame.firstSample));
        if (!record) return;
        // A text of ResultPieceLimit characters or more is left out by AddResultText anyway.
        const std::string text = BitsText(onTdi ? record->tdiBits : record->tdoBits, base, ResultPieceLimit);
        AddResultText(text.c_str());
    } catch (...) {
    }
}

void JtagAnalyzerResults::BuildFrameTableText(uint64_t frameIndex, NumberBase base) {
    const ResultFrame frame = FrameAt(frameIndex);
    ClearResultText();
    char text[NumberTextCapacity];
    FormatNumber(frame.value1, base, 8, text, MaximumDigits);
    AddResultText(text);
}

void JtagAnalyzerResults::NotSupportedText() {
    ClearResultText();
    AddResultText("not supported");
}

void JtagAnalyzerResults::BuildPacketTableText(uint64_t, NumberBase) { NotSupportedText(); }
void JtagAnalyzerResults::BuildTransactionTableText(uint64_t, NumberBase) { NotSupportedText(); }

void JtagAnalyzerResults::ExportToFile(const char* path, NumberBase base, uint32_t) {
    std::FILE* file = OpenExportFile(path, false);
    try {
        const int64_t reference = analyzer.ReferenceSample();
        const uint32_t sampleRate = analyzer.SampleRateHz();
        // Each line is flushed before its progress call, so that what the host is told is
        // written is in the file; the first write that fails ends the export there, and the
        // host is never told it is complete.
        if (!WriteExportText(ExportHeader, sizeof ExportHeader - 1, file)) {
            CloseExportFile(file);
            return;
        }

        const uint64_t count = FrameCount();
        std::string line;
        for (uint64_t i = 0; i < count; ++i) {
            const ResultFrame frame = FrameAt(i);
            char time[TimeTextCapacity];
            FormatTime(frame.firstSample, reference, sampleRate, time);
            line = time;
            line += ';';
            line += TapStateName(frame.kind);
            line += ';';
            std::shared_ptr<const ShiftRecord> record;
            if (frame.kind == ShiftIr || frame.kind == ShiftDr) {
                record = FindShiftRecord(static_cast<uint64_t>(frame.firstSample));
            }
            if (record) {
                AppendExportField(line, BitsText(record->tdiBits, base), ';');
                line += ';';
                AppendExportField(line, BitsText(record->tdoBits, base), ';');
            } else {
                line += ';';
            }
            line += '\n';
            if (!WriteExportText(line.data(), static_cast<uint32_t>(line.size()), file) || ExportProgress(i, count)) {
                CloseExportFile(file);
                return;
            }
        }
        ExportProgress(count, count);
    } catch (...) {
        // Out of memory while rendering: the lines written so far stay in the file.
    }
    CloseExportFile(file);
}
