// Decoding of waveforms drawn by the test-side builder: frames per TAP state visit, shift
// records, markers, TRST handling, bit orders, the first and the last frame, reruns.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jtag_run.h"
#include "tap_state.h"

namespace {

// Frames for a list of states entered on consecutive edges: the first one opens at
// firstSample, every later one at the sample after the edge that entered it. The state
// after the last leaving edge is still in force where the data ends, at sample end.
std::vector<FrameSpan> Visits(int64_t firstSample, const std::vector<int>& states,
                              const std::vector<uint64_t>& leavingEdges, int64_t end) {
    std::vector<FrameSpan> frames;
    int64_t first = firstSample;
    for (size_t i = 0; i < leavingEdges.size(); ++i) {
        frames.push_back({first, static_cast<int64_t>(leavingEdges[i]), states[i]});
        first = static_cast<int64_t>(leavingEdges[i]) + 1;
    }
    EXPECT_EQ(states.size(), leavingEdges.size() + 1);
    if (states.size() > leavingEdges.size()) frames.push_back({first, end, states.back()});
    return frames;
}

std::vector<MarkerAt> At(const std::vector<uint64_t>& samples, MarkerKind kind) {
    std::vector<MarkerAt> markers;
    for (uint64_t s : samples) markers.push_back({s, kind});
    return markers;
}

struct ResetPath {
    int initial;
    std::vector<int> states;  // the visits on the way to Test-Logic-Reset, initial state first
};

class FiveHighEdges : public ::testing::TestWithParam<ResetPath> {};

TEST_P(FiveHighEdges, ReachTestLogicResetAndStayThere) {
    const ResetPath& path = GetParam();
    JtagRun run;
    run.analyzer->settings.initialState = path.initial;
    // Five highs reach the reset state from anywhere, three more keep it, a low leaves it.
    const auto edges = run.wave.Clocks("111111110");
    run.Decode();

    std::vector<uint64_t> leaving;
    for (size_t i = 0; i + 1 < path.states.size(); ++i) leaving.push_back(edges[i]);
    leaving.push_back(edges[8]);
    std::vector<int> states = path.states;
    states.push_back(RunTestIdle);
    EXPECT_EQ(run.Frames(), Visits(0, states, leaving, run.End()));
    EXPECT_EQ(run.Markers(1), At(edges, MarkerClockRise));
    EXPECT_EQ(run.Markers(0), At(leaving, MarkerTapStateChange));
}

// Hand-written from the TAP diagram, independent of the state table under test.
INSTANTIATE_TEST_SUITE_P(FromEveryState, FiveHighEdges,
                         ::testing::Values(ResetPath{0, {0}}, ResetPath{1, {1, 2, 9, 0}}, ResetPath{2, {2, 9, 0}},
                                           ResetPath{3, {3, 5, 8, 2, 9, 0}}, ResetPath{4, {4, 5, 8, 2, 9, 0}},
                                           ResetPath{5, {5, 8, 2, 9, 0}}, ResetPath{6, {6, 7, 8, 2, 9, 0}},
                                           ResetPath{7, {7, 8, 2, 9, 0}}, ResetPath{8, {8, 2, 9, 0}},
                                           ResetPath{9, {9, 0}}, ResetPath{10, {10, 12, 15, 2, 9, 0}},
                                           ResetPath{11, {11, 12, 15, 2, 9, 0}}, ResetPath{12, {12, 15, 2, 9, 0}},
                                           ResetPath{13, {13, 14, 15, 2, 9, 0}}, ResetPath{14, {14, 15, 2, 9, 0}},
                                           ResetPath{15, {15, 2, 9, 0}}));

// RTI -> SelDR -> CapDR -> ShDR (8 bits) -> Ex1DR -> UpdDR -> RTI. TDI is high on the
// entering edge and after leaving, so a bit taken there would show.
constexpr char DrScanTms[] = "1000000000110";
constexpr char DrScanTdi[] = "0011011001010";
constexpr char DrScanTdo[] = "0000110101000";

TEST(JtagDecoder, DataRegisterScanGivesOneRecordWithABitPerShiftEdge) {
    JtagRun run;
    const auto e = run.wave.Clocks(DrScanTms, DrScanTdi, DrScanTdo);
    run.Decode();

    EXPECT_EQ(run.Frames(), Visits(0, {RunTestIdle, SelectDrScan, CaptureDr, ShiftDr, Exit1Dr, UpdateDr, RunTestIdle},
                                   {e[0], e[1], e[2], e[10], e[11], e[12]}, run.End()));
    // The edge entering Shift-DR (index 2) gives no bit, the edge leaving it (10) does.
    EXPECT_EQ(run.Bits(e[2] + 1), "10110010");
    EXPECT_EQ(run.Bits(e[2] + 1, true), "01101010");
    EXPECT_EQ(run.Results().ShiftRecordCount(), 1u);
    EXPECT_EQ(run.Bits(e[1] + 1), "none");   // Capture-DR
    EXPECT_EQ(run.Bits(e[10] + 1), "none");  // Exit1-DR

    EXPECT_EQ(run.Markers(1), At(e, MarkerClockRise));
    EXPECT_EQ(run.Markers(0), At({e[0], e[1], e[2], e[10], e[11], e[12]}, MarkerTapStateChange));
    std::vector<MarkerAt> tdi, tdo;
    for (int i = 3; i <= 10; ++i) {
        tdi.push_back({e[i], DrScanTdi[i] == '1' ? MarkerOne : MarkerZero});
        tdo.push_back({e[i], DrScanTdo[i] == '1' ? MarkerOne : MarkerZero});
    }
    EXPECT_EQ(run.Markers(2), tdi);
    EXPECT_EQ(run.Markers(3), tdo);
}

TEST(JtagDecoder, InstructionScanGivesAShiftIrRecord) {
    JtagRun run;
    // RTI -> SelDR -> SelIR -> CapIR -> ShIR (5 bits) -> Ex1IR -> UpdIR -> RTI.
    const auto e = run.wave.Clocks("11000000110", "00011101000", "00000110110");
    run.Decode();
    EXPECT_EQ(run.Frames(),
              Visits(0, {RunTestIdle, SelectDrScan, SelectIrScan, CaptureIr, ShiftIr, Exit1Ir, UpdateIr, RunTestIdle},
                     {e[0], e[1], e[2], e[3], e[8], e[9], e[10]}, run.End()));
    EXPECT_EQ(run.Bits(e[3] + 1), "11010");
    EXPECT_EQ(run.Bits(e[3] + 1, true), "01101");
}

TEST(JtagDecoder, PauseAndExit2LeadBackIntoANewShiftFrame) {
    JtagRun run;
    // ShDR from the start: 3 bits (last one leaving), Ex1DR, PsDR twice, Ex2DR, ShDR again
    // (entered from Ex2DR: no bit), 2 bits, Ex1DR, UpdDR.
    run.analyzer->settings.initialState = ShiftDr;
    const auto e = run.wave.Clocks("00100100110", "10111110100");
    run.Decode();
    EXPECT_EQ(run.Frames(), Visits(0, {ShiftDr, Exit1Dr, PauseDr, Exit2Dr, ShiftDr, Exit1Dr, UpdateDr, RunTestIdle},
                                   {e[2], e[3], e[5], e[6], e[8], e[9], e[10]}, run.End()));
    EXPECT_EQ(run.Bits(0), "101");
    EXPECT_EQ(run.Bits(e[6] + 1), "01");
    EXPECT_EQ(run.Results().ShiftRecordCount(), 2u);
}

TEST(JtagDecoder, TdiWithoutTdoMarksTdiOnlyAndKeepsTdoBitsEmpty) {
    JtagChannels channels;
    channels.tdo = JtagChannels::None;
    JtagRun run(channels);
    const auto e = run.wave.Clocks(DrScanTms, DrScanTdi, DrScanTdo);
    run.Decode();
    EXPECT_EQ(run.Bits(e[2] + 1), "10110010");
    EXPECT_EQ(run.Bits(e[2] + 1, true), "");
    EXPECT_EQ(run.Markers(2).size(), 8u);
    EXPECT_TRUE(run.Markers(3).empty());
    const uint32_t* bubbles = run.Results().HostBlock()->bubbleChannels;
    EXPECT_EQ(bubbles[0], 0u);
    EXPECT_EQ(bubbles[1], 2u);
    EXPECT_GE(bubbles[2], 16u);
}

TEST(JtagDecoder, InitialShiftStateStoresItsBitsUnderTheFirstFrame) {
    JtagRun run;
    run.analyzer->settings.initialState = ShiftIr;
    const auto e = run.wave.Clocks("00011", "11010");
    run.Decode();
    EXPECT_EQ(run.Frames(), Visits(0, {ShiftIr, Exit1Ir, UpdateIr}, {e[3], e[4]}, run.End()));
    EXPECT_EQ(run.Bits(0), "1101");
}

struct OrderCase {
    int32_t irOrder;
    int32_t drOrder;
    const char* ir;
    const char* dr;
};

class BitOrders : public ::testing::TestWithParam<OrderCase> {};

TEST_P(BitOrders, ReverseOnlyTheRegisterSetLeastSignificantFirst) {
    const OrderCase& c = GetParam();
    JtagRun run;
    run.analyzer->settings.irBitOrder = c.irOrder;
    run.analyzer->settings.drBitOrder = c.drOrder;
    // IR scan of 1100 then DR scan of 10000, from Run-Test/Idle.
    const auto e = run.wave.Clocks("1100000111000000110", "0000110000001000000");
    run.Decode();
    EXPECT_EQ(run.Bits(e[3] + 1), c.ir);
    EXPECT_EQ(run.Bits(e[11] + 1), c.dr);
}

INSTANTIATE_TEST_SUITE_P(IrAndDr, BitOrders,
                         ::testing::Values(OrderCase{0, 0, "1100", "10000"}, OrderCase{0, 1, "1100", "00001"},
                                           OrderCase{1, 0, "0011", "10000"}, OrderCase{1, 1, "0011", "00001"}));

TEST(JtagDecoder, TrstLowAtTheStartOpensTestLogicResetAtTheRelease) {
    JtagChannels channels;
    channels.trst = 4;
    JtagRun run(channels, {}, Level::Low, Level::Low);
    run.wave.Clocks("000");  // held in reset: these clocks do nothing
    const uint64_t release = run.wave.Now();
    run.wave.TrstTo(Level::High);
    const auto e = run.wave.Clocks("01");
    run.Decode();
    EXPECT_EQ(run.Frames(), Visits(static_cast<int64_t>(release), {TestLogicReset, RunTestIdle, SelectDrScan},
                                   {e[0], e[1]}, run.End()));
    EXPECT_EQ(run.Markers(1), At(e, MarkerClockRise));
}

// Both timings of a TRST pulse: asserted while TCK is low (as adapters drive it) and
// entirely inside a high phase. The release is no clock edge, so TMS low there must not
// leave Test-Logic-Reset; only the next real rising edge does.
TEST(JtagDecoder, TrstPulsesEndTheFrameAndTheReleaseIsNoClockEdge) {
    JtagChannels channels;
    channels.trst = 4;
    JtagRun run(channels);
    auto e = run.wave.Clocks("0000");
    const uint64_t a1 = run.wave.TrstPulse(4);  // TCK low, TMS low on the line
    run.wave.Hold(3);
    e.push_back(run.wave.Clock(true));  // stays in Test-Logic-Reset
    e.push_back(run.wave.Rise(false));  // leaves it: Run-Test/Idle
    run.wave.Hold(3);
    const uint64_t a2 = run.wave.TrstPulse(2);  // inside the high phase, TMS low
    run.wave.Fall();
    e.push_back(run.wave.Clock(true));          // stays in Test-Logic-Reset
    const uint64_t a3 = run.wave.TrstPulse(2);  // a second reset frame in a row
    e.push_back(run.wave.Clock(false));
    e.push_back(run.wave.Clock(false));
    run.Decode();

    const std::vector<FrameSpan> expected = {
        {0, static_cast<int64_t>(a1), RunTestIdle},
        {static_cast<int64_t>(a1) + 1, static_cast<int64_t>(e[5]), TestLogicReset},
        {static_cast<int64_t>(e[5]) + 1, static_cast<int64_t>(a2), RunTestIdle},
        {static_cast<int64_t>(a2) + 1, static_cast<int64_t>(a3), TestLogicReset},
        {static_cast<int64_t>(a3) + 1, static_cast<int64_t>(e[7]), TestLogicReset},
        {static_cast<int64_t>(e[7]) + 1, run.End(), RunTestIdle},
    };
    EXPECT_EQ(run.Frames(), expected);
    EXPECT_EQ(run.Markers(1), At(e, MarkerClockRise));
    EXPECT_TRUE(run.Markers(4).empty());
}

TEST(JtagDecoder, TrstDuringAShiftKeepsTheBitsShiftedBeforeIt) {
    JtagChannels channels;
    channels.trst = 4;
    JtagRun run(channels);
    run.analyzer->settings.initialState = ShiftDr;
    run.wave.Clocks("000", "101");
    const uint64_t a = run.wave.TrstPulse(5);
    const auto e = run.wave.Clocks("00");
    run.Decode();
    EXPECT_EQ(run.Frames(),
              (std::vector<FrameSpan>{{0, static_cast<int64_t>(a), ShiftDr},
                                      {static_cast<int64_t>(a) + 1, static_cast<int64_t>(e[0]), TestLogicReset},
                                      {static_cast<int64_t>(e[0]) + 1, run.End(), RunTestIdle}}));
    EXPECT_EQ(run.Bits(0), "101");
}

class SteadyTrst : public ::testing::TestWithParam<Level> {};

TEST_P(SteadyTrst, NeverResetsWhenHighAndHoldsResetWhenLow) {
    JtagChannels channels;
    channels.trst = 4;
    JtagRun run(channels, {}, Level::Low, GetParam());
    const auto e = run.wave.Clocks(DrScanTms, DrScanTdi, DrScanTdo);
    run.Decode();
    if (GetParam() == Level::High) {
        EXPECT_EQ(run.Frames().size(), 7u);
        EXPECT_EQ(run.Bits(e[2] + 1), "10110010");
        EXPECT_EQ(run.Markers(1), At(e, MarkerClockRise));
    } else {
        // Held in reset to the end: no clock edge counts, and the reset visit would only
        // begin where the data ends, so it covers no sample and gets no frame.
        EXPECT_TRUE(run.Frames().empty());
        EXPECT_TRUE(run.Markers(1).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(HighAndLow, SteadyTrst, ::testing::Values(Level::High, Level::Low));

TEST(JtagDecoder, ClockThatStopsEndsTheOpenVisitWhereTheDataEnds) {
    JtagRun run;
    run.analyzer->settings.initialState = ShiftDr;
    const auto e = run.wave.Clocks("0001000", "1010101");  // Exit1-DR, then Pause-DR
    run.wave.Hold(5000);                                   // TCK stays low to the end
    run.Decode();
    EXPECT_EQ(run.Frames(), Visits(0, {ShiftDr, Exit1Dr, PauseDr}, {e[3], e[4]}, run.End()));
    EXPECT_EQ(run.Results().ShiftRecordCount(), 1u);
    // The end of the data is no clock edge: no marker, no bit, no state step.
    EXPECT_EQ(run.Markers(1), At(e, MarkerClockRise));
    EXPECT_EQ(run.Markers(0), At({e[3], e[4]}, MarkerTapStateChange));

    // Cut inside a shift: the bits shifted so far are its record, in the DR bit order.
    JtagRun shifting;
    shifting.analyzer->settings.initialState = SelectDrScan;
    shifting.analyzer->settings.drBitOrder = LeastSignificantFirst;
    const auto f = shifting.wave.Clocks("00000", "10110", "00011");
    shifting.wave.Hold(5000);
    shifting.Decode();
    EXPECT_EQ(shifting.Frames(), Visits(0, {SelectDrScan, CaptureDr, ShiftDr}, {f[0], f[1]}, shifting.End()));
    EXPECT_EQ(shifting.Results().ShiftRecordCount(), 1u);
    EXPECT_EQ(shifting.Bits(f[1] + 1), "011");  // 1, 1, 0 shifted at f[2..4], reversed
    EXPECT_EQ(shifting.Bits(f[1] + 1, true), "110");
    EXPECT_EQ(shifting.Markers(2).size(), 3u);
}

// What the end of the data does to the visit in force there, with and without TRST pulses
// after the last rising edge. Each case draws its tail and says the frames it expects
// after the common lead-in (Run-Test/Idle, Select-DR-Scan, Capture-DR, Shift-DR entered).
struct TailCase {
    const char* name;
    void (*draw)(JtagRun& run, std::vector<uint64_t>& edges, std::vector<uint64_t>& assertions);
    // The frames from the one entered on edges[2] (Shift-DR) on, given the edges, the
    // assertions and the end of the data.
    std::vector<FrameSpan> (*frames)(const std::vector<uint64_t>& e, const std::vector<uint64_t>& a, int64_t end);
    const char* shiftBits;  // the record of the Shift-DR frame
};

int64_t S(uint64_t sample) { return static_cast<int64_t>(sample); }

const TailCase TailCases[] = {
    {"IdleToTheEnd",
     [](JtagRun& run, std::vector<uint64_t>& e, std::vector<uint64_t>&) {
         for (uint64_t edge : run.wave.Clocks("01100", "11")) e.push_back(edge);  // 2 bits, Ex1DR, UpdDR, RTI
         run.wave.Hold(20000);
     },
     [](const std::vector<uint64_t>& e, const std::vector<uint64_t>&, int64_t end) {
         return std::vector<FrameSpan>{{S(e[2]) + 1, S(e[4]), ShiftDr},
                                       {S(e[4]) + 1, S(e[5]), Exit1Dr},
                                       {S(e[5]) + 1, S(e[6]), UpdateDr},
                                       {S(e[6]) + 1, end, RunTestIdle}};
     },
     "11"},
    {"InsideShiftDr",
     [](JtagRun& run, std::vector<uint64_t>& e, std::vector<uint64_t>&) {
         for (uint64_t edge : run.wave.Clocks("00000", "10011")) e.push_back(edge);
     },
     [](const std::vector<uint64_t>& e, const std::vector<uint64_t>&, int64_t end) {
         return std::vector<FrameSpan>{{S(e[2]) + 1, end, ShiftDr}};
     },
     "10011"},
    {"TrstPulsesAfterTheLastClock",
     [](JtagRun& run, std::vector<uint64_t>& e, std::vector<uint64_t>& a) {
         for (uint64_t edge : run.wave.Clocks("000", "101")) e.push_back(edge);
         run.wave.Hold(7);
         a.push_back(run.wave.TrstPulse(3));
         run.wave.Hold(9);
         a.push_back(run.wave.TrstPulse(1));
         run.wave.Hold(30);
     },
     [](const std::vector<uint64_t>& e, const std::vector<uint64_t>& a, int64_t end) {
         (void)e;
         return std::vector<FrameSpan>{{S(e[2]) + 1, S(a[0]), ShiftDr},
                                       {S(a[0]) + 1, S(a[1]), TestLogicReset},
                                       {S(a[1]) + 1, end, TestLogicReset}};
     },
     "101"},
    {"TrstHeldLowToTheEnd",
     [](JtagRun& run, std::vector<uint64_t>& e, std::vector<uint64_t>& a) {
         for (uint64_t edge : run.wave.Clocks("00", "11")) e.push_back(edge);
         run.wave.Hold(4);
         a.push_back(run.wave.Now());
         run.wave.TrstTo(Level::Low);
         run.wave.Hold(40);
     },
     [](const std::vector<uint64_t>& e, const std::vector<uint64_t>& a, int64_t end) {
         return std::vector<FrameSpan>{{S(e[2]) + 1, S(a[0]), ShiftDr}, {S(a[0]) + 1, end, TestLogicReset}};
     },
     "11"},
};

class TailOfTheData : public ::testing::TestWithParam<TailCase> {};

TEST_P(TailOfTheData, EndsTheVisitInForceWhereTheDataEnds) {
    const TailCase& c = GetParam();
    JtagChannels channels;
    channels.trst = 4;
    JtagRun run(channels);
    std::vector<uint64_t> e = run.wave.Clocks("100");  // RTI -> SelDR -> CapDR -> ShDR
    std::vector<uint64_t> assertions;
    c.draw(run, e, assertions);
    run.Decode(0);

    std::vector<FrameSpan> expected = {
        {0, S(e[0]), RunTestIdle}, {S(e[0]) + 1, S(e[1]), SelectDrScan}, {S(e[1]) + 1, S(e[2]), CaptureDr}};
    for (const FrameSpan& f : c.frames(e, assertions, run.End())) expected.push_back(f);
    EXPECT_EQ(run.Frames(), expected);
    EXPECT_EQ(run.Bits(e[2] + 1), c.shiftBits);
    EXPECT_EQ(run.Results().ShiftRecordCount(), 1u);
    // The end is no clock: markers only at the drawn rising edges.
    EXPECT_EQ(run.Markers(1), At(e, MarkerClockRise));
    EXPECT_EQ(run.Markers(2).size(), std::string(c.shiftBits).size());
}

INSTANTIATE_TEST_SUITE_P(Cases, TailOfTheData, ::testing::ValuesIn(TailCases),
                         [](const ::testing::TestParamInfo<TailCase>& info) { return std::string(info.param.name); });

TEST(JtagDecoder, RisingEdgeStoredRightAtTheEndOfTheDataIsAClock) {
    JtagRun run;
    run.analyzer->settings.initialState = RunTestIdle;
    auto e = run.wave.Clocks("00");
    e.push_back(run.wave.Rise(true));  // TCK's last change, with nothing stored after it
    run.Decode(0);
    EXPECT_EQ(run.Markers(1), At(e, MarkerClockRise));
    EXPECT_EQ(run.Markers(0), At({e[2]}, MarkerTapStateChange));
    // The visit entered there would begin after the data: it gets no frame.
    EXPECT_EQ(run.Frames(), (std::vector<FrameSpan>{{0, static_cast<int64_t>(e[2]), RunTestIdle}}));
}

TEST(JtagDecoder, ClockStartingHighAndSlowPhasesDecodeTheSame) {
    JtagTiming timing;
    timing.low = 3;
    timing.high = 17;
    JtagRun run({}, timing, Level::High);
    const auto e = run.wave.Clocks(DrScanTms, DrScanTdi, DrScanTdo);
    run.Decode();
    EXPECT_EQ(run.Frames(), Visits(0, {RunTestIdle, SelectDrScan, CaptureDr, ShiftDr, Exit1Dr, UpdateDr, RunTestIdle},
                                   {e[0], e[1], e[2], e[10], e[11], e[12]}, run.End()));
    EXPECT_EQ(run.Bits(e[2] + 1), "10110010");
}

TEST(JtagDecoder, SecondRunStartsAgainFromTheBeginning) {
    JtagRun run;
    const auto e = run.wave.Clocks(DrScanTms, DrScanTdi, DrScanTdo);
    run.Decode();
    const auto frames = run.Frames();
    const auto markers = run.Markers(1);
    const JtagAnalyzerResults* first = run.analyzer->results;

    run.DecodeAgain();
    EXPECT_NE(run.analyzer->results, first);
    EXPECT_EQ(run.analyzer->HostBlock()->resultsObject, run.analyzer->results);
    EXPECT_EQ(run.Frames(), frames);
    EXPECT_EQ(run.Markers(1), markers);
    EXPECT_EQ(run.Bits(e[2] + 1), "10110010");
}

struct MissingChannel {
    uint32_t tms;
    uint32_t tck;
};

class MissingRequiredChannel : public ::testing::TestWithParam<MissingChannel> {};

TEST_P(MissingRequiredChannel, ParksAtOnceWithNoFrames) {
    JtagRun run;
    run.wave.Clocks(DrScanTms, DrScanTdi, DrScanTdo);
    run.analyzer->settings.tmsChannel = GetParam().tms == 99 ? NoChannel : ChannelId(0, GetParam().tms);
    run.analyzer->settings.tckChannel = GetParam().tck == 99 ? NoChannel : ChannelId(0, GetParam().tck);
    run.Decode();
    ASSERT_NE(run.analyzer->results, nullptr);
    EXPECT_TRUE(run.Frames().empty());
    for (uint32_t c = 0; c < ChannelSlots; ++c) EXPECT_TRUE(run.Markers(c).empty());
    EXPECT_EQ(run.analyzer->HostBlock()->stopFlag, 1u);
}

// 99 stands for NoChannel; index 20 is what a restored blob can hold.
INSTANTIATE_TEST_SUITE_P(TmsOrTck, MissingRequiredChannel,
                         ::testing::Values(MissingChannel{99, 1}, MissingChannel{0, 99}, MissingChannel{20, 1},
                                           MissingChannel{99, 99}));

// Two rising TCK edges within one sample (pulses of hundredths, as simulated channels can
// hold them): the state in between is followed but gets no frame, which would end
// before it starts; the frames around it stay in order and do not overlap.
TEST(JtagDecoder, StateVisitShorterThanASampleGetsNoFrame) {
    JtagRun run;
    TestRunStore& tms = run.capture.Channel(0);
    TestRunStore& tck = run.capture.Channel(1);
    tms.LevelTo(Level::High);
    tck.Extend(1000);  // low up to sample 10
    for (int pulse = 0; pulse < 2; ++pulse) {
        tck.LevelTo(Level::High);
        tck.Extend(30);
        tck.LevelTo(Level::Low);
        tck.Extend(30);
    }
    tck.ExtendSamples(20);  // one more rising edge, at sample 31
    tck.LevelTo(Level::High);
    tck.ExtendSamples(20);
    run.capture.PadAllTo(60);
    ASSERT_TRUE(RunUntilParked(*run.analyzer, run.capture.Info()));
    // Run-Test/Idle, Select-DR-Scan (inside sample 10, no frame), Select-IR-Scan, then
    // Test-Logic-Reset to the end of the data.
    EXPECT_EQ(run.Frames(),
              (std::vector<FrameSpan>{{0, 10, RunTestIdle}, {11, 31, SelectIrScan}, {32, 60, TestLogicReset}}));
    EXPECT_EQ(run.Markers(1), At({10, 31}, MarkerClockRise));
}

}  // namespace
