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

BitList::BitList(BitList&& other) noexcept
    : words_(other.words_), capacity_(other.capacity_), count_(other.count_), truncated_(other.truncated_) {
    other.words_ = nullptr;
    other.capacity_ = other.count_ = 0;
    other.truncated_ = false;
}

BitList& BitList::operator=(BitList&& other) noexcept {
    if (this != &other) {
        platform::HeapFree(words_);
        words_ = other.words_;
        capacity_ = other.capacity_;
        count_ = other.count_;
        truncated_ = other.truncated_;
        other.words_ = nullptr;
        other.capacity_ = other.count_ = 0;
        other.truncated_ = false;
    }
    return *this;
}

BitList::BitList(const BitList& other) { *this = other; }

BitList& BitList::operator=(const BitList& other) {
    if (this == &other) return *this;
    Clear();
    const size_t words = other.WordCount();
    if (words > capacity_) {
        auto* fresh = static_cast<uint64_t*>(platform::HeapAllocate(words * sizeof(uint64_t)));
        if (fresh == nullptr) {
            truncated_ = true;
            return *this;
        }
        platform::HeapFree(words_);
        words_ = fresh;
        capacity_ = words;
    }
    if (words != 0) std::memcpy(words_, other.words_, words * sizeof(uint64_t));
    count_ = other.count_;
    truncated_ = other.truncated_;
    return *this;
}

BitList::~BitList() { platform::HeapFree(words_); }

bool BitList::AddWord() {
    if (truncated_) return false;
    const size_t used = WordCount();
    if (used == capacity_) {
        const size_t grown = capacity_ == 0 ? 4 : capacity_ * 2;
        void* fresh = grown > SIZE_MAX / sizeof(uint64_t) ? nullptr : platform::HeapAllocate(grown * sizeof(uint64_t));
        if (fresh == nullptr) {
            // Keep the bits stored so far; the rest of this shift is dropped, never a gap.
            truncated_ = true;
            return false;
        }
        if (used != 0) std::memcpy(fresh, words_, used * sizeof(uint64_t));
        platform::HeapFree(words_);
        words_ = static_cast<uint64_t*>(fresh);
        capacity_ = grown;
    }
    words_[used] = 0;
    return true;
}

uint64_t BitList::Pack(size_t index, uint32_t count) const {
    if (count == 0) return 0;
    const size_t word = index >> 6;
    const uint32_t offset = static_cast<uint32_t>(index & 63);
    uint64_t value = words_[word] << offset;
    if (offset != 0 && word + 1 < WordCount()) value |= words_[word + 1] >> (64 - offset);
    return value >> (64 - count);
}

size_t BitList::FirstOne() const {
    for (size_t w = 0; w < WordCount(); ++w) {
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
    std::reverse(words_, words_ + words);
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

// Keeps the words for the next shift.
void BitList::Clear() {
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
    : settings(settings), analyzer(analyzer) {
    // MinGW's threads library sets a mutex up, with an allocation, on its first lock: done
    // here, so that the worker's first insertion cannot meet a full heap there.
    std::lock_guard<std::mutex> lock(shiftRecordsMutex);
}

JtagAnalyzerResults::~JtagAnalyzerResults() {
    std::lock_guard<std::mutex> lock(shiftRecordsMutex);
    for (size_t i = 0; i < recordCount; ++i) {
        ShiftRecord* record = recordPages[i / RecordsPerPage]->records[i % RecordsPerPage];
        record->~ShiftRecord();
        platform::HeapFree(record);
    }
    for (size_t page = 0; page < (recordCount + RecordsPerPage - 1) / RecordsPerPage; ++page)
        platform::HeapFree(recordPages[page]);
    platform::HeapFree(recordPages);
}

bool JtagAnalyzerResults::InsertShiftRecord(uint64_t frameStart, BitList& tdiBits, BitList& tdoBits) {
    const bool stored = [&] {
        // Only the worker inserts, so the count and the last key are read without the lock.
        if (recordCount != 0) {
            const size_t last = recordCount - 1;
            if (frameStart <= recordPages[last / RecordsPerPage]->starts[last % RecordsPerPage]) return false;
        }
        const size_t slot = recordCount % RecordsPerPage;
        const size_t page = recordCount / RecordsPerPage;
        RecordPage* freshPage = nullptr;
        RecordPage** freshTable = nullptr;
        size_t freshCapacity = recordPageCapacity;
        if (slot == 0) {
            freshPage = static_cast<RecordPage*>(platform::HeapAllocate(sizeof(RecordPage)));
            if (freshPage == nullptr) return false;
            if (page == recordPageCapacity) {
                freshCapacity = recordPageCapacity == 0 ? 16 : recordPageCapacity * 2;
                freshTable = static_cast<RecordPage**>(platform::HeapAllocate(freshCapacity * sizeof(RecordPage*)));
                if (freshTable == nullptr) {
                    platform::HeapFree(freshPage);
                    return false;
                }
                if (page != 0) std::memcpy(freshTable, recordPages, page * sizeof(RecordPage*));
            }
        }
        void* memory = platform::HeapAllocate(sizeof(ShiftRecord));
        if (memory == nullptr) {
            platform::HeapFree(freshPage);
            platform::HeapFree(freshTable);
            return false;
        }
        auto* record = new (memory) ShiftRecord;
        record->frameStart = frameStart;
        record->tdiBits = std::move(tdiBits);
        record->tdoBits = std::move(tdoBits);

        std::lock_guard<std::mutex> lock(shiftRecordsMutex);
        if (freshTable != nullptr) {
            platform::HeapFree(recordPages);
            recordPages = freshTable;
            recordPageCapacity = freshCapacity;
        }
        if (freshPage != nullptr) recordPages[page] = freshPage;
        recordPages[page]->starts[slot] = frameStart;
        recordPages[page]->records[slot] = record;
        ++recordCount;
        return true;
    }();
    tdiBits.Clear();
    tdoBits.Clear();
    return stored;
}

ShiftRecord* JtagAnalyzerResults::FindLocked(uint64_t frameStart) const {
    // The first record whose start is not below frameStart, by halving over all records.
    size_t low = 0, high = recordCount;
    while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (recordPages[middle / RecordsPerPage]->starts[middle % RecordsPerPage] < frameStart) low = middle + 1;
        else high = middle;
    }
    if (low == recordCount) return nullptr;
    const RecordPage& page = *recordPages[low / RecordsPerPage];
    return page.starts[low % RecordsPerPage] == frameStart ? page.records[low % RecordsPerPage] : nullptr;
}

const ShiftRecord* JtagAnalyzerResults::FindShiftRecord(uint64_t frameStart) const {
    std::lock_guard<std::mutex> lock(shiftRecordsMutex);
    return FindLocked(frameStart);
}

size_t JtagAnalyzerResults::ShiftRecordCount() const {
    std::lock_guard<std::mutex> lock(shiftRecordsMutex);
    return recordCount;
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
            const ShiftRecord* record = nullptr;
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
