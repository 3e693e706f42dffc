#include "swd_analyzer.h"

#include <exception>
#include <new>

namespace {

constexpr char AnalyzerName[] = "SWD";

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

    Level before = swclkCursor->Level();
    for (;;) {
        swclkCursor->SkipToNextEdge();
        const Level now = swclkCursor->Level();
        // The end of the data is no edge, but a change stored right at the end is one.
        if (now == before && swclkCursor->AtEndOfData()) break;
        before = now;
        const uint64_t sample = swclkCursor->Position();
        if (now == Level::Low) {
            decoder.Fall(sample);
            continue;
        }
        Step(sample);
        // Progress at the end of the capture parks: what the step holds back goes out first.
        if (sample >= CaptureEnd()) decoder.Finish(SampleOfPosition(swclkCursor->State()->position));
        PostProgress(sample);
    }
    // A stop asked for meanwhile parks first, so that it never makes a frame.
    ParkIfStopped();
    decoder.Finish(SampleOfPosition(swclkCursor->State()->position));
    PostProgress(swclkCursor->Position());
}

void SwdAnalyzer::Step(uint64_t rise) {
    results->PlaceMarker(rise, MarkerClockRise, settings.swclkChannel);
    // The target's bits: SWDIO as it was before this edge changed it, in the sample before
    // unless the previous rise was in that sample too (edges closer than a sample apart).
    if (rise > swdioCursor->Position()) swdioCursor->MoveTo(rise - 1);
    const bool target = swdioCursor->Level() == Level::High;
    swdioCursor->MoveTo(rise);
    const bool host = swdioCursor->Level() == Level::High;
    decoder.Clock(rise, host, target);
}

void SwdAnalyzer::FrameOutput::Frame(const ResultFrame& frame) {
    results->AppendFrame(frame);
    results->CommitFrames();
}

void SwdAnalyzer::FrameOutput::BitMarker(uint64_t sample, bool high) {
    results->PlaceMarker(sample, high ? MarkerOne : MarkerZero, swdio);
}
