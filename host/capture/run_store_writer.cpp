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
