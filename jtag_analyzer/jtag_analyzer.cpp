#include "jtag_analyzer.h"

#include <exception>
#include <iterator>
#include <new>

#include "tap_state.h"

namespace {

constexpr char AnalyzerName[] = "JTAG";

bool AtEndOfData(const ChannelCursor& cursor) {
    const CursorState* state = cursor.State();
    return state->position >= state->header->endPosition;
}

RunWord WordAt(const RunStoreHeader& header, uint32_t n) {
    return header.chunkTable[n / RunWordsPerChunk].runWords[n % RunWordsPerChunk];
}

// The sample of the next level change after the cursor in the stored data; false when
// none follows. NextEdgeAt answers 0 both for "none" and for a change inside sample 0, so
// that one case is walked here.
bool NextChange(const ChannelCursor& cursor, uint64_t& sample) {
    const CursorState* state = cursor.State();
    const RunStoreHeader& header = *state->header;
    if (state->position >= header.endPosition || state->runIndex >= header.runCount) return false;
    sample = cursor.NextEdgeAt();
    if (sample != 0) return true;
    if (state->position >= 100) return false;
    const RunWord first = WordAt(header, state->runIndex);
    uint64_t distance = RunLength(first) - state->runOffset;
    for (uint32_t n = state->runIndex + 1; n < header.runCount && distance < 100; ++n) {
        const RunWord word = WordAt(header, n);
        if (RunLevel(word) != RunLevel(first)) return true;
        distance += RunLength(word);
    }
    return false;
}

// True when, by the word after the cursor's, the cursor's next level change lies in a
// sample from 1 on and below `limit` hundredths: what NextChange would report as a
// sample below limit / 100, found without a walk or a division. False says nothing.
bool ChangeSoonerThan(const ChannelCursor& cursor, uint64_t limit) {
    const CursorState* state = cursor.State();
    const RunStoreHeader& header = *state->header;
    const uint32_t index = state->runIndex;
    if (state->position >= header.endPosition || index + 1 >= header.runCount ||
        (index + 1) % RunWordsPerChunk == 0) {
        return false;
    }
    const RunWord* words = header.chunkTable[index / RunWordsPerChunk].runWords + index % RunWordsPerChunk;
    const uint32_t length = RunLength(words[0]);
    if (state->runOffset >= length || RunLevel(words[1]) == RunLevel(words[0])) return false;
    const uint64_t change = state->position + (length - state->runOffset);
    return change >= 100 && change < limit;
}

// A cursor's place held in locals for the clock loop, as 32-bit offsets from the loop's
// origin (a sample start at or before every lane): the word it stands on, where that word
// ends and where the level last changed, so that a move is a pointer step and a compare of
// 32-bit numbers. Only words of the current chunk are reachable, and the loop keeps its
// targets below 2^31, so every word stepped onto ends below 2^32; the first word's end is
// cut to 2^32 - 1, which still lies beyond every target.
constexpr uint32_t NoChangeSeen = 0xFFFFFFFFu;  // changeBase before the lane passes a change

struct Lane {
    const RunWord* word = nullptr;
    const RunWord* last = nullptr;  // last word of the chunk or of the data
    uint32_t wordEnd = 0;
    uint32_t position = 0;
    uint32_t changeBase = NoChangeSeen;
    uint32_t endOfData = 0;
    // The cursor as loaded, for what the offsets cannot say.
    const RunWord* firstWord = nullptr;
    uint32_t firstIndex = 0;
    uint64_t firstWordEnd = 0;
    uint64_t firstChangeBase = 0;
};

uint32_t OffsetFrom(uint64_t origin, uint64_t position) {
    const uint64_t offset = position - origin;
    return offset < 0xFFFFFFFFull ? static_cast<uint32_t>(offset) : 0xFFFFFFFFu;
}

// False when the cursor is somewhere the lane cannot follow exactly: at the end of the data,
// past its words, in a passed-in-full word, tracking pulses, or before the origin.
bool LoadLane(Lane& lane, const ChannelCursor& cursor, uint64_t origin) {
    const CursorState& state = *cursor.State();
    const RunStoreHeader& header = *state.header;
    if (state.trackPulses != 0 || state.position >= header.endPosition || state.runIndex >= header.runCount ||
        state.position < origin || state.position - origin >= 0x80000000ull) {
        return false;
    }
    const uint32_t slot = state.runIndex % RunWordsPerChunk;
    const RunWord* words = header.chunkTable[state.runIndex / RunWordsPerChunk].runWords;
    const uint32_t wordsLeft = header.runCount - 1 - state.runIndex;
    const uint32_t lastSlot = RunWordsPerChunk - 1 - slot < wordsLeft ? RunWordsPerChunk - 1 : slot + wordsLeft;
    const uint32_t length = RunLength(words[slot]);
    if (state.runOffset >= length) return false;
    lane.word = words + slot;
    lane.last = words + lastSlot;
    lane.firstWordEnd = state.position + (length - state.runOffset);
    lane.wordEnd = OffsetFrom(origin, lane.firstWordEnd);
    lane.position = static_cast<uint32_t>(state.position - origin);
    lane.changeBase = NoChangeSeen;
    lane.endOfData = OffsetFrom(origin, header.endPosition);
    lane.firstWord = lane.word;
    lane.firstIndex = state.runIndex;
    lane.firstChangeBase = state.position - state.pulseLength;
    return true;
}

void StoreLane(const Lane& lane, ChannelCursor& cursor, uint64_t origin) {
    CursorState& state = *cursor.State();
    const uint64_t position = origin + lane.position;
    const uint64_t wordEnd = lane.word == lane.firstWord ? lane.firstWordEnd : origin + lane.wordEnd;
    const uint64_t changeBase = lane.changeBase == NoChangeSeen ? lane.firstChangeBase : origin + lane.changeBase;
    state.runIndex = lane.firstIndex + static_cast<uint32_t>(lane.word - lane.firstWord);
    state.runOffset = static_cast<uint32_t>(position - (wordEnd - RunLength(*lane.word)));
    state.position = position;
    state.pulseLength = position - changeBase;
}

// What MoveTo does for a target (an offset, a sample start) at or after the lane and below
// 2^31, before its end of data and within its chunk; false (the lane unchanged) otherwise.
// The caller makes sure that targets never lie before the lane.
[[gnu::always_inline]] inline bool MoveLane(Lane& lane, uint32_t target) {
    if (target < lane.wordEnd) {
        lane.position = target;  // the usual case: within the current word
        return true;
    }
    if (target >= lane.endOfData) return false;
    const RunWord* word = lane.word;
    uint32_t end = lane.wordEnd;
    uint32_t base = lane.changeBase;
    // Words ending at or before the target are passed, as the cursor's walk does.
    while (end <= target) {
        if (word == lane.last) return false;
        const RunWord before = *word++;
        if (((*word ^ before) & RunLevelBit) != 0) base = end;
        end += RunLength(*word);
    }
    lane.word = word;
    lane.wordEnd = end;
    lane.changeBase = base;
    lane.position = target;
    return true;
}

bool LaneHigh(const Lane& lane) { return (*lane.word & RunLevelBit) != 0; }

// The cursor's sample after MoveTo(sample): there, unless its data ended before.
uint64_t SampleAfterMove(const ChannelCursor& cursor, uint64_t sample) {
    return AtEndOfData(cursor) ? cursor.Position() : sample;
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

void JtagAnalyzer::StopAndPark() {
    __atomic_store_n(&HostBlock()->stopFlag, 1u, __ATOMIC_SEQ_CST);
    Park();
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
        if (now == before && AtEndOfData(*tckCursor)) return false;
        if (before == Level::Low && now == Level::High) return true;
        before = now;
    }
}

bool JtagAnalyzer::TrstComesFirst() {
    if (!trstCursor) return false;
    if (!trstChangeKnown) {
        trstHasChange = NextChange(*trstCursor, trstChange);
        trstChangeLimit = trstHasChange ? trstChange * 100 : 0;
        trstChangeKnown = true;
    }
    if (!trstHasChange) return false;
    const uint64_t trstEdge = trstChange;
    // The usual case: the clock changes again in a sample before TRST does.
    if (ChangeSoonerThan(*tckCursor, trstChangeLimit)) return false;
    uint64_t tckEdge = 0;
    // A reset after the last clock edge still ends the frame in force.
    return !NextChange(*tckCursor, tckEdge) || trstEdge <= tckEdge;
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
            results->PlaceMarker(SampleAfterMove(*tdiCursor, sample), high ? MarkerOne : MarkerZero, settings.tdiChannel);
            tdiBits.PushBack(high);
        }
        if (tdoCursor) {
            const bool high = tdoCursor->Level() == Level::High;
            results->PlaceMarker(SampleAfterMove(*tdoCursor, sample), high ? MarkerOne : MarkerZero, settings.tdoChannel);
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
// PostProgress) on lanes instead of cursors, as long as every channel's next words lie in its
// current chunk, TRST's next change is known and later, and progress only records the sample.
// Gives back to the cursors what the calls would have left there and returns at the first
// clock it cannot take whole, which the general path then takes. True when the last clock
// taken still needs its PostProgress(progressSample), which may park.
bool JtagAnalyzer::RunFastClocks(uint64_t& progressSample) {
    if (trstCursor && !trstChangeKnown) return false;
    // Each lane stands for a cursor of its own. A channel given to two inputs (a restored
    // blob can hold that) has one cursor for both, which only the general path moves right.
    const ChannelCursor* const cursors[] = {tmsCursor, tckCursor, tdiCursor, tdoCursor, trstCursor};
    for (size_t i = 0; i < std::size(cursors); ++i) {
        for (size_t j = i + 1; j < std::size(cursors); ++j) {
            if (cursors[i] != nullptr && cursors[i] == cursors[j]) return false;
        }
    }
    // The origin is the start of TCK's current sample. Every clock's target is at least
    // that, and the lanes only move to targets: with each lane there now, no target ever
    // lies before a lane. (After a reset or at the start the general path takes a clock.)
    const uint64_t tckPosition = tckCursor->State()->position;
    const uint64_t originSample = SampleOfPosition(tckPosition);
    const uint64_t origin = originSample * 100;
    const bool withTdi = tdiCursor != nullptr;
    const bool withTdo = tdoCursor != nullptr;
    const bool withTrst = trstCursor != nullptr;
    Lane tck, tms, tdi, tdo, trst;
    if (!LoadLane(tck, *tckCursor, origin) || !LoadLane(tms, *tmsCursor, origin) || tms.position != 0) return false;
    if (withTdi && (!LoadLane(tdi, *tdiCursor, origin) || tdi.position != 0)) return false;
    if (withTdo && (!LoadLane(tdo, *tdoCursor, origin) || tdo.position != 0)) return false;
    if (withTrst && (!LoadLane(trst, *trstCursor, origin) || trst.position != 0)) return false;

    // TCK's changes only grow: one limit for the end of its data, TRST's next change, the
    // samples whose progress is routine and the reach of 32-bit offsets; and the check for
    // a change in sample 0 once here.
    const bool trstLimited = withTrst && trstHasChange;
    if (trstLimited && tck.firstWordEnd < 100) return false;
    uint64_t limit = trstLimited && trstChangeLimit < tckCursor->State()->header->endPosition
                         ? trstChangeLimit
                         : tckCursor->State()->header->endPosition;
    const uint64_t progressLimit = RoutineProgressEnd() * 100;
    if (progressLimit < limit) limit = progressLimit;
    if (limit <= origin) return false;
    const uint32_t clockLimit = limit - origin < 0x80000000ull ? static_cast<uint32_t>(limit - origin) : 0x80000000u;

    // The successor table once per entry, so that a clock needs no call for it.
    uint8_t successor[TapStateCount][2];
    for (uint32_t state = 0; state < TapStateCount; ++state) {
        successor[state][0] = static_cast<uint8_t>(NextTapState(static_cast<int32_t>(state), Level::Low));
        successor[state][1] = static_cast<uint8_t>(NextTapState(static_cast<int32_t>(state), Level::High));
    }
    JtagAnalyzerResults& out = *results;
    bool progressPending = false;
    bool clocked = false;
    for (;;) {
        // TCK to its next rising edge: one change from low, two from high. Each change must
        // lie in the next word, in a sample from 1 on, before clockLimit.
        const RunWord* word = tck.word;
        uint32_t change = tck.wordEnd;
        if ((*word & RunLevelBit) != 0) {
            if (word == tck.last || ((word[1] ^ word[0]) & RunLevelBit) == 0 || change >= clockLimit ||
                RunLength(word[1]) == 0) {
                break;
            }
            ++word;
            change += RunLength(*word);
        }
        if (word == tck.last || ((word[1] ^ word[0]) & RunLevelBit) == 0 || change >= clockLimit ||
            RunLength(word[1]) == 0) {
            break;
        }
        ++word;
        const uint32_t offsetSample = change / 100;
        const uint32_t target = offsetSample * 100;
        // A bail after some lanes moved is harmless: the general path then moves them to
        // the same sample, which leaves them where they are.
        if (!MoveLane(tms, target) || (withTdi && !MoveLane(tdi, target)) || (withTdo && !MoveLane(tdo, target)) ||
            (withTrst && !MoveLane(trst, target))) {
            break;
        }
        tck.word = word;
        tck.position = change;
        tck.changeBase = change;
        tck.wordEnd = change + RunLength(*word);
        clocked = true;

        const uint64_t sample = originSample + offsetSample;
        out.PlaceMarker(sample, MarkerClockRise, settings.tckChannel);
        if (IsShiftState(tapState)) {
            if (withTdi) {
                const bool high = LaneHigh(tdi);
                out.PlaceMarker(sample, high ? MarkerOne : MarkerZero, settings.tdiChannel);
                tdiBits.PushBack(high);
            }
            if (withTdo) {
                const bool high = LaneHigh(tdo);
                out.PlaceMarker(sample, high ? MarkerOne : MarkerZero, settings.tdoChannel);
                tdoBits.PushBack(high);
            }
        }
        const int32_t next = successor[tapState][LaneHigh(tms) ? 1 : 0];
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
    if (!clocked) return false;
    StoreLane(tck, *tckCursor, origin);
    StoreLane(tms, *tmsCursor, origin);
    if (withTdi) StoreLane(tdi, *tdiCursor, origin);
    if (withTdo) StoreLane(tdo, *tdoCursor, origin);
    if (withTrst) StoreLane(trst, *trstCursor, origin);
    return progressPending;
}
