// Seeded UNI/O traffic for the benchmarks on channel 0 of a TestCapture: 100 kbps at
// 10 MHz (100 samples a bit), transactions of an address, a command and data bytes,
// with one-sample glitches inside bit slots and in the gaps, and now and then a byte the
// slave does not acknowledge (the decoder then waits for the next standby pulse).
#pragma once

#include <cstdint>

#include "test_capture.h"

constexpr uint32_t UnioBenchSampleRate = 10000000;
constexpr uint32_t UnioBenchBitSamples = 100;

struct UnioBenchStats {
    uint64_t bytes = 0;  // address, command and data bytes drawn (headers not counted)
    uint64_t transactions = 0;
    uint64_t glitches = 0;
    uint64_t failedTransactions = 0;
    uint64_t endSample = 0;
};

UnioBenchStats DrawUnioTraffic(TestCapture& capture, uint64_t minimumBytes, uint64_t seed);
