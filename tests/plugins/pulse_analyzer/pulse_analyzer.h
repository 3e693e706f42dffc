// The pulse-width analyzer: one frame per high pulse of its channel, from the rising edge
// to the sample before the falling one, its width in samples as value1.
#pragma once

#include <analyzer_framework/analyzer.h>

#include "pulse_analyzer_results.h"
#include "pulse_analyzer_settings.h"
#include "pulse_simulator.h"

class PulseAnalyzer : public Analyzer {
public:
    static const char* Name();

    PulseAnalyzer();
    ~PulseAnalyzer();

    ANALYZER_FRAMEWORK_DELETING_DESTRUCTOR(PulseAnalyzer)
    [[noreturn]] void RunAnalysis() override;
    uint32_t GenerateSimulation(uint64_t newestSample, uint32_t sampleRate, SimChannel** channels) override;
    uint32_t MinimumSampleRate() override { return 1; }
    const char* GetAnalyzerName() override { return Name(); }
    bool WantsRerun() override { return false; }

    // Host block and settings allocated.
    bool IsUsable() const { return Analyzer::IsUsable() && settings.IsUsable(); }

private:
    void Decode();

    PulseAnalyzerSettings settings;
    PulseAnalyzerResults* results = nullptr;
    PulseSimulator simulator;
};
