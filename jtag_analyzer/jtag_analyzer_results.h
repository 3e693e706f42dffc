// JTAG results: frames per TAP state visit, and the bits shifted in Shift-DR / Shift-IR.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include <analyzer_framework/analyzer.h>
#include <analyzer_framework/analyzer_results.h>
#include <platform/platform.h>

class JtagAnalyzerSettings;

static_assert(std::endian::native == std::endian::little, "BitList writes the halves of its words");

// A list of 0/1 values packed 64 to a word; element 0 sits in the top bit of word 0.
// When memory runs out the list keeps the elements it already holds and drops the rest.
// Its words come from the platform heap and a failed allocation is a return value, not
// an exception: the worker fills these lists, and on Windows a C++ exception thrown when
// memory is gone needs memory itself (the run-time sets up a thread's exception state and
// the lock of its emergency pool on first use, and recursed there until the stack ran out).
class BitList {
public:
    BitList() = default;
    BitList(BitList&& other) noexcept;
    BitList& operator=(BitList&& other) noexcept;
    // A copy that cannot get its memory is an empty, truncated list.
    BitList(const BitList& other);
    BitList& operator=(const BitList& other);
    ~BitList();

    size_t Size() const { return count_; }
    bool Empty() const { return count_ == 0; }
    bool Truncated() const { return truncated_; }
    uint8_t At(size_t index) const { return static_cast<uint8_t>((words_[index >> 6] >> (63 - (index & 63))) & 1u); }

    // Worker thread, once per shift clock: no allocation except one word per 64 bits.
    [[gnu::always_inline]] void PushBack(bool bit) {
        const size_t slot = count_ & 63;
        if (slot == 0 && !AddWord()) return;
        // Without a branch on the bit (shifted data has no pattern to predict), and on the
        // word's 32-bit half only: a 64-bit load of a word just stored in halves stalls.
        unsigned char* half = reinterpret_cast<unsigned char*>(&words_[count_ >> 6]) + (slot < 32 ? 4 : 0);
        uint32_t bits;
        std::memcpy(&bits, half, sizeof bits);
        bits |= uint32_t{bit} << (31 - (slot & 31));
        std::memcpy(half, &bits, sizeof bits);
        ++count_;
    }

    // Up to 64 elements from index, the first one most significant.
    uint64_t Pack(size_t index, uint32_t count) const;
    // Index of the first element that is 1, or Size() when there is none.
    size_t FirstOne() const;
    void Reverse();
    void Clear();

private:
    bool AddWord();
    size_t WordCount() const { return (count_ + 63) / 64; }

    uint64_t* words_ = nullptr;
    size_t capacity_ = 0;  // words
    size_t count_ = 0;
    bool truncated_ = false;
};

// The bits of one stored Shift-DR or Shift-IR frame; immutable once stored.
struct ShiftRecord {
    uint64_t frameStart = 0;
    BitList tdiBits;
    BitList tdoBits;
};

// Renders a bit list (element 0 most significant) in a display base, for any length.
// With a limit, a text that would reach limit characters may come back as any text of
// at least that length, so that bubble texts too long to show are not built in full.
std::string BitsText(const BitList& bits, NumberBase base, size_t limit = SIZE_MAX);
std::string ChunkedBitsText(const BitList& bits, NumberBase base, size_t limit = SIZE_MAX);
std::string DecimalBitsText(const BitList& bits, size_t limit = SIZE_MAX);
std::string AsciiBitsText(const BitList& bits, size_t limit = SIZE_MAX);

class JtagAnalyzerResults : public AnalyzerResults {
public:
    JtagAnalyzerResults(const JtagAnalyzerSettings& settings, const Analyzer& analyzer);
    ~JtagAnalyzerResults();

    ANALYZER_FRAMEWORK_DELETING_DESTRUCTOR(JtagAnalyzerResults)
    void BuildBubbleText(uint64_t frameIndex, const ChannelId& channel, NumberBase base) override;
    void ExportToFile(const char* path, NumberBase base, uint32_t exportTypeId) override;
    void BuildFrameTableText(uint64_t frameIndex, NumberBase base) override;
    void BuildPacketTableText(uint64_t packetId, NumberBase base) override;
    void BuildTransactionTableText(uint64_t id, NumberBase base) override;

    // Worker thread: stores the bits of a closed shift frame. Frame starts come in
    // increasing order; a key at or before the last one stored is refused (a key already
    // present keeps its record). Both lists are left empty. Returns false when the record
    // was not stored; out of memory, nothing is thrown.
    bool InsertShiftRecord(uint64_t frameStart, BitList& tdiBits, BitList& tdoBits);
    // Any thread: the record stored under a frame start, or null. Records live as long
    // as the results object and never change once stored.
    const ShiftRecord* FindShiftRecord(uint64_t frameStart) const;
    size_t ShiftRecordCount() const;

private:
    void NotSupportedText();

    // Records in frame-start order, in pages of a fixed size so that no large block has
    // to be found near the memory ceiling; the page table alone grows by doubling.
    static constexpr size_t RecordsPerPage = 1024;
    struct RecordPage {
        uint64_t starts[RecordsPerPage];
        ShiftRecord* records[RecordsPerPage];
    };
    ShiftRecord* FindLocked(uint64_t frameStart) const;

    const JtagAnalyzerSettings& settings;
    const Analyzer& analyzer;
    // The worker inserts while text and export slots look up on host threads; records are
    // never changed after insertion, so readers hold the lock only for the lookup.
    mutable std::mutex shiftRecordsMutex;
    RecordPage** recordPages = nullptr;
    size_t recordPageCapacity = 0;
    size_t recordCount = 0;
};
