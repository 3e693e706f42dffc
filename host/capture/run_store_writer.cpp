#include "capture/run_store_writer.h"

#include <algorithm>

namespace capture {

RunStoreWriter::RunStoreWriter() = default;

void RunStoreWriter::StartChunk() {
    // The words are not cleared: readers see only the runCount words written, and clearing
    // would touch every page an extra time.
    words_.push_back(std::make_unique_for_overwrite<uint32_t[]>(contract::WordsPerChunk));
    indexes_.push_back(std::make_unique<uint64_t[]>(contract::IndexEntriesPerChunk));
    chunk_ = words_.back().get();
    index_ = indexes_.back().get();
    table_.push_back({End(), chunk_, index_});
    header_.chunkTable = table_.data();
    header_.chunkCount = static_cast<uint32_t>(table_.size());
}

void RunStoreWriter::TogglesAt(uint64_t base, const uint32_t* offsets, size_t count) {
    constexpr uint32_t SlotMask = contract::WordsPerChunk - 1;
    size_t i = 0;
    while (i < count) {
        // The quick form closes the open word (the current level's, of no length yet) and
        // opens the next inside the chunk; ToggleAt takes the rest (a new chunk, a run too
        // long for one word, an open word that has a length).
        const uint64_t end = End();
        const uint32_t slot = (header_.runCount - 1) & SlotMask;
        if (!last_ || (*last_ & contract::RunLengthMask) != 0 || slot == SlotMask ||
            base + offsets[i] - end > MaxMergedLength) {
            ToggleAt(base + offsets[i++]);
            continue;
        }
        // Positions relative to the base in 32 bits: differences modulo 2^32 are the runs'
        // lengths, the first one's included (checked above to fit a word).
        uint32_t previous = static_cast<uint32_t>(end - base);
        uint32_t* const words = chunk_;
        uint64_t* const index = index_;
        uint32_t levelBit = LevelBit();
        uint32_t at = slot;
        const size_t taken = std::min<size_t>(count - i, SlotMask - slot);
        const uint32_t* offset = offsets + i;
        const uint32_t* const last = offset + taken;
        for (; offset != last; ++offset) {
            const uint32_t position = *offset;
            if (position - previous > MaxMergedLength) break;
            words[at] = levelBit | (position - previous);
            levelBit ^= contract::RunLevelBit;
            ++at;
            if (at % contract::WordsPerIndexEntry == 0) index[at / contract::WordsPerIndexEntry] = base + position;
            previous = position;
        }
        words[at] = levelBit;
        last_ = words + at;
        const size_t written = static_cast<size_t>(offset - (offsets + i));
        header_.runCount += static_cast<uint32_t>(written);
        level_ = levelBit != 0;
        const uint64_t newEnd = base + previous;
        endLow_ = static_cast<uint32_t>(newEnd);
        endHigh_ = static_cast<uint32_t>(newEnd >> 32);
        header_.endPosition = newEnd;
        i += written;
    }
}

// Lengths past one word's reach, and merges that would overflow the last word.
void RunStoreWriter::ExtendInPieces(uint64_t hundredths) {
    uint32_t levelBit = LevelBit();
    while (hundredths > 0) {
        uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(hundredths, MaxPiece));
        if (!last_) {
            AppendWord(levelBit | piece);
        } else {
            uint32_t last = *last_;
            if ((last & contract::RunLevelBit) == levelBit &&
                (last & contract::RunLengthMask) + uint64_t{piece} <= MaxMergedLength)
                *last_ = last + piece;
            else
                AppendWord(levelBit | piece);
        }
        Advance(piece);
        hundredths -= piece;
    }
}

}  // namespace capture
