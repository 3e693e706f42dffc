#include "jtag_analyzer.h"

#include <exception>
#include <new>

#include "tap_state.h"

namespace {

constexpr char AnalyzerName[] = "JTAG";

bool IsShiftState(int32_t state) { return state == ShiftDr || state == ShiftIr; }

// The lines ClockWalk samples at each rising edge of TCK.
constexpr uint32_t SampledTms = 0, SampledTdi = 1, SampledTdo = 2;

ChannelCursor* Rewound(ChannelCursor* cursor) {
    if (cursor) cursor->MoveTo(RewindSample);
    return cursor;
}

}  // namespace

const char* JtagAnalyzer::Name() { return AnalyzerName; }

JtagAnalyzer::JtagAnalyzer() { BindSettings(&settings); }

JtagAnalyzer::~JtagAnalyzer() {
    simulator.Release();
    if (results) results->DeletingDestructor(1);
    results = nullptr;
}

bool JtagAnalyzer::IsUsable() const { return Analyzer::IsUsable() && settings.IsUsable(); }

uint32_t JtagAnalyzer::GenerateSimulation(uint64_t newestSample, uint32_t sampleRate, SimChannel** channels) {
    if (!simulatorReady) {
        simulator.SetUp(settings, SampleRateHz());
        simulatorReady = true;
    }
    return simulator.GenerateUpTo(newestSample, sampleRate, channels);
}

uint32_t JtagAnalyzer::MinimumSampleRate() { return MinimumRateHz; }
const char* JtagAnalyzer::GetAnalyzerName() { return Name(); }
bool JtagAnalyzer::WantsRerun() { return false; }

void JtagAnalyzer::RunAnalysis() {
    try {
        Decode();
    } catch (const std::exception&) {
        // Nothing from the standard library may cross the slot; what was decoded stays.
    }
    StopAndPark();
}

bool JtagAnalyzer::PrepareRun() {
    JtagAnalyzerResults* fresh = new (std::nothrow) JtagAnalyzerResults(settings, *this);
    if (fresh && !fresh->IsUsable()) {
        fresh->DeletingDestructor(1);
        fresh = nullptr;
    }
    if (!fresh) return false;
    if (results && results != fresh) results->DeletingDestructor(1);
    results = fresh;
    BindResults(results);

    tmsCursor = tckCursor = tdiCursor = tdoCursor = trstCursor = nullptr;
    // A restored blob may lack TMS or TCK; such a run decodes nothing.
    if (settings.tmsChannel == NoChannel || settings.tckChannel == NoChannel) return false;
    // CursorFor hands back the cursors of an earlier run where that run left them.
    tmsCursor = Rewound(CursorFor(settings.tmsChannel));
    tckCursor = Rewound(CursorFor(settings.tckChannel));
    if (!tmsCursor || !tckCursor) return false;
    if (settings.tdiChannel != NoChannel && !(tdiCursor = Rewound(CursorFor(settings.tdiChannel)))) return false;
    if (settings.tdoChannel != NoChannel && !(tdoCursor = Rewound(CursorFor(settings.tdoChannel)))) return false;
    if (settings.trstChannel != NoChannel && !(trstCursor = Rewound(CursorFor(settings.trstChannel)))) return false;

    results->ShowBubblesOn(settings.tmsChannel);
    if (tdiCursor) results->ShowBubblesOn(settings.tdiChannel);
    if (tdoCursor) results->ShowBubblesOn(settings.tdoChannel);
    return true;
}

void JtagAnalyzer::Decode() {
    tdiBits.Clear();
    tdoBits.Clear();
    if (!PrepareRun()) return;

    if (trstCursor && trstCursor->Level() == Level::Low) {
        tapState = TestLogicReset;
        trstCursor->SkipToNextEdge();
        MoveAllCursors(trstCursor->Position());
    } else {
        const int32_t initial = settings.initialState;
        tapState = initial >= 0 && initial < static_cast<int32_t>(TapStateCount) ? initial : RunTestIdle;
    }
    OpenFrame(tckCursor->Position(), tapState);

    ClockLines lines;
    lines.clock = tckCursor;
    lines.sampled[SampledTms] = tmsCursor;
    lines.sampled[SampledTdi] = tdiCursor;
    lines.sampled[SampledTdo] = tdoCursor;
    lines.watched = trstCursor;
    ClockWalk clock(lines);
    // Inline into the walk's loops, so that an edge's fields stay in registers.
    auto onRise = [this](const ClockEdge& edge) __attribute__((always_inline)) { OnRisingEdge(edge); };
    while (clock.Run(Progress(), onRise) == ClockWaitEnd::WatchedChange) {
        TrstReset();
        // The release is no clock edge: go on to the next real rising edge.
        ParkIfStopped();
    }
    // No further clock: the end of the data is no clock edge, but it ends the visit in
    // force. A stop asked for meanwhile parks first, so it never makes a frame.
    ParkIfStopped();
    CloseAtEndOfData();
    // The framework parks us at the end of the data; when TCK ends before channel 0 we park
    // ourselves, since repeated reports of one position are not counted from sample 2^32 on.
    PostProgress(tckCursor->Position());
}

