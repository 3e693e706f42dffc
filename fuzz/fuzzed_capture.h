// Captures drawn from fuzzer bytes: a sample rate that includes the extremes, and edges
// on all sixteen channels at any spacing from a hundredth of a sample to millions.
#pragma once

#include <cstdint>

#include "fuzzed_input.h"
#include "support/test_capture.h"

// One byte picks 0, the largest rate, the usual rates, or the next four bytes as they are.
uint32_t FuzzedSampleRate(FuzzedInput& input);

// One byte picks whether the channels end together; the rest becomes level changes, two
// bytes each. Returns the number of level changes drawn.
uint64_t DrawFuzzedEdges(FuzzedInput& input, TestCapture& capture);

// A channel for a setting: mostly 0..15, sometimes none or an index no capture has.
ChannelId FuzzedChannel(FuzzedInput& input);

// A short fixed capture with steady edges on every channel, each at its own period, for
// targets whose input is not the waveform.
void DrawBusyCapture(TestCapture& capture, uint64_t samples);
