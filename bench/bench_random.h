// xorshift64*: the same numbers for a seed on every platform and library, which the
// standard distributions do not promise; the bench captures must not change shape.
#pragma once

#include <cstdint>

class BenchRandom {
public:
    explicit BenchRandom(uint64_t seed) : state_(seed ? seed : 0x9E3779B97F4A7C15ull) {}
    uint64_t Next() {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1Dull;
    }
    // A number from low to high, both included.
    uint64_t Between(uint64_t low, uint64_t high) { return low + Next() % (high - low + 1); }
    bool Bit() { return (Next() >> 63) != 0; }

private:
    uint64_t state_;
};
