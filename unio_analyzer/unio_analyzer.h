// The UNI/O analyzer: decodes the single-wire UNI/O bus on the SCIO channel.
#pragma once

#include <cstdint>
#include <optional>

#include <analyzer_framework/analyzer.h>
#include <analyzer_framework/channel_cursor.h>

#include "unio_analyzer_results.h"
#include "unio_analyzer_settings.h"
#include "unio_simulator.h"

// The name the exports and slot 4 give (one object, so both return the same address).
inline constexpr char UnioAnalyzerName[] = "UNI/O";
constexpr uint32_t UnioMinimumSampleRate = 1000000;

class UnioAnalyzer : public Analyzer2 {
public:
    UnioAnalyzer();
    ~UnioAnalyzer();

    ANALYZER_FRAMEWORK_DELETING_DESTRUCTOR(UnioAnalyzer)
    void RunAnalysis() override;
    uint32_t GenerateSimulation(uint64_t newestSample, uint32_t sampleRate, SimChannel** channels) override;
    uint32_t MinimumSampleRate() override;
    const char* GetAnalyzerName() override;
    bool WantsRerun() override;
    void PrepareResults() override;

    // Host block and settings object both allocated.
    bool IsUsable() const;

    // Reading plain bits in runs on an edge walk (ReadPlainBits); off, every bit is read edge
    // by edge through the cursor: the reference the runs are tested against.
    bool plainBitRuns = true;
    // Bits read in runs since construction.
    uint64_t plainBitsRead = 0;
    UnioAnalyzerSettings* Settings() const { return settings; }
    UnioAnalyzerResults* Results() const { return results; }

    double standbyTime = 0.0006;  // seconds of high level that make a standby pulse
    double glitchTime = 7.5e-8;   // pulses up to this long are glitches
    double samplePeriod = 0.0;
    uint32_t standbySamples = 0;
    uint32_t glitchSamples = 0;
    uint64_t bitStart = 0;
    uint32_t bitSamples = 0;
    uint32_t halfBitSamples = 0;
    uint32_t quarterBitSamples = 0;
    uint32_t threeQuarterBitSamples = 0;

private:
    enum class BitRead { One, Zero, NoBit };
    struct ByteRead {
        bool ok;
        uint8_t value;
        bool noMak;
        bool noSak;
    };

    // Edge tracking: the cursor's sample and level, and the sample of the next level change
    // or NoEdge when none follows in the stored data, read from the cursor after every step.
    static constexpr uint64_t NoEdge = NoFurtherChange;
    void Follow();
    // SkipToNextEdge; false when no edge was there (the cursor then stands at the end).
    bool Skip();
    // Samples stay below 2^58 (positions are 64-bit hundredths), so NoEdge is never within
    // 2^32 samples of the position nor at or before any limit: no separate NoEdge test.
    bool EdgeWithin(uint32_t samples) const { return nextEdge - position <= samples; }
    bool EdgeBefore(uint64_t sample) const { return nextEdge <= sample; }

    bool NextCleanEdge();
    uint32_t CountCleanEdgesUpTo(uint64_t limit);
    bool FindStandby();
    BitRead ReadBit(bool acceptLateEdge);
    BitRead ReadBitEdgeByEdge(bool acceptLateEdge);
    uint32_t ReadPlainBits(uint32_t wanted, uint32_t& ones);
    ByteRead ReadByte();
    bool ReadHeader();
    bool ReadAddress();
    void DecodeTransaction();

    void SetBitPeriod(uint32_t headerSamples);
    void AppendFrame(uint64_t first, uint64_t last, UnioFrameKind kind, uint8_t flags, uint64_t value = 0);
    void AppendError(uint64_t first, uint64_t last, UnioFrameKind kind) { AppendFrame(first, last, kind, FlagError); }

    UnioAnalyzerSettings* settings = nullptr;  // owned
    UnioAnalyzerResults* results = nullptr;    // owned
    ChannelCursor* cursor = nullptr;           // the SCIO channel's, owned by the framework
    std::optional<UnioSimulator> simulator;    // held by value; optional only to order its release
    uint64_t position = 0;                     // the cursor's sample
    uint64_t nextEdge = NoEdge;
    ::Level level = ::Level::Low;  // the cursor's Level()
};
