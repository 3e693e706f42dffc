// Simulated JTAG traffic: an endless repetition of one fixed TAP test sequence.
#pragma once

#include <cstdint>

#include <analyzer_framework/simulation.h>

class JtagAnalyzerSettings;

class JtagSimulator {
public:
    JtagSimulator();
    ~JtagSimulator();

    // Creates the channels (TMS, TCK, then TDI, TDO, TRST where assigned); once per analyzer.
    void SetUp(const JtagAnalyzerSettings& settings, uint32_t sampleRate);
    // Writes whole sequences until TCK reaches the request; stores ChannelList at *channels
    // and returns ChannelCount.
    uint32_t GenerateUpTo(uint64_t newestSample, uint32_t hostSampleRate, SimChannel** channels);
    void RunSequence();
    // Clears the group (every simulated channel destroyed).
    void Release();

    const SimChannelGroup& Group() const { return group_; }

private:
    const JtagAnalyzerSettings* settings_ = nullptr;
    uint32_t simSampleRate_ = 0;
    SimClock clock_;
    SimChannelGroup group_;
    SimChannel* tmsSim_ = nullptr;
    SimChannel* tckSim_ = nullptr;
    SimChannel* tdiSim_ = nullptr;
    SimChannel* tdoSim_ = nullptr;
    SimChannel* trstSim_ = nullptr;
    bool isSetUp_ = false;
};
