// Turns file time units into sample numbers at a sample rate: sample = floor(time x unit
// x rate), in exact integer arithmetic wherever it fits in 64 bits.
#pragma once

#include <cstdint>

namespace capture {

class SampleClock {
public:
    // unit = multiplier x 10^exponent seconds (exponent 0 down to -15).
    SampleClock(uint32_t multiplier, int exponent, uint32_t sampleRate);
    uint64_t SampleAt(uint64_t time) const { return identity_ ? time : Scaled(time); }
    bool OneSamplePerUnit() const { return identity_; }

private:
    uint64_t Scaled(uint64_t time) const;

    bool identity_ = true;    // one sample per time unit: nothing to compute
    uint64_t numerator_ = 1;  // samples per `denominator_` time units, reduced
    uint64_t denominator_ = 1;
};

}  // namespace capture
