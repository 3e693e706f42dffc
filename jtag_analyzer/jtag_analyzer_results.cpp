#include "jtag_analyzer_results.h"

#include <algorithm>
#include <cstdio>

#include <emmintrin.h>

#include <analyzer_framework/text.h>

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

// Decimal value of a bit list in limbs of 10^9, least significant limb first.
// The list is read 29 bits at a time: value = value * 2^29 + next 29 bits.
constexpr uint32_t LimbBase = 1000000000u;
constexpr uint32_t LimbStepBits = 29;
// High word of ceil(2^84 / 5^9). For a 32-bit a, floor(a * this / 2^32) is
// floor(a * 2^29 / 10^9) or one less (the dropped low word adds less than 0.22), so the
// remainder a * 2^29 - quotient * 10^9 stays below 1.22 * 10^9.
constexpr uint32_t LimbStepReciprocal = 0x89705f41u;

// Multiplies the limbs by 2^29 and adds chunk (below 2^29). Limbs are left unnormalised,
// below 2.7 * 10^9 (a = 1.22 * 10^9 + 0.537 a has its fixed point below that), so each
// limb's quotient depends only on its own old value and no carry runs along the limbs.
// With no carry chain, four limbs at a time go through SSE2 (both builds have it): the
// quotients of a group, then each limb takes the quotient of the limb below it.
void ShiftInChunk(std::vector<uint32_t>& limbs, uint32_t chunk) {
    uint32_t carry = chunk;
    uint32_t* const data = limbs.data();
    const size_t count = limbs.size();
    size_t i = 0;
    const __m128i reciprocal = _mm_set1_epi32(static_cast<int>(LimbStepReciprocal));
    const __m128i base = _mm_set1_epi32(static_cast<int>(LimbBase));
    const __m128i evenLanes = _mm_set_epi32(0, -1, 0, -1);
    const __m128i oddLanes = _mm_set_epi32(-1, 0, -1, 0);
    for (; i + 4 <= count; i += 4) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        // High words of a * reciprocal: lanes 0 and 2 from one multiply, 1 and 3 from another.
        const __m128i evenQuotients = _mm_srli_epi64(_mm_mul_epu32(a, reciprocal), 32);
        const __m128i oddQuotients = _mm_and_si128(_mm_mul_epu32(_mm_srli_epi64(a, 32), reciprocal), oddLanes);
        const __m128i quotients = _mm_or_si128(evenQuotients, oddQuotients);
        // Low words of quotient * 10^9.
        const __m128i evenProducts = _mm_and_si128(_mm_mul_epu32(quotients, base), evenLanes);
        const __m128i oddProducts = _mm_slli_epi64(_mm_mul_epu32(_mm_srli_epi64(quotients, 32), base), 32);
        const __m128i products = _mm_or_si128(evenProducts, oddProducts);
        // Each limb's carry is the quotient of the one below; the lowest takes `carry`.
        const __m128i carries = _mm_or_si128(_mm_slli_si128(quotients, 4), _mm_cvtsi32_si128(static_cast<int>(carry)));
        const __m128i result =
            _mm_add_epi32(_mm_sub_epi32(_mm_slli_epi32(a, static_cast<int>(LimbStepBits)), products), carries);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(data + i), result);
        carry = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(quotients, 12)));
    }
    for (; i < count; ++i) {
        const uint32_t a = data[i];
        const uint32_t quotient = static_cast<uint32_t>((uint64_t{a} * LimbStepReciprocal) >> 32);
        data[i] = (a << LimbStepBits) - quotient * LimbBase + carry;
        carry = quotient;
    }
    if (carry != 0) limbs.push_back(carry);
}

void NormaliseLimbs(std::vector<uint32_t>& limbs) {
    uint32_t carry = 0;
    for (uint32_t& limb : limbs) {
        const uint32_t v = limb + carry;
        limb = v % LimbBase;
        carry = v / LimbBase;
    }
    if (carry != 0) limbs.push_back(carry);
    while (limbs.size() > 1 && limbs.back() == 0) limbs.pop_back();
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
    for (size_t i = 0, j = count_ - 1; i < j; ++i, --j) {
        const uint64_t bitI = uint64_t{1} << (63 - (i & 63));
        const uint64_t bitJ = uint64_t{1} << (63 - (j & 63));
        const bool valueI = (words_[i >> 6] & bitI) != 0;
        const bool valueJ = (words_[j >> 6] & bitJ) != 0;
        if (valueI == valueJ) continue;
        words_[i >> 6] ^= bitI;
        words_[j >> 6] ^= bitJ;
    }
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
        case static_cast<uint32_t>(NumberBase::Hex):
            return ChunkedBitsText(bits, base, limit);
        case static_cast<uint32_t>(NumberBase::Decimal):
            return DecimalBitsText(bits, limit);
        case static_cast<uint32_t>(NumberBase::Ascii):
            return AsciiBitsText(bits, limit);
        case BaseAsciiWithHex: {
            std::string text = AsciiBitsText(bits, limit);
            if (text.size() >= limit) return text;
            text += " (";
            text += ChunkedBitsText(bits, NumberBase::Hex, limit - text.size());
            text += ")";
            return text;
        }
        default:
            return {};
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

    std::vector<uint32_t> limbs;
    limbs.reserve(significant / 29 + 2);
    size_t index = first;
    const uint32_t head = static_cast<uint32_t>(significant % LimbStepBits);
    if (head != 0) {
        limbs.push_back(static_cast<uint32_t>(bits.Pack(index, head)));
        index += head;
    } else {
        limbs.push_back(0);
    }
    for (; index < n; index += LimbStepBits) {
        ShiftInChunk(limbs, static_cast<uint32_t>(bits.Pack(index, LimbStepBits)));
    }
    NormaliseLimbs(limbs);

    std::string text;
    text.reserve(limbs.size() * 9 + 1);
    char digits[16];
    std::snprintf(digits, sizeof digits, "%u", static_cast<unsigned>(limbs.back()));
    text += digits;
    for (size_t i = limbs.size() - 1; i-- > 0;) {
        uint32_t limb = limbs[i];
        for (int d = 8; d >= 0; --d) {
            digits[d] = static_cast<char>('0' + limb % 10);
            limb /= 10;
        }
        text.append(digits, 9);
    }
    return text;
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
                line += BitsText(record->tdiBits, base);
                line += ';';
                line += BitsText(record->tdoBits, base);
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
