// Simulated UNI/O traffic: a repeating cycle of three transactions on SCIO.
#pragma once

#include <cstdint>

#include <analyzer_framework/simulation.h>

class UnioAnalyzerSettings;

class UnioSimulator {
public:
    UnioSimulator();

    // The first call sets up clock and channel at sampleRate (the analyzer's SampleRateHz)
    // with the settings' SCIO channel; every call draws whole cycles until the channel
    // reaches the request. Stores the channel object at *channels and returns 1.
    uint32_t GenerateSimulation(uint64_t newestSample, uint32_t hostSampleRate, SimChannel** channels,
                                const UnioAnalyzerSettings& settings, uint32_t sampleRate);

    const SimChannel& Channel() const { return channel_; }

private:
    void DrawCycle();
    void DrawStartHeader();
    void DrawByte(uint8_t value);
    void DrawBit(uint32_t bit);
    void DrawIdleSlot();
    void DrawStretchedMak();

    const UnioAnalyzerSettings* settings_ = nullptr;
    uint32_t sampleRate_ = 0;
    SimChannel channel_;
    SimClock clock_;
    double simulatedBitRate_ = 40000.0;
    double standbyPulseTime_ = 0.0006;
    double headerLowTime_ = 5e-6;
    double stretchedMakTime_ = 0.0001;
    double transactionGapTime_ = 1e-5;
    uint32_t halfSamples_ = 0;
    bool isSetUp_ = false;
};
