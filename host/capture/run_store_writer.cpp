#include "capture/run_store_writer.h"

#include <algorithm>

namespace capture {

using contract::RunLengthMask;
using contract::RunLevelBit;
using contract::WordsPerChunk;
using contract::WordsPerIndexEntry;

RunStoreWriter::RunStoreWriter() = default;

uint32_t& RunStoreWriter::LastWord() {
    uint32_t n = header_.runCount - 1;
    return words_[n / WordsPerChunk][n % WordsPerChunk];
}

void RunStoreWriter::StartChunk() {
    words_.push_back(std::make_unique<uint32_t[]>(WordsPerChunk));
    indexes_.push_back(std::make_unique<uint64_t[]>(contract::IndexEntriesPerChunk));
    table_.push_back({header_.endPosition, words_.back().get(), indexes_.back().get()});
    header_.chunkTable = table_.data();
    header_.chunkCount = static_cast<uint32_t>(table_.size());
}

void RunStoreWriter::AppendWord(uint32_t word) {
    uint32_t slot = header_.runCount % WordsPerChunk;
    if (slot == 0) StartChunk();
    if (slot % WordsPerIndexEntry == 0) indexes_.back()[slot / WordsPerIndexEntry] = header_.endPosition;
    words_.back()[slot] = word;
    ++header_.runCount;
}

void RunStoreWriter::Extend(uint64_t hundredths) {
    uint32_t levelBit = level_ ? RunLevelBit : 0;
    while (hundredths > 0) {
        uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(hundredths, MaxPiece));
        if (header_.runCount == 0) {
            AppendWord(levelBit | piece);
        } else {
            uint32_t& last = LastWord();
            if ((last & RunLevelBit) == levelBit && (last & RunLengthMask) + uint64_t{piece} <= MaxMergedLength)
                last += piece;
            else
                AppendWord(levelBit | piece);
        }
        header_.endPosition += piece;
        hundredths -= piece;
    }
}

void RunStoreWriter::ExtendTo(uint64_t position) {
    if (position > header_.endPosition) Extend(position - header_.endPosition);
}

void RunStoreWriter::LevelTo(bool high) {
    if (high == level_) return;
    level_ = high;
    if (header_.runCount == 0) return;   // an empty store only remembers the level
    uint32_t last = LastWord();
    uint32_t levelBit = high ? RunLevelBit : 0;
    if ((last & RunLevelBit) == levelBit && (last & RunLengthMask) <= MaxMergedLength) return;
    AppendWord(levelBit);
}

}  // namespace capture
