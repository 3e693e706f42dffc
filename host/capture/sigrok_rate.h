// Sample-rate texts as sigrok writes and reads them ("4 MHz", "200 kHz", "1000000"), in
// session metadata and in the comment of the VCDs sigrok-cli writes.
#pragma once

#include <cstdint>
#include <string>

namespace capture {

struct SigrokRate {
    bool valid = false;
    uint64_t hertz = 0;
    // The text is a plain rate ("2 kHz", "1.5 MHz", "500"); otherwise sigrok reads it in
    // its own way ("2 mHz" is 2 MHz there) and the reader says so.
    bool plain = false;
};

// The rate sigrok reads from the text: a whole number, an optional fraction, an optional
// blank, then k, m, g, t, p or e in either case for 10^3 ... 10^18 and an optional "Hz".
SigrokRate ReadSigrokRate(const std::string& text);

// "4 MHz", "12.5 kHz", "7 Hz": the rate as a person writes it.
std::string RateText(uint64_t hertz);

}  // namespace capture
