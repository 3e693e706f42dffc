// Decoding of waveforms drawn by the test-side builder: frames per TAP state visit, shift
// records, markers, TRST handling, bit orders, the first and the last frame, reruns.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "jtag_run.h"
#include "tap_state.h"

namespace {

// Frames for a list of states entered on consecutive edges: the first one opens at
// firstSample, every later one at the sample after the edge that entered it.
std::vector<FrameSpan> Visits(int64_t firstSample, const std::vector<int>& states, const std::vector<uint64_t>& leavingEdges) {
    std::vector<FrameSpan> frames;
    int64_t first = firstSample;
    for (size_t i = 0; i < leavingEdges.size(); ++i) {
        frames.push_back({first, static_cast<int64_t>(leavingEdges[i]), states[i]});
        first = static_cast<int64_t>(leavingEdges[i]) + 1;
    }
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
    EXPECT_EQ(run.Frames(), Visits(0, states, leaving));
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

    EXPECT_EQ(run.Frames(), Visits(0, {RunTestIdle, SelectDrScan, CaptureDr, ShiftDr, Exit1Dr, UpdateDr},
                                   {e[0], e[1], e[2], e[10], e[11], e[12]}));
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
    EXPECT_EQ(run.Frames(), Visits(0, {RunTestIdle, SelectDrScan, SelectIrScan, CaptureIr, ShiftIr, Exit1Ir, UpdateIr},
                                   {e[0], e[1], e[2], e[3], e[8], e[9], e[10]}));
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
    EXPECT_EQ(run.Frames(), Visits(0, {ShiftDr, Exit1Dr, PauseDr, Exit2Dr, ShiftDr, Exit1Dr, UpdateDr},
                                   {e[2], e[3], e[5], e[6], e[8], e[9], e[10]}));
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
    EXPECT_EQ(run.Frames(), Visits(0, {ShiftIr, Exit1Ir}, {e[3], e[4]}));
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
    EXPECT_EQ(run.Frames(), Visits(static_cast<int64_t>(release), {TestLogicReset, RunTestIdle}, {e[0], e[1]}));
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
    e.push_back(run.wave.Clock(true));          // stays in Test-Logic-Reset
    e.push_back(run.wave.Rise(false));          // leaves it: Run-Test/Idle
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
    EXPECT_EQ(run.Frames(), (std::vector<FrameSpan>{{0, static_cast<int64_t>(a), ShiftDr},
                                                    {static_cast<int64_t>(a) + 1, static_cast<int64_t>(e[0]), TestLogicReset}}));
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
        EXPECT_EQ(run.Frames().size(), 6u);
        EXPECT_EQ(run.Bits(e[2] + 1), "10110010");
        EXPECT_EQ(run.Markers(1), At(e, MarkerClockRise));
    } else {
        // Held in reset to the end: no clock edge counts, no frame closes.
        EXPECT_TRUE(run.Frames().empty());
        EXPECT_TRUE(run.Markers(1).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(HighAndLow, SteadyTrst, ::testing::Values(Level::High, Level::Low));

TEST(JtagDecoder, ClockThatStopsLeavesTheOpenShiftFrameWithoutRecordOrMarker) {
    JtagRun run;
    run.analyzer->settings.initialState = ShiftDr;
    const auto e = run.wave.Clocks("0001000", "1010101");  // Exit1-DR, then Pause-DR
    run.wave.Hold(5000);                                    // TCK stays low to the end
    run.Decode();
    EXPECT_EQ(run.Frames(), Visits(0, {ShiftDr, Exit1Dr}, {e[3], e[4]}));
    EXPECT_EQ(run.Results().ShiftRecordCount(), 1u);
    // No clock edge is invented at the end of the data.
    EXPECT_EQ(run.Markers(1), At(e, MarkerClockRise));

    JtagRun shifting;
    shifting.analyzer->settings.initialState = SelectDrScan;
    const auto f = shifting.wave.Clocks("00000", "11111");
    shifting.wave.Hold(5000);
    shifting.Decode();
    EXPECT_EQ(shifting.Frames(), Visits(0, {SelectDrScan, CaptureDr}, {f[0], f[1]}));
    EXPECT_EQ(shifting.Results().ShiftRecordCount(), 0u);
}

TEST(JtagDecoder, RisingEdgeStoredRightAtTheEndOfTheDataIsAClock) {
    JtagRun run;
    run.analyzer->settings.initialState = RunTestIdle;
    auto e = run.wave.Clocks("00");
    e.push_back(run.wave.Rise(true));  // TCK's last change, with nothing stored after it
    run.Decode(0);
    EXPECT_EQ(run.Markers(1), At(e, MarkerClockRise));
    EXPECT_EQ(run.Markers(0), At({e[2]}, MarkerTapStateChange));
    EXPECT_EQ(run.Frames(), Visits(0, {RunTestIdle}, {e[2]}));
}

TEST(JtagDecoder, ClockStartingHighAndSlowPhasesDecodeTheSame) {
    JtagTiming timing;
    timing.low = 3;
    timing.high = 17;
    JtagRun run({}, timing, Level::High);
    const auto e = run.wave.Clocks(DrScanTms, DrScanTdi, DrScanTdo);
    run.Decode();
    EXPECT_EQ(run.Frames(), Visits(0, {RunTestIdle, SelectDrScan, CaptureDr, ShiftDr, Exit1Dr, UpdateDr},
                                   {e[0], e[1], e[2], e[10], e[11], e[12]}));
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
    // Test-Logic-Reset left open.
    EXPECT_EQ(run.Frames(), (std::vector<FrameSpan>{{0, 10, RunTestIdle}, {11, 31, SelectIrScan}}));
    EXPECT_EQ(run.Markers(1), At({10, 31}, MarkerClockRise));
}

}  // namespace
