#include "capture/run_store_writer.h"

#include <algorithm>
#include <cstdint>
#include <new>

// Under AddressSanitizer every chunk is an allocation of its own, so that a read past a
// chunk's words is caught.
#if defined(__SANITIZE_ADDRESS__)
#define RUN_STORE_CHUNKS_ONLY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RUN_STORE_CHUNKS_ONLY 1
#endif
#endif
#if defined(__linux__) && !defined(RUN_STORE_CHUNKS_ONLY)
#include <sys/mman.h>
#define RUN_STORE_HUGE_SLABS 1
#endif

namespace capture {

namespace {

// Chunks a store allocates one by one before it takes slabs: short stores (most channels
// of most captures) stay small.
#if defined(RUN_STORE_CHUNKS_ONLY)
constexpr size_t SingleChunks = SIZE_MAX;
#else
constexpr size_t SingleChunks = 8;
#endif
constexpr size_t SlabChunks = 64;  // 4 MiB of run words
constexpr size_t SlabBytes = SlabChunks * contract::WordsPerChunk * sizeof(uint32_t);
#ifdef RUN_STORE_HUGE_SLABS
constexpr size_t HugePageBytes = size_t{2} << 20;
#endif

}  // namespace

RunStoreWriter::RunStoreWriter() = default;

RunStoreWriter::Slab::~Slab() {
    if (words == nullptr) return;
#ifdef RUN_STORE_HUGE_SLABS
    munmap(words, bytes);
#else
    delete[] words;
#endif
}

uint32_t* RunStoreWriter::SlabChunk() {
    if (slabChunksLeft_ == 0) {
        slabs_.reserve(slabs_.size() + 1);
        Slab slab;
#ifdef RUN_STORE_HUGE_SLABS
        // Mapped with a huge page's room to spare, then cut to a 2 MiB boundary.
        size_t mapped = SlabBytes + HugePageBytes;
        void* area = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (area == MAP_FAILED) throw std::bad_alloc();
        uintptr_t start = reinterpret_cast<uintptr_t>(area);
        uintptr_t aligned = (start + HugePageBytes - 1) & ~(uintptr_t{HugePageBytes} - 1);
        if (aligned > start) munmap(area, aligned - start);
        uintptr_t tail = start + mapped - (aligned + SlabBytes);
        if (tail > 0) munmap(reinterpret_cast<void*>(aligned + SlabBytes), tail);
        slab.words = reinterpret_cast<uint32_t*>(aligned);
        slab.bytes = SlabBytes;
        madvise(slab.words, SlabBytes, MADV_HUGEPAGE);  // a hint; refused where huge pages are off
#else
        slab.words = new uint32_t[SlabBytes / sizeof(uint32_t)];
        slab.bytes = SlabBytes;
#endif
        slabs_.push_back(std::move(slab));
        slabChunksLeft_ = SlabChunks;
    }
    uint32_t* words = slabs_.back().words + (SlabChunks - slabChunksLeft_) * contract::WordsPerChunk;
    --slabChunksLeft_;
    return words;
}

void RunStoreWriter::StartChunk() {
    // The words are not cleared: readers see only the runCount words written, and clearing
    // would touch every page an extra time.
    if (table_.size() < SingleChunks) {
        words_.push_back(std::make_unique_for_overwrite<uint32_t[]>(contract::WordsPerChunk));
        chunk_ = words_.back().get();
    } else {
        chunk_ = SlabChunk();
    }
    indexes_.push_back(std::make_unique<uint64_t[]>(contract::IndexEntriesPerChunk));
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
        uint32_t previous = static_cast<uint32_t>(end - base);
        size_t k = 0;
        for (; k + 2 <= taken; k += 2) {
            const uint32_t first = offset[k], second = offset[k + 1];
            words[k] = levelBit | (first - previous);
            words[k + 1] = otherBit | (second - first);
            previous = second;
        }
        if (k < taken) {
            words[k] = levelBit | (offset[k] - previous);
            previous = offset[k];
        }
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
        const uint64_t newEnd = base + previous;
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
