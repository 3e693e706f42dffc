#include "swd_analyzer.h"

#include <exception>
#include <new>

namespace {

constexpr char AnalyzerName[] = "SWD";

// The line ClockWalk samples at each rising edge of SWCLK, and just before it.
constexpr uint32_t SampledSwdio = 0;

ChannelCursor* Rewound(ChannelCursor* cursor) {
    if (cursor) cursor->MoveTo(RewindSample);
    return cursor;
}

}  // namespace

const char* SwdAnalyzer::Name() { return AnalyzerName; }

SwdAnalyzer::SwdAnalyzer() { BindSettings(&settings); }

SwdAnalyzer::~SwdAnalyzer() {
    simulator.Release();
    if (results) results->DeletingDestructor(1);
    results = nullptr;
}

bool SwdAnalyzer::IsUsable() const { return Analyzer::IsUsable() && settings.IsUsable(); }

uint32_t SwdAnalyzer::GenerateSimulation(uint64_t newestSample, uint32_t sampleRate, SimChannel** channels) {
    if (!simulatorReady) {
        simulator.SetUp(settings, SampleRateHz());
        simulatorReady = true;
    }
    return simulator.GenerateUpTo(newestSample, sampleRate, channels);
}

uint32_t SwdAnalyzer::MinimumSampleRate() { return MinimumRateHz; }
const char* SwdAnalyzer::GetAnalyzerName() { return Name(); }
bool SwdAnalyzer::WantsRerun() { return false; }

void SwdAnalyzer::RunAnalysis() {
    try {
        Decode();
    } catch (const std::exception&) {
        // Nothing from the standard library may cross the slot; what was decoded stays.
    }
    StopAndPark();
}

void SwdAnalyzer::StopAndPark() {
    __atomic_store_n(&HostBlock()->stopFlag, 1u, __ATOMIC_SEQ_CST);
    Park();
}

bool SwdAnalyzer::PrepareRun() {
    SwdAnalyzerResults* fresh = new (std::nothrow) SwdAnalyzerResults(settings, *this);
    if (fresh && !fresh->IsUsable()) {
        fresh->DeletingDestructor(1);
        fresh = nullptr;
    }
    if (!fresh) return false;
    if (results && results != fresh) results->DeletingDestructor(1);
    results = fresh;
    BindResults(results);
    output.results = results;
    output.swdio = settings.swdioChannel;

    swclkCursor = swdioCursor = nullptr;
    // A restored blob may lack a line, or give both the same channel, whose one cursor
    // cannot stand at a clock edge and just before it at once: such a run decodes nothing.
    if (settings.swclkChannel == NoChannel || settings.swdioChannel == NoChannel ||
        settings.swclkChannel == settings.swdioChannel)
        return false;
    // CursorFor hands back the cursors of an earlier run where that run left them.
    swclkCursor = Rewound(CursorFor(settings.swclkChannel));
    swdioCursor = Rewound(CursorFor(settings.swdioChannel));
    if (!swclkCursor || !swdioCursor) return false;
    results->ShowBubblesOn(settings.swdioChannel);
    return true;
}

uint64_t SwdAnalyzer::CaptureEnd() const {
    const CaptureInfo* info = HostBlock()->captureInfo;
    return info != nullptr ? info->endPositions[0] / 100 : 0;
}

void SwdAnalyzer::Decode() {
    decoder.Reset(settings.overrunDetection != 0);
    if (!PrepareRun()) return;

    ClockLines lines;
    lines.clock = swclkCursor;
    lines.sampled[SampledSwdio] = swdioCursor;
    // The target's bits: SWDIO as it was before the edge changed it.
    lines.readBefore = 1u << SampledSwdio;
    ClockWalk clock(lines);
    // Inline into the walk's loops, so that an edge's fields stay in registers.
    auto onRise = [this](const ClockEdge& edge) __attribute__((always_inline)) { OnRisingEdge(edge); };
    // Without a watched line the wait ends only with SWCLK's data.
    clock.Run(Progress(), onRise);
    uint64_t fall;
    if (clock.FellSinceLastRise(fall)) decoder.Fall(fall);
    // A stop asked for meanwhile parks first, so that it never makes a frame.
    ParkIfStopped();
    decoder.Finish(swclkCursor->Position());
    PostProgress(swclkCursor->Position());
}

[[gnu::always_inline]] inline void SwdAnalyzer::OnRisingEdge(const ClockEdge& edge) {
    if (edge.fell) decoder.Fall(edge.fall);
    const uint64_t rise = edge.sample;
    results->PlaceMarker(rise, MarkerClockRise, settings.swclkChannel);
    decoder.Clock(rise, edge.high[SampledSwdio], edge.highBefore[SampledSwdio]);
    // Progress at the end of the capture parks: what the step holds back goes out first.
    if (rise >= CaptureEnd()) decoder.Finish(rise);
}

void SwdAnalyzer::FrameOutput::Frame(const ResultFrame& frame) {
    results->AppendFrame(frame);
    results->CommitFrames();
}

void SwdAnalyzer::FrameOutput::BitMarker(uint64_t sample, bool high) {
    results->PlaceMarker(sample, high ? MarkerOne : MarkerZero, swdio);
}
