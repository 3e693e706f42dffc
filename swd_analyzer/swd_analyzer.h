// The SWD analyzer: the framework's clock walk delivers SWCLK's rising edges with SWDIO
// sampled there and just before each, and the protocol step turns the clocks into frames:
// packets, line resets, switch and dormant sequences, idle clocks and what is none of these.
#pragma once

#include <cstdint>

#include <analyzer_framework/analyzer.h>
#include <analyzer_framework/analyzer_results.h>
#include <analyzer_framework/clock_walk.h>

#include "swd_analyzer_results.h"
#include "swd_analyzer_settings.h"
#include "swd_decoder.h"
#include "swd_simulator.h"

class SwdAnalyzer : public Analyzer {
public:
    static constexpr uint32_t MinimumRateHz = 9600;
    // The one name text, shared by slot 4 and the export.
    static const char* Name();

    SwdAnalyzer();
    ~SwdAnalyzer();

    ANALYZER_FRAMEWORK_DELETING_DESTRUCTOR(SwdAnalyzer)
    [[noreturn]] void RunAnalysis() override;
    uint32_t GenerateSimulation(uint64_t newestSample, uint32_t sampleRate, SimChannel** channels) override;
    uint32_t MinimumSampleRate() override;
    const char* GetAnalyzerName() override;
    bool WantsRerun() override;

    // Host block and settings (with all their controls) allocated.
    bool IsUsable() const;

    SwdAnalyzerSettings settings;
    SwdAnalyzerResults* results = nullptr;

private:
    // Frames and bit markers of the protocol step into the results of the run.
    class FrameOutput : public SwdDecoderSink {
    public:
        void Frame(const ResultFrame& frame) override;
        void BitMarker(uint64_t sample, bool high) override;

        SwdAnalyzerResults* results = nullptr;
        ChannelId swdio;
    };

    // Results, cursors and bubbles for a run; false when the run cannot read both lines.
    bool PrepareRun();
    void Decode();
    // One clock of the capture to the protocol step.
    void OnRisingEdge(const ClockEdge& edge);
    // The sample where channel 0, and with it the capture, ends now.
    uint64_t CaptureEnd() const;
    [[noreturn]] void StopAndPark();

    ChannelCursor* swclkCursor = nullptr;
    ChannelCursor* swdioCursor = nullptr;
    FrameOutput output;
    SwdDecoder decoder{output};
    SwdSimulator simulator;
    bool simulatorReady = false;
};
