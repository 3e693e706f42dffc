// Simulated pulse-width traffic: high pulses of 1 to 40 samples, lows of 3 to 9.
#pragma once

#include <cstdint>

#include <analyzer_framework/simulation.h>

class PulseSimulator {
public:
    // Sets the channel up on the first call; draws pulses until the channel reaches the
    // request. Stores the channel object at *channels and returns 1 (0 without memory).
    uint32_t GenerateSimulation(uint64_t newestSample, uint32_t sampleRate, SimChannel** channels,
                                const ChannelId& channel);

private:
    SimChannel channel_;
    uint32_t pulses_ = 0;
    bool isSetUp_ = false;
};
