// Simulated SWD traffic: a debugger's connection, repeated: line resets around the
// JTAG-to-SWD sequence, the IDCODE read, power-up, a MEM-AP write answered WAIT and then
// OK, posted AP reads, a FAULT and the ABORT that clears it.
#pragma once

#include <cstdint>

#include <analyzer_framework/simulation.h>

class SwdAnalyzerSettings;

class SwdSimulator {
public:
    SwdSimulator();
    ~SwdSimulator();

    // Creates the SWCLK and SWDIO channels; once per analyzer.
    void SetUp(const SwdAnalyzerSettings& settings, uint32_t sampleRate);
    // Writes whole sequences until SWCLK reaches the request; stores ChannelList at
    // *channels and returns ChannelCount.
    uint32_t GenerateUpTo(uint64_t newestSample, uint32_t hostSampleRate, SimChannel** channels);
    void RunSequence();
    // Clears the group (every simulated channel destroyed).
    void Release();

    const SimChannelGroup& Group() const { return group_; }

private:
    // One clock: the host's level set while SWCLK is low, the target's right after the rise.
    void HostClock(bool level);
    void TargetClock(bool level);
    void Packet(bool ap, bool read, uint32_t a, uint32_t ack, uint32_t data);

    uint32_t simSampleRate_ = 0;
    uint32_t halfClock_ = 1;
    SimClock clock_;
    SimChannelGroup group_;
    SimChannel* swclkSim_ = nullptr;
    SimChannel* swdioSim_ = nullptr;
    bool isSetUp_ = false;
};
