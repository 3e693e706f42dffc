// A small test-side VCD writer and waveform builders (a UNI/O transaction, a JTAG scan),
// independent of the plug-ins' simulators and of the host's own VCD writer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host_test {

class TestVcd {
public:
    explicit TestVcd(std::string timescale) : timescale_(std::move(timescale)) {}
    // Returns the signal's number; initial level Low.
    size_t AddSignal(const std::string& name);
    // Changes must come in time order.
    void Set(uint64_t time, size_t signal, int level);
    std::string Text(uint64_t endTime) const;

private:
    struct Change {
        uint64_t time;
        size_t signal;
        int level;
    };
    std::string timescale_;
    std::vector<std::string> names_;
    std::vector<int> levels_;
    std::vector<int> initial_;
    std::vector<Change> changes_;
};

// Draws UNI/O bit slots on one line: a 1 is low then high, a 0 high then low.
class UnioLine {
public:
    UnioLine(TestVcd& vcd, size_t signal, uint32_t halfBit) : vcd_(vcd), signal_(signal), half_(halfBit) {}
    void Level(int level);
    void Hold(uint64_t samples) { now_ += samples; }
    void Bit(int bit);
    void Byte(uint8_t value);
    void IdleSlot() { Hold(2 * half_); }
    // From a high line: the standby pulse (700 samples), the header's low pulse (5), the
    // start header 0x55, its MAK and the slave's NoSAK slot.
    void StandbyAndHeader();
    uint64_t Now() const { return now_; }

private:
    TestVcd& vcd_;
    size_t signal_;
    uint32_t half_;
    uint64_t now_ = 0;
    int level_ = 0;
};

}  // namespace host_test
