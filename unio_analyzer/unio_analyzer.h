// The UNI/O analyzer: decodes the single-wire UNI/O bus on the SCIO channel.
#pragma once

#include <cstdint>
#include <optional>

#include <analyzer_framework/analyzer.h>
#include <analyzer_framework/channel_line.h>

#include "unio_analyzer_results.h"
#include "unio_analyzer_settings.h"
#include "unio_simulator.h"

// The name the exports and slot 4 give (one object, so both return the same address).
inline constexpr char UnioAnalyzerName[] = "UNI/O";
constexpr uint32_t UnioMinimumSampleRate = 1000000;

class UnioAnalyzer : public Analyzer2 {
public:
    // The one name text, shared by slot 4 and the export.
    static const char* Name() { return UnioAnalyzerName; }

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
    // What one bit slot held, in the samples of the line it was read from.
    template <class Sample>
    struct SlotRead {
        BitRead bit;
        bool marked;   // a mid-bit edge at `edge`, marked with the bit
        bool invalid;  // more than one edge in the middle window: an error frame
        Sample edge;
        Sample next;  // where the next slot begins
    };
    static constexpr uint32_t SlotsPerByte = 10;  // eight data bits, MAK and SAK
    // What the slots of a byte held, up to a slot that held no bit, in the samples of the
    // line they were read from: what ReadByte puts into the results.
    template <class Sample>
    struct ByteSlots {
        uint32_t slots;    // slots read
        uint32_t bits;     // their bits, the first read most significant
        uint32_t ones;     // bit k: slot k read as a 1
        uint32_t marked;   // bit k: slot k had a mid-bit edge at edges[k]
        bool invalid;      // the last slot read held more than one middle edge
        bool broken;       // the last slot read held no bit, and was no SAK slot
        uint64_t origin;   // the absolute sample of the line's sample 0
        Sample lastStart;  // where the last slot read began
        Sample next;       // where the slot after it begins
        Sample edges[SlotsPerByte];
    };

    bool NextCleanEdge();
    bool FindStandby();
    // The bit slot from `start`, read from the line alone: at most one clean edge up to the
    // slot's quarter (the boundary's), the clean edges of the middle window up to three
    // quarters, and with acceptLateEdge a late MAK edge however late it comes. Written once
    // for the reference line and the bulk one.
    template <class Line>
    SlotRead<typename Line::Sample> ReadSlot(Line& line, typename Line::Sample start, bool acceptLateEdge) const;
    template <class Line>
    uint32_t CountCleanEdgesUpTo(Line& line, typename Line::Sample limit) const;
    template <class Line>
    ByteSlots<typename Line::Sample> ReadByteSlots(Line& line) const;
    BitRead ReadBit(bool acceptLateEdge);
    ByteRead ReadByte();
    bool ReadHeader();
    bool ReadAddress();
    void DecodeTransaction();

    void SetBitPeriod(uint32_t headerSamples);
    void AppendFrame(uint64_t first, uint64_t last, UnioFrameKind kind, uint8_t flags, uint64_t value = 0);
    void AppendError(uint64_t first, uint64_t last, UnioFrameKind kind) { AppendFrame(first, last, kind, FlagError); }

    UnioAnalyzerSettings* settings = nullptr;  // owned
    UnioAnalyzerResults* results = nullptr;    // owned
    CursorLine scio;                           // over the SCIO channel's cursor, owned by the framework
    std::optional<UnioSimulator> simulator;    // held by value; optional only to order its release
};
