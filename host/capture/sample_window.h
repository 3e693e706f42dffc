// The part of a capture to read: --from/--to bounds given in samples (1000) or in time
// (10ms, 250us, 1.5s), turned into sample numbers once the sample rate is known.
#pragma once

#include <cstdint>
#include <string>

namespace capture {

struct WindowBound {
    bool set = false;
    bool inSamples = true;
    uint64_t mantissa = 0;  // value = mantissa x 10^exponent (samples or seconds)
    int exponent = 0;
    // The sample number at a rate: floor of the time times the rate.
    uint64_t Sample(uint32_t sampleRate) const;
};

// Empty on success, else what is wrong with the text.
std::string ParseWindowBound(const std::string& text, WindowBound& bound);

struct SampleWindow {
    WindowBound from, to;
    uint64_t First(uint32_t sampleRate) const { return from.set ? from.Sample(sampleRate) : 0; }
    uint64_t Last(uint32_t sampleRate) const { return to.set ? to.Sample(sampleRate) : UINT64_MAX; }
    // A bound given as a time, which a capture without a rate cannot place.
    bool HasTime() const { return (from.set && !from.inSamples) || (to.set && !to.inSamples); }
};

}  // namespace capture
