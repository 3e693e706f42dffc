// BitList: the TDI or TDO bits of one shift, packed, filled by the worker one clock at a
// time from the platform heap.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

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
