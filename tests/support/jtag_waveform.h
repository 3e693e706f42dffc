// Test-side JTAG traffic, drawn clock by clock on a TestCapture, independent of the
// plug-in's simulator: TMS, TDI and TDO change at the start of TCK's low phase and are
// stable at the rising edge; TRST pulses can be placed anywhere between the half clocks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "test_capture.h"

struct JtagChannels {
    static constexpr uint32_t None = 0xFFFFFFFFu;
    uint32_t tms = 0;
    uint32_t tck = 1;
    uint32_t tdi = 2;
    uint32_t tdo = 3;
    uint32_t trst = None;
};

struct JtagTiming {
    uint64_t lead = 5;   // samples before the first clock
    uint64_t low = 10;   // TCK low phase: lines set up at its start
    uint64_t high = 10;  // TCK high phase
};

class JtagWaveform {
public:
    JtagWaveform(TestCapture& capture, JtagChannels channels, JtagTiming timing = {}, Level tckStart = Level::Low,
                 Level trstStart = Level::High);

    // One whole clock; returns the sample of its rising edge.
    uint64_t Clock(bool tms, bool tdi = false, bool tdo = false);
    // One clock per character of tms ('0' or '1'); tdi and tdo give the data lines per
    // clock where they are as long as tms ('0', '1'; anything shorter means low).
    std::vector<uint64_t> Clocks(std::string_view tms, std::string_view tdi = {}, std::string_view tdo = {});

    // Half clocks: lines set and the low phase held (a falling edge first when TCK is high),
    // then the rising edge, whose sample is returned; Fall holds the high phase and falls.
    uint64_t Rise(bool tms, bool tdi = false, bool tdo = false);
    void Fall();

    void Hold(uint64_t samples) { now_ += samples; }
    // TRST low from now for width samples, then high; returns the assertion sample.
    uint64_t TrstPulse(uint64_t width);
    void TrstTo(Level level) { Set(channels_.trst, level); }
    uint64_t Now() const { return now_; }
    // Holds tail samples and pads every channel to the end of the capture.
    CaptureInfo& Finish(uint64_t tail = 50);

    const std::vector<uint64_t>& RisingEdges() const { return rising_; }

private:
    void Set(uint32_t channel, Level level);

    TestCapture& capture_;
    JtagChannels channels_;
    JtagTiming timing_;
    uint64_t now_ = 0;
    Level tck_;
    std::vector<uint64_t> rising_;
};

// Levels given as text, '1' high and anything else low.
inline bool BitAt(std::string_view bits, size_t index) { return index < bits.size() && bits[index] == '1'; }

// Whole scans from Run-Test/Idle back to it, bits given as text with the first shifted
// first ('1' high): what a debugger shifts on TDI and what the TAPs answer on TDO.
class JtagScans {
public:
    explicit JtagScans(JtagWaveform& wave) : wave_(wave) {}

    void Reset() { wave_.Clocks("111110"); }  // Test-Logic-Reset, then Run-Test/Idle
    void IrScan(std::string_view tdi, std::string_view tdo);
    void DrScan(std::string_view tdi, std::string_view tdo);

private:
    void Shift(std::string_view tdi, std::string_view tdo);
    JtagWaveform& wave_;
};

// value's low count bits, bit 0 first (the order they are shifted).
std::string LsbFirst(uint64_t value, int count);
