/*
 * Reduces samples per time unit to a fraction in lowest terms once, so that each later conversion
 * works on numbers as small as possible.
 */
#include "capture/sample_clock.h"

#include <numeric>

namespace capture {

SampleClock::SampleClock(uint32_t multiplier, int exponent, uint32_t sampleRate) {
    // For units of 1 ns at 100 MHz this is 10^8 / 10^9, reduced to 1/10.
    uint64_t numerator = uint64_t{multiplier} * sampleRate;
    uint64_t denominator = 1;
    for (int e = exponent; e < 0; ++e) denominator *= 10;
    for (int e = exponent; e > 0; --e) numerator *= 10;
    uint64_t divisor = std::gcd(numerator, denominator);
    if (divisor == 0) divisor = 1;
    numerator_ = numerator / divisor;
    denominator_ = denominator / divisor;
    identity_ = numerator_ == 1 && denominator_ == 1;
}

uint64_t SampleClock::Scaled(uint64_t time) const {
    uint64_t product = 0;
    if (denominator_ == 1 && !__builtin_mul_overflow(time, numerator_, &product)) return product;
    // Splitting off whole denominators keeps the products small: at 3/10 and time 25, whole 2
    // gives 6, rest 5 gives 15/10 = 1, together 7, the floor of 7.5.
    uint64_t whole = time / denominator_, rest = time % denominator_;
    uint64_t wholeSamples = 0, restProduct = 0;
    if (!__builtin_mul_overflow(whole, numerator_, &wholeSamples) &&
        !__builtin_mul_overflow(rest, numerator_, &restProduct))
        return wholeSamples + restProduct / denominator_;
    // Beyond 64 bits: long double keeps 64 bits of mantissa on x86.
    long double samples = static_cast<long double>(time) * numerator_ / denominator_;
    return samples >= 18446744073709551615.0L ? UINT64_MAX : static_cast<uint64_t>(samples);
}

}  // namespace capture
