// Seeded JTAG traffic for the benchmarks, drawn straight into a TestCapture: TMS on
// channel 0, TCK 1, TDI 2, TDO 3, TRST 4 (active low). Each clock is two samples low
// (lines set at its start) and two high; TRST pulses fall between clocks.
#pragma once

#include <cstdint>

#include "test_capture.h"

constexpr uint32_t JtagTmsChannel = 0;
constexpr uint32_t JtagTckChannel = 1;
constexpr uint32_t JtagTdiChannel = 2;
constexpr uint32_t JtagTdoChannel = 3;
constexpr uint32_t JtagTrstChannel = 4;
constexpr uint32_t JtagBenchSampleRate = 10000000;

struct JtagBenchStats {
    uint64_t clocks = 0;       // rising TCK edges
    uint64_t shiftClocks = 0;  // of them, edges in Shift-DR or Shift-IR
    uint64_t scans = 0;
    uint64_t pauses = 0;
    uint64_t trstPulses = 0;
    uint64_t endSample = 0;
};

// IR scans of 4..40 bits and DR scans of 8..32768 bits (mostly short), some paused in the
// middle, idle clocks between them and a TRST pulse now and then, until at least
// minimumClocks clocks are drawn.
JtagBenchStats DrawJtagTraffic(TestCapture& capture, uint64_t minimumClocks, uint64_t seed);

// A reset, then one Shift-DR of `bits` random TDI and TDO bits, then Run-Test/Idle.
JtagBenchStats DrawLongShift(TestCapture& capture, uint64_t bits, uint64_t seed);