void JtagAnalyzer::TrstReset() {
    trstCursor->SkipToNextEdge();
    if (trstCursor->Level() == Level::Low) {
        const uint64_t assertion = trstCursor->Position();
        CloseStateFrame(assertion);
        tapState = TestLogicReset;
        frame.firstSample = static_cast<int64_t>(assertion + 1);
        frame.kind = static_cast<uint8_t>(TestLogicReset);
        trstCursor->SkipToNextEdge();
    }
    // The TAP stays in reset while TRST is low: clock edges up to the release are skipped.
    const uint64_t release = trstCursor->Position();
    if (release >= tckCursor->Position()) tckCursor->MoveTo(release);
}

[[gnu::always_inline]] inline void JtagAnalyzer::OnRisingEdge(const ClockEdge& edge) {
    const uint64_t sample = edge.sample;
    JtagAnalyzerResults& out = *results;
    out.PlaceMarker(sample, MarkerClockRise, settings.tckChannel);
    if (IsShiftState(tapState)) {
        if (tdiCursor) {
            const bool high = edge.high[SampledTdi];
            out.PlaceMarker(edge.ReadAt(SampledTdi), high ? MarkerOne : MarkerZero, settings.tdiChannel);
            tdiBits.PushBack(high);
        }
        if (tdoCursor) {
            const bool high = edge.high[SampledTdo];
            out.PlaceMarker(edge.ReadAt(SampledTdo), high ? MarkerOne : MarkerZero, settings.tdoChannel);
            tdoBits.PushBack(high);
        }
    }
    const int32_t next = NextTapState(tapState, edge.high[SampledTms] ? Level::High : Level::Low);
    if (next == tapState) return;
    tapState = next;
    out.PlaceMarker(edge.ReadAt(SampledTms), MarkerTapStateChange, settings.tmsChannel);
    CloseStateFrame(sample);
    OpenFrame(sample + 1, next);
    out.CommitFrames();
}

void JtagAnalyzer::OpenFrame(uint64_t firstSample, int32_t state) {
    frame = ResultFrame{};
    frame.firstSample = static_cast<int64_t>(firstSample);
    frame.kind = static_cast<uint8_t>(state);
    frameStart = firstSample;
}

void JtagAnalyzer::CloseStateFrame(uint64_t sample) {
    // Two rising edges (or resets) within one sample leave a visit shorter than a sample:
    // it gets no frame, which would end before it starts, and no record.
    if (static_cast<int64_t>(sample) < frame.firstSample) {
        tdiBits.Clear();
        tdoBits.Clear();
        return;
    }
    if (frame.kind == ShiftIr || frame.kind == ShiftDr) {
        const int32_t order = frame.kind == ShiftIr ? settings.irBitOrder : settings.drBitOrder;
        if (order == LeastSignificantFirst) {
            tdiBits.Reverse();
            tdoBits.Reverse();
        }
        // Out of memory drops this record only; decoding goes on.
        results->InsertShiftRecord(frameStart, tdiBits, tdoBits);
    }
    frame.lastSample = static_cast<int64_t>(sample);
    results->AppendFrame(frame);
}

// The visit open where the data ends becomes a frame up to the TCK cursor's sample there,
// with the bits shifted so far. A visit that only begins there covers no data: no frame.
void JtagAnalyzer::CloseAtEndOfData() {
    if (!tckCursor->BeyondStartOf(static_cast<uint64_t>(frame.firstSample))) {
        tdiBits.Clear();
        tdoBits.Clear();
        return;
    }
    CloseStateFrame(tckCursor->Position());
    results->CommitFrames();
}

void JtagAnalyzer::MoveAllCursors(uint64_t sample) {
    tmsCursor->MoveTo(sample);
    tckCursor->MoveTo(sample);
    if (tdiCursor) tdiCursor->MoveTo(sample);
    if (tdoCursor) tdoCursor->MoveTo(sample);
    if (trstCursor) trstCursor->MoveTo(sample);
}
