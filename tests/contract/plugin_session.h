// One plug-in driven only as the contract lets a host drive it: created by its entry point,
// every channel control given a channel of its own, its simulated traffic handed back as
// the capture, results taken from the host block.
#pragma once

#include <cstdint>

#include <analyzer_framework/analyzer.h>
#include <analyzer_framework/analyzer_results.h>

#include "plugin_entries.h"

class PluginSession {
public:
    // Null analyzer() when CreateAnalyzer gave none.
    explicit PluginSession(const PluginEntries& plugin);
    ~PluginSession();
    PluginSession(const PluginSession&) = delete;
    PluginSession& operator=(const PluginSession&) = delete;

    Analyzer* analyzer() const { return analyzer_; }
    // Channel controls take channels 0, 1, 2... in their order; false when the settings
    // refuse that.
    bool AssignChannels();
    // The analyzer's own traffic up to the sample, at its minimum rate or 1 MHz, whichever
    // is higher: the capture a host would build of it.
    CaptureInfo& Simulate(uint64_t samples);
    // What a host does before the run: slot 6 where the analyzer has it.
    void PrepareResults();
    // The results object the host block names, or null.
    AnalyzerResults* Results() const;
    // Leaves the analyzer to a parked worker: not destroyed here.
    void Release() { analyzer_ = nullptr; }

    uint32_t SampleRate() const { return rate_; }

private:
    const PluginEntries& plugin_;
    Analyzer* analyzer_;
    uint32_t rate_ = 0;
    CaptureInfo before_{};
    CaptureInfo capture_{};
};
