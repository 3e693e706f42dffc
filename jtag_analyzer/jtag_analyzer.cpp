#include "jtag_analyzer.h"

#include <exception>
#include <iterator>
#include <new>

#include <analyzer_framework/edge_walk.h>

#include "tap_state.h"

namespace {

constexpr char AnalyzerName[] = "JTAG";

// The cursor's sample after MoveTo(sample): there, unless its data ended before.
uint64_t SampleAfterMove(const ChannelCursor& cursor, uint64_t sample) {
    return cursor.AtEndOfData() ? cursor.Position() : sample;
}

bool IsShiftState(int32_t state) { return state == ShiftDr || state == ShiftIr; }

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
    trstChangeKnown = false;  // the cursors start again from the beginning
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

    for (;;) {
        uint64_t progressSample = 0;
        if (RunFastClocks(progressSample)) {
            PostProgress(progressSample);
            continue;
        }
        if (!AdvanceToRisingEdge()) {
            // No further clock: the end of the data is no clock edge, but it ends the visit
            // in force. A stop asked for meanwhile parks first, so it never makes a frame.
            ParkIfStopped();
            CloseAtEndOfData();
            // The framework parks us at the end of the data; when TCK ends before channel 0
            // we park ourselves, since repeated reports of one position are not counted
            // from sample 2^32 on.
            PostProgress(tckCursor->Position());
            return;
        }
        const uint64_t sample = tckCursor->Position();
        ProcessRisingEdge(sample);
        PostProgress(sample);
    }
}

bool JtagAnalyzer::AdvanceToRisingEdge() {
    Level before = tckCursor->Level();
    for (;;) {
        if (TrstComesFirst()) {
            TrstReset();
            // The release is no clock edge: go on to the next real rising edge.
            ParkIfStopped();
            before = tckCursor->Level();
            continue;
        }
        tckCursor->SkipToNextEdge();
        const Level now = tckCursor->Level();
        // The end of the data is no edge, but a change stored right at the end is one.
        if (now == before && tckCursor->AtEndOfData()) return false;
        if (before == Level::Low && now == Level::High) return true;
        before = now;
    }
}

bool JtagAnalyzer::TrstComesFirst() {
    if (!trstCursor) return false;
    if (!trstChangeKnown) {
        trstChange = trstCursor->NextChange();
        trstChangeKnown = true;
    }
    // A reset after the last clock edge (NoFurtherChange on TCK) still ends the frame in force.
    return trstChange != NoFurtherChange && trstChange <= tckCursor->NextChange();
}

