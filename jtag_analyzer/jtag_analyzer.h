// The JTAG analyzer: follows the TAP controller on rising TCK edges, one frame per state visit.
#pragma once

#include <cstdint>

#include <analyzer_framework/analyzer.h>
#include <analyzer_framework/analyzer_results.h>
#include <analyzer_framework/clock_walk.h>

#include "jtag_analyzer_results.h"
#include "jtag_analyzer_settings.h"
#include "jtag_simulator.h"

class JtagAnalyzer : public Analyzer {
public:
    static constexpr uint32_t MinimumRateHz = 9600;
    // The one name text, shared by slot 4 and the export.
    static const char* Name();

    JtagAnalyzer();
    ~JtagAnalyzer();

    ANALYZER_FRAMEWORK_DELETING_DESTRUCTOR(JtagAnalyzer)
    [[noreturn]] void RunAnalysis() override;
    uint32_t GenerateSimulation(uint64_t newestSample, uint32_t sampleRate, SimChannel** channels) override;
    uint32_t MinimumSampleRate() override;
    const char* GetAnalyzerName() override;
    bool WantsRerun() override;

    // Host block and settings (with all their controls) allocated.
    bool IsUsable() const;

    JtagAnalyzerSettings settings;
    JtagAnalyzerResults* results = nullptr;

private:
    // Results, cursors and bubbles for a run; false when the run cannot read TMS and TCK.
    bool PrepareRun();
    void Decode();
    void TrstReset();
    // What one rising edge of TCK means: markers, the bits of a shift, the next TAP state.
    void OnRisingEdge(const ClockEdge& edge);
    void CloseStateFrame(uint64_t sample);
    void CloseAtEndOfData();
    void OpenFrame(uint64_t firstSample, int32_t state);
    void MoveAllCursors(uint64_t sample);

    ChannelCursor* tmsCursor = nullptr;
    ChannelCursor* tckCursor = nullptr;
    ChannelCursor* tdiCursor = nullptr;
    ChannelCursor* tdoCursor = nullptr;
    ChannelCursor* trstCursor = nullptr;
    JtagSimulator simulator;
    int32_t tapState = 1;
    bool simulatorReady = false;

    // The open frame and the bits collected for it.
    ResultFrame frame{};
    uint64_t frameStart = 0;
    BitList tdiBits;
    BitList tdoBits;
};
