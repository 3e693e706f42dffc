// The UNI/O results object: bubble texts and the comma-separated export of the frames.
#pragma once

#include <cstdint>

#include <analyzer_framework/analyzer_results.h>

class UnioAnalyzer;
class UnioAnalyzerSettings;

// ResultFrame::kind of the UNI/O decoder's frames.
enum class UnioFrameKind : uint8_t {
    Header = 0,
    Address8 = 1,
    Address12 = 2,
    Data = 3,
    InvalidBit = 4,
    MakRequired = 5,
    NoSakRequired = 6,
};

// ResultFrame::flags bits besides FlagError.
constexpr uint8_t FlagMak = 0x02;
constexpr uint8_t FlagSak = 0x01;

class UnioAnalyzerResults : public AnalyzerResults {
public:
    UnioAnalyzerResults(UnioAnalyzerSettings* settings, UnioAnalyzer* analyzer);
    ~UnioAnalyzerResults() = default;

    ANALYZER_FRAMEWORK_DELETING_DESTRUCTOR(UnioAnalyzerResults)
    void BuildBubbleText(uint64_t frameIndex, const ChannelId& channel, NumberBase base) override;
    void ExportToFile(const char* path, NumberBase base, uint32_t exportTypeId) override;
    void BuildFrameTableText(uint64_t frameIndex, NumberBase base) override;
    void BuildPacketTableText(uint64_t packetId, NumberBase base) override;
    void BuildTransactionTableText(uint64_t id, NumberBase base) override;

private:
    UnioAnalyzerSettings* settings_;  // not owned
    UnioAnalyzer* analyzer_;          // not owned: gives the sample rate and time zero
};