void JtagAnalyzer::TrstReset() {
    trstChangeKnown = false;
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

void JtagAnalyzer::ProcessRisingEdge(uint64_t sample) {
    MoveAllCursors(sample);
    results->PlaceMarker(sample, MarkerClockRise, settings.tckChannel);
    if (IsShiftState(tapState)) {
        if (tdiCursor) {
            const bool high = tdiCursor->Level() == Level::High;
            results->PlaceMarker(SampleAfterMove(*tdiCursor, sample), high ? MarkerOne : MarkerZero,
                                 settings.tdiChannel);
            tdiBits.PushBack(high);
        }
        if (tdoCursor) {
            const bool high = tdoCursor->Level() == Level::High;
            results->PlaceMarker(SampleAfterMove(*tdoCursor, sample), high ? MarkerOne : MarkerZero,
                                 settings.tdoChannel);
            tdoBits.PushBack(high);
        }
    }
    const int32_t next = NextTapState(tapState, tmsCursor->Level());
    if (next == tapState) return;
    tapState = next;
    results->PlaceMarker(SampleAfterMove(*tmsCursor, sample), MarkerTapStateChange, settings.tmsChannel);
    CloseStateFrame(sample);
    OpenFrame(sample + 1, next);
    results->CommitFrames();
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
    const uint64_t end = tckCursor->State()->position;
    if (static_cast<uint64_t>(frame.firstSample) * 100 >= end) {
        tdiBits.Clear();
        tdoBits.Clear();
        return;
    }
    CloseStateFrame(SampleOfPosition(end));
    results->CommitFrames();
}

void JtagAnalyzer::MoveAllCursors(uint64_t sample) {
    tmsCursor->MoveTo(sample);
    tckCursor->MoveTo(sample);
    if (tdiCursor) tdiCursor->MoveTo(sample);
    if (tdoCursor) tdoCursor->MoveTo(sample);
    if (trstCursor) trstCursor->MoveTo(sample);
}

// The clock loop of the usual case: whole clocks (AdvanceToRisingEdge, ProcessRisingEdge and
// PostProgress) on edge walks instead of cursors, as long as every channel's next words lie
// in its current chunk, TRST's next change is known and later, and progress only records
// the sample. Gives back to the cursors what the calls would have left there and returns
// at the first clock it cannot take whole, which the general path then takes. True when
// the last clock taken still needs its PostProgress(progressSample), which may park.
bool JtagAnalyzer::RunFastClocks(uint64_t& progressSample) {
    if (!fastClockLoop) return false;
    if (trstCursor && !trstChangeKnown) return false;
    // Each walk stands for a cursor of its own. A channel given to two inputs (a restored
    // blob can hold that) has one cursor for both, which only the general path moves right.
    const ChannelCursor* const cursors[] = {tmsCursor, tckCursor, tdiCursor, tdoCursor, trstCursor};
    for (size_t i = 0; i < std::size(cursors); ++i) {
        for (size_t j = i + 1; j < std::size(cursors); ++j) {
            if (cursors[i] != nullptr && cursors[i] == cursors[j]) return false;
        }
    }
    // The origin is the start of TCK's current sample, where TMS, TDI and TDO stand (their
    // cursors only ever move to the sample of a clock), and every clock's target is at
    // least that. TRST's cursor stands inside a sample after a reset: then the general path
    // takes a clock first.
    const uint64_t originSample = tckCursor->Position();
    const uint64_t origin = originSample * 100;
    const bool withTdi = tdiCursor != nullptr;
    const bool withTdo = tdoCursor != nullptr;
    const bool withTrst = trstCursor != nullptr;
    EdgeWalk tck, tms, tdi, tdo, trst;
    if (!tck.Load(*tckCursor, origin) || !tms.Load(*tmsCursor, origin)) return false;
    if (withTdi && !tdi.Load(*tdiCursor, origin)) return false;
    if (withTdo && !tdo.Load(*tdoCursor, origin)) return false;
    if (withTrst && (!trst.Load(*trstCursor, origin) || trst.Place() != 0)) return false;

    // One limit for the rising edges: before TRST's next change, within the samples whose
    // progress is routine, and within the walks' reach.
    uint64_t limit = RoutineProgressEnd() * 100;
    if (withTrst && trstChange != NoFurtherChange && trstChange * 100 < limit) limit = trstChange * 100;
    if (limit <= origin) return false;
    const uint32_t clockLimit = limit - origin < EdgeWalkReach ? static_cast<uint32_t>(limit - origin) : EdgeWalkReach;

    // The successor table once per entry, so that a clock needs no call for it.
    uint8_t successor[TapStateCount][2];
    for (uint32_t state = 0; state < TapStateCount; ++state) {
        successor[state][0] = static_cast<uint8_t>(NextTapState(static_cast<int32_t>(state), Level::Low));
        successor[state][1] = static_cast<uint8_t>(NextTapState(static_cast<int32_t>(state), Level::High));
    }
    JtagAnalyzerResults& out = *results;
    bool progressPending = false;
    uint32_t clocks = 0;
    for (;;) {
        // TCK to its next rising edge: one change from low, two from high, each a plain one.
        uint32_t rise;
        uint32_t count;
        if (tck.High()) {
            uint32_t changes[2];
            if (!tck.PeekChanges(changes)) break;
            rise = changes[1];
            count = 2;
        } else {
            uint32_t changes[1];
            if (!tck.PeekChanges(changes)) break;
            rise = changes[0];
            count = 1;
        }
        if (rise >= clockLimit) break;
        const uint32_t offsetSample = rise / 100;
        const uint32_t target = offsetSample * 100;
        // A bail after some walks moved is harmless: the general path then moves their
        // cursors to the same sample, which leaves them where they are.
        if (!tms.MoveTo(target) || (withTdi && !tdi.MoveTo(target)) || (withTdo && !tdo.MoveTo(target)) ||
            (withTrst && !trst.MoveTo(target))) {
            break;
        }
        tck.TakeChanges(count, rise);
        ++clocks;

        const uint64_t sample = originSample + offsetSample;
        out.PlaceMarker(sample, MarkerClockRise, settings.tckChannel);
        if (IsShiftState(tapState)) {
            if (withTdi) {
                const bool high = tdi.High();
                out.PlaceMarker(sample, high ? MarkerOne : MarkerZero, settings.tdiChannel);
                tdiBits.PushBack(high);
            }
            if (withTdo) {
                const bool high = tdo.High();
                out.PlaceMarker(sample, high ? MarkerOne : MarkerZero, settings.tdoChannel);
                tdoBits.PushBack(high);
            }
        }
        const int32_t next = successor[tapState][tms.High() ? 1 : 0];
        if (next != tapState) {
            tapState = next;
            out.PlaceMarker(sample, MarkerTapStateChange, settings.tmsChannel);
            CloseStateFrame(sample);
            OpenFrame(sample + 1, next);
            out.CommitFrames();
        }
        // sample < limit / 100: within the routine samples, below 2^32.
        if (!PostRoutineProgressBefore(static_cast<uint32_t>(sample))) {
            // PostProgress may park here: the cursors hold this clock first.
            progressSample = sample;
            progressPending = true;
            break;
        }
    }
    if (clocks == 0) return false;
    fastLoopClocks += clocks;
    tck.Store(*tckCursor);
    tms.Store(*tmsCursor);
    if (withTdi) tdi.Store(*tdiCursor);
    if (withTdo) tdo.Store(*tdoCursor);
    if (withTrst) trst.Store(*trstCursor);
    return progressPending;
}
