#include "pulse_analyzer.h"

#include <new>

#include <analyzer_framework/channel_line.h>

const char* PulseAnalyzer::Name() { return "Pulse width"; }

PulseAnalyzer::PulseAnalyzer() { BindSettings(&settings); }

PulseAnalyzer::~PulseAnalyzer() {
    if (results) results->DeletingDestructor(1);
}

uint32_t PulseAnalyzer::GenerateSimulation(uint64_t newestSample, uint32_t sampleRate, SimChannel** channels) {
    return simulator.GenerateSimulation(newestSample, sampleRate, channels, settings.channel);
}

void PulseAnalyzer::RunAnalysis() {
    Decode();
    StopAndPark();
}

namespace {

struct PulseRead {
    bool whole;  // false: the data ended first
    uint64_t rise;
    uint64_t fall;
};

// One high pulse, the line standing low: to its rising edge, then to its falling edge.
template <class Line>
PulseRead ReadPulse(Line& line) {
    if (!line.Skip()) return {false, 0, 0};
    const uint64_t rise = line.Absolute(line.Position());
    if (!line.Skip()) return {false, 0, 0};
    return {true, rise, line.Absolute(line.Position())};
}

}  // namespace

void PulseAnalyzer::Decode() {
    PulseAnalyzerResults* fresh = new (std::nothrow) PulseAnalyzerResults(*this);
    if (fresh && !fresh->IsUsable()) {
        fresh->DeletingDestructor(1);
        fresh = nullptr;
    }
    if (!fresh) return;
    if (results) results->DeletingDestructor(1);
    results = fresh;
    BindResults(results);
    ChannelCursor* cursor = CursorFor(settings.channel);
    if (!cursor) return;
    cursor->MoveTo(RewindSample);
    results->ShowBubblesOn(settings.channel);
    CursorLine line(*cursor);
    // A pulse already high at the start, or cut off by the end of the data, has no frame.
    if (line.High() && !line.Skip()) return;
    ProgressReport progress = Progress();
    RunLineSteps(
        line, [](auto& on) { return ReadPulse(on); },
        [this](const PulseRead& pulse) {
            if (!pulse.whole) return false;
            if (pulse.fall > pulse.rise) {  // a pulse within one sample has no frame
                ResultFrame frame{};
                frame.firstSample = static_cast<int64_t>(pulse.rise);
                frame.lastSample = static_cast<int64_t>(pulse.fall - 1);
                frame.value1 = pulse.fall - pulse.rise;
                results->AppendFrame(frame);
                results->CommitFrames();
            }
            return true;
        },
        &progress);
}
