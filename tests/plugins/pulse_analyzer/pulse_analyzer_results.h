// The pulse-width results: a bubble per pulse with its width, and a csv export.
#pragma once

#include <analyzer_framework/analyzer_results.h>

class Analyzer;

class PulseAnalyzerResults : public AnalyzerResults {
public:
    explicit PulseAnalyzerResults(const Analyzer& analyzer) : analyzer_(analyzer) {}

    ANALYZER_FRAMEWORK_DELETING_DESTRUCTOR(PulseAnalyzerResults)
    void BuildBubbleText(uint64_t frameIndex, const ChannelId& channel, NumberBase base) override;
    void ExportToFile(const char* path, NumberBase base, uint32_t exportTypeId) override;
    void BuildFrameTableText(uint64_t frameIndex, NumberBase base) override;
    void BuildPacketTableText(uint64_t packetId, NumberBase base) override;
    void BuildTransactionTableText(uint64_t id, NumberBase base) override;

private:
    const Analyzer& analyzer_;  // gives the sample rate and time zero
};
