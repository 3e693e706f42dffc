// The host's writer of one captured channel's run store: 16384-word chunks with their
// chunk table and a position index entry every 32 words, runs of one level merged, a
// zero-length word for a level change that takes no time. The writer owns every array.
// The common steps (a merge into the last word, a word appended inside a chunk) are
// inline: an import makes one or two of them per edge.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "contract/contract_layout.h"

namespace capture {

class RunStoreWriter {
public:
    RunStoreWriter();
    RunStoreWriter(const RunStoreWriter&) = delete;
    RunStoreWriter& operator=(const RunStoreWriter&) = delete;

    // Extends the current level by a length in hundredths of a sample.
    void Extend(uint64_t hundredths) {
        if (last_ && hundredths <= MaxPiece) {
            uint32_t last = *last_;
            uint32_t piece = static_cast<uint32_t>(hundredths);
            // Both lengths are below 2^31, so their sum cannot wrap.
            if ((last & contract::RunLevelBit) == LevelBit() &&
                (last & contract::RunLengthMask) + piece <= MaxMergedLength) {
                *last_ = last + piece;
                Advance(piece);
                return;
            }
        }
        ExtendInPieces(hundredths);
    }
    // Extends the current level up to a position (nothing when already there).
    void ExtendTo(uint64_t position) {
        uint64_t end = End();
        if (position > end) Extend(position - end);
    }
    // Changes the current level; no time passes.
    void LevelTo(bool high) {
        if (high == level_) return;
        level_ = high;
        if (!last_) return;  // an empty store only remembers the level
        uint32_t last = *last_;
        if ((last & contract::RunLevelBit) == LevelBit() && (last & contract::RunLengthMask) <= MaxMergedLength) return;
        AppendWord(LevelBit());
    }

    // A level change at a position past the end: the current run is closed there and the
    // other level begins. The same store as ExtendTo and LevelTo give, with one word
    // written instead of a merge and a word.
    void ToggleAt(uint64_t position) {
        uint64_t length = position - End();
        if (!last_ || (*last_ & contract::RunLengthMask) != 0 || length > MaxMergedLength) {
            ExtendTo(position);
            LevelTo(!level_);
            return;
        }
        // The last word is the current level's, of no length yet: it takes the run.
        uint32_t piece = static_cast<uint32_t>(length);
        *last_ |= piece;
        Advance(piece);
        level_ = !level_;
        AppendWord(LevelBit());
    }

    // Level changes at base + offsets[0], base + offsets[1], ... (offsets increasing, the
    // first past the end): the same store as ToggleAt at each, written with the store's
    // state in locals (an import's dense stretch).
    void TogglesAt(uint64_t base, const uint32_t* offsets, size_t count);

    bool CurrentLevel() const { return level_; }
    uint64_t EndPosition() const { return header_.endPosition; }
    const contract::RunStoreHeader& Header() const { return header_; }

private:
    static constexpr uint32_t MaxPiece = 0x7FFFFFFFu;
    static constexpr uint32_t MaxMergedLength = 0x7FFFFFFEu;
    static_assert((contract::WordsPerChunk & (contract::WordsPerChunk - 1)) == 0, "slots are masked");

    uint32_t LevelBit() const { return level_ ? contract::RunLevelBit : 0; }
    // The end position is kept in two 32-bit halves that the steps read and write as
    // such: a 64-bit load of a value just stored in halves stalls on x86.
    uint64_t End() const { return uint64_t{endHigh_} << 32 | endLow_; }
    void Advance(uint32_t piece) {
        uint32_t low = endLow_ + piece;
        endHigh_ += low < piece;
        endLow_ = low;
        header_.endPosition = End();  // for readers of the header; not read back here
    }
    void AppendWord(uint32_t word) {
        uint32_t slot = header_.runCount & (contract::WordsPerChunk - 1);
        if (slot == 0) StartChunk();
        if (slot % contract::WordsPerIndexEntry == 0) index_[slot / contract::WordsPerIndexEntry] = End();
        last_ = chunk_ + slot;
        *last_ = word;
        ++header_.runCount;
    }
    void ExtendInPieces(uint64_t hundredths);
    void StartChunk();

    std::vector<std::unique_ptr<uint32_t[]>> words_;
    std::vector<std::unique_ptr<uint64_t[]>> indexes_;
    std::vector<contract::ChunkEntry> table_;
    contract::RunStoreHeader header_{};
    uint32_t* chunk_ = nullptr;  // the words of the last chunk
    uint64_t* index_ = nullptr;  // its position index
    uint32_t* last_ = nullptr;   // the last word, none while the store is empty
    uint32_t endLow_ = 0, endHigh_ = 0;
    bool level_ = false;
};

}  // namespace capture
