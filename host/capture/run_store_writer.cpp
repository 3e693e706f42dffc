#include "capture/run_store_writer.h"

#include <algorithm>

#include "capture/wide_vectors.h"

namespace capture {

namespace {

// Word k takes the level of its parity (levelBit for even k) and the run from change k-1
// to change k, change -1 being at `previous`. Differences modulo 2^32 are the lengths.
void WriteAlternatingRuns(uint32_t* words, const uint32_t* offset, size_t taken, uint32_t previous, uint32_t levelBit,
                          uint32_t otherBit) {
    size_t k = 0;
    for (; k + 2 <= taken; k += 2) {
        const uint32_t first = offset[k], second = offset[k + 1];
        words[k] = levelBit | (first - previous);
        words[k + 1] = otherBit | (second - first);
        previous = second;
    }
    if (k < taken) words[k] = levelBit | (offset[k] - previous);
}

#if defined(CAPTURE_WIDE_VECTORS)
// The same, sixteen words a step: each lane's change less the one before it, the change
// before the first lane moved in from the last step's vector.
CAPTURE_WIDE_TARGET void WriteAlternatingRunsWide(uint32_t* words, const uint32_t* offset, size_t taken,
                                                  uint32_t previous, uint32_t levelBit, uint32_t otherBit) {
    const __m512i levels = _mm512_setr_epi32(
        static_cast<int>(levelBit), static_cast<int>(otherBit), static_cast<int>(levelBit), static_cast<int>(otherBit),
        static_cast<int>(levelBit), static_cast<int>(otherBit), static_cast<int>(levelBit), static_cast<int>(otherBit),
        static_cast<int>(levelBit), static_cast<int>(otherBit), static_cast<int>(levelBit), static_cast<int>(otherBit),
        static_cast<int>(levelBit), static_cast<int>(otherBit), static_cast<int>(levelBit), static_cast<int>(otherBit));
    __m512i last = _mm512_set1_epi32(static_cast<int>(previous));
    size_t k = 0;
    for (; k + 16 <= taken; k += 16) {
        const __m512i now = _mm512_loadu_si512(offset + k);
        const __m512i runs = _mm512_sub_epi32(now, _mm512_alignr_epi32(now, last, 15));
        _mm512_storeu_si512(words + k, _mm512_or_si512(runs, levels));
        last = now;
    }
    if (k < taken) {
        const __mmask16 lanes = static_cast<__mmask16>((1u << (taken - k)) - 1);
        const __m512i now = _mm512_maskz_loadu_epi32(lanes, offset + k);
        const __m512i runs = _mm512_sub_epi32(now, _mm512_alignr_epi32(now, last, 15));
        _mm512_mask_storeu_epi32(words + k, lanes, _mm512_or_si512(runs, levels));
    }
}
#endif

}  // namespace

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
        // opens the next inside the chunk, for changes whose runs all fit a word; ToggleAt
        // takes the rest (a new chunk, a long run, an open word that has a length).
        const uint64_t end = End();
        const uint32_t slot = (header_.runCount - 1) & SlotMask;
        const size_t taken = std::min<size_t>(count - i, SlotMask - slot);
        const uint32_t* const offset = offsets + i;
        if (!last_ || (*last_ & contract::RunLengthMask) != 0 || taken == 0 ||
            base + offset[0] - end > MaxMergedLength || offset[taken - 1] - offset[0] > MaxMergedLength) {
            ToggleAt(base + offsets[i++]);
            continue;
        }
        // Positions relative to the base in 32 bits: differences modulo 2^32 are the runs'
        // lengths, the first one's included (checked above to fit a word), and none is
        // longer than the span of the changes. Levels alternate, two words a step.
        uint32_t* const words = chunk_ + slot;
        const uint32_t levelBit = LevelBit(), otherBit = levelBit ^ contract::RunLevelBit;
        const uint32_t previous = static_cast<uint32_t>(end - base);
#if defined(CAPTURE_WIDE_VECTORS)
        if (WideVectorsInUse()) WriteAlternatingRunsWide(words, offset, taken, previous, levelBit, otherBit);
        else
#endif
            WriteAlternatingRuns(words, offset, taken, previous, levelBit, otherBit);
        const bool odd = taken % 2 == 1;
        words[taken] = odd ? otherBit : levelBit;  // the new open word
        // The position index: every 32nd slot holds where its word begins, the change
        // that opened it.
        for (uint32_t at = (slot / contract::WordsPerIndexEntry + 1) * contract::WordsPerIndexEntry; at <= slot + taken;
             at += contract::WordsPerIndexEntry)
            index_[at / contract::WordsPerIndexEntry] = base + offset[at - slot - 1];
        last_ = words + taken;
        header_.runCount += static_cast<uint32_t>(taken);
        level_ = (odd ? otherBit : levelBit) != 0;
        const uint64_t newEnd = base + offset[taken - 1];
        endLow_ = static_cast<uint32_t>(newEnd);
        endHigh_ = static_cast<uint32_t>(newEnd >> 32);
        header_.endPosition = newEnd;
        i += taken;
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
            else AppendWord(levelBit | piece);
        }
        Advance(piece);
        hundredths -= piece;
    }
}

}  // namespace capture
