#include "bit_list.h"

#include <algorithm>

#include <analyzer_framework/heap_object.h>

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
        uint64_t* fresh = HeapArray<uint64_t>(words);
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
        uint64_t* fresh = HeapArray<uint64_t>(grown);
        if (fresh == nullptr) {
            // Keep the bits stored so far; the rest of this shift is dropped, never a gap.
            truncated_ = true;
            return false;
        }
        if (used != 0) std::memcpy(fresh, words_, used * sizeof(uint64_t));
        platform::HeapFree(words_);
        words_ = fresh;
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
