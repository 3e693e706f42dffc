// SWD results: bubble texts of packets, line resets, sequences and idle clocks in the four
// bases, and the export file with one line per packet.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <analyzer_framework/analyzer.h>
#include <analyzer_framework/analyzer_results.h>

class SwdAnalyzerSettings;

// A frame's texts, longest first, as the bubbles show them.
std::vector<std::string> SwdFrameTexts(const ResultFrame& frame, NumberBase base);

class SwdAnalyzerResults : public AnalyzerResults {
public:
    SwdAnalyzerResults(const SwdAnalyzerSettings& settings, const Analyzer& analyzer);
    ~SwdAnalyzerResults();

    ANALYZER_FRAMEWORK_DELETING_DESTRUCTOR(SwdAnalyzerResults)
    void BuildBubbleText(uint64_t frameIndex, const ChannelId& channel, NumberBase base) override;
    void ExportToFile(const char* path, NumberBase base, uint32_t exportTypeId) override;
    void BuildFrameTableText(uint64_t frameIndex, NumberBase base) override;
    void BuildPacketTableText(uint64_t packetId, NumberBase base) override;
    void BuildTransactionTableText(uint64_t id, NumberBase base) override;

private:
    void NotSupportedText();

    const SwdAnalyzerSettings& settings;
    const Analyzer& analyzer;
};
