#include "pulse_analyzer.h"

#include <new>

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
    // A pulse already high at the start, or cut off by the end of the data, has no frame.
    bool high = cursor->Level() == Level::High;
    bool risen = false;
    uint64_t rise = 0;
    for (;;) {
        cursor->SkipToNextEdge();
        const bool now = cursor->Level() == Level::High;
        if (now == high) return;  // the end of the data, which is no edge
        high = now;
        const uint64_t sample = cursor->Position();
        if (high) {
            rise = sample;
            risen = true;
        } else if (risen && sample > rise) {
            ResultFrame frame{};
            frame.firstSample = static_cast<int64_t>(rise);
            frame.lastSample = static_cast<int64_t>(sample - 1);
            frame.value1 = sample - rise;
            results->AppendFrame(frame);
            results->CommitFrames();
        }
        PostProgress(sample);
    }
}
