// Test-side UNI/O traffic builder: start headers, bytes and their acknowledge slots drawn as
// edges at a fixed bit period, with knobs for the faults a decoder must survive. It writes
// the run store directly and shares nothing with the plug-in's simulator.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>

#include "test_capture.h"

// What one bit slot holds.
enum class UnioSlot {
    One,     // low, then a rising edge in the middle
    Zero,    // high, then a falling edge in the middle
    Idle,    // no level change at all (an undriven NoSAK, or a missing mid-bit edge)
    Double,  // two level changes in the middle window (an extra mid-bit edge)
};

class UnioWaveform {
public:
    // bitSamples is the slot length; the mid-bit edge comes bitSamples / 2 into a slot.
    UnioWaveform(TestRunStore& store, uint32_t bitSamples, Level initial = Level::High);

    uint64_t Now() const { return wave_.Now(); }
    uint32_t BitSamples() const { return bit_; }

    // Line high for that long (a standby pulse, or the gap between transactions).
    void High(uint64_t samples);
    void Low(uint64_t samples);
    // Raw level runs, for crafted slots.
    void Runs(std::initializer_list<std::pair<Level, uint64_t>> runs);

    // Start header: a low pulse, 0x55, the MAK slot and the NoSAK slot. Returns the sample
    // of the falling edge that begins it.
    uint64_t Header(uint32_t lowSamples = 5, UnioSlot mak = UnioSlot::One, UnioSlot noSak = UnioSlot::Idle);
    // A byte, most significant bit first, then its MAK and SAK slots. One data bit may be
    // replaced (badBit 7..0, -1 for none). Returns the start of its first slot.
    uint64_t Byte(uint8_t value, UnioSlot mak, UnioSlot sak, int badBit = -1, UnioSlot badSlot = UnioSlot::Idle);
    // A byte whose MAK holds the line low for lateSamples before rising (a late MAK).
    uint64_t ByteWithLateMak(uint8_t value, uint32_t lateSamples, UnioSlot sak);

    // Eight data bits, most significant first, with no acknowledge slots.
    void Bits(uint8_t value) { DataBits(value, -1, UnioSlot::Idle); }
    void Slot(UnioSlot slot);
    void Bit(uint32_t bit) { Slot(bit ? UnioSlot::One : UnioSlot::Zero); }
    // A bit slot with a pulse of the opposite level, width samples wide, starting at offset.
    void BitWithGlitch(uint32_t bit, uint32_t offset, uint32_t width);
    // A pulse of the opposite level right now, width samples wide.
    void Glitch(uint32_t width);

private:
    void DataBits(uint8_t value, int badBit, UnioSlot badSlot);

    Waveform wave_;
    uint32_t bit_;
};
