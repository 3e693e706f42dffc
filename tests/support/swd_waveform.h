// Test-side SWD traffic, drawn clock by clock on a TestCapture, independent of the plug-in's
// simulator: the host sets SWDIO at the start of SWCLK's low phase, the target changes it a
// sample after a rising edge, and a line nobody drives reads high.
#pragma once

#include <cstdint>
#include <vector>

#include "test_capture.h"

struct SwdLines {
    uint32_t swclk = 0;
    uint32_t swdio = 1;
};

// One packet as a debugger and a target make it. ack is as on the wire, bit 0 first;
// dataPhase gives WAIT and FAULT the data phase of overrun detection.
struct SwdPacketDrawing {
    bool ap = false;
    bool read = false;
    uint32_t a = 0;
    uint32_t ack = 1;
    uint32_t data = 0;
    bool dataPhase = true;
    bool badDataParity = false;
    uint32_t flipRequestBits = 0;  // request bits inverted on the wire (bit 0 the start bit)
};

class SwdWaveform {
public:
    explicit SwdWaveform(TestCapture& capture, SwdLines lines = {}, uint64_t halfClock = 4);

    // One clock with the host's level; returns its rising edge.
    uint64_t HostBit(bool level);
    // One clock after whose rising edge the target puts level on SWDIO.
    uint64_t TargetBit(bool level);
    void HostBits(uint64_t value, uint32_t count);  // bit 0 first
    void Ones(uint32_t clocks) { HostBits(~uint64_t{0}, clocks); }
    void Idle(uint32_t clocks) { HostBits(0, clocks); }
    // Returns the rising edge of the start bit.
    uint64_t Packet(const SwdPacketDrawing& packet);
    CaptureInfo& Finish(uint64_t tail = 20);

    const std::vector<uint64_t>& Rises() const { return rises_; }

private:
    void Swdio(bool level);
    void Swclk(bool level);

    TestCapture& capture_;
    SwdLines lines_;
    uint64_t half_;
    uint64_t now_ = 5;
    std::vector<uint64_t> rises_;
};
