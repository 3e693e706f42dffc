// The UNI/O decoder over waveforms from the test-side builder: frames, packets and markers.
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"

#include "unio_decode_run.h"

namespace {

using K = UnioFrameKind;
using S = UnioSlot;

constexpr uint32_t MHz = 1000000;
constexpr uint32_t T = 24;           // bit period at 1 MHz in these tests
constexpr uint64_t HeaderD = 8 * T;  // the header's measured eight bit periods
constexpr uint8_t MakSak = FlagMak | FlagSak;

// Header, Address8 0xA0, Data 0x03 (MAK, SAK), Data 0x02 (NoMAK, SAK).
struct Transaction {
    uint64_t header, address, data1, data2, end;
};

Transaction DrawTransaction(UnioWaveform& w) {
    Transaction t{};
    t.header = w.Header();
    t.address = w.Byte(0xA0, S::One, S::One);
    t.data1 = w.Byte(0x03, S::One, S::One);
    t.data2 = w.Byte(0x02, S::Zero, S::One);
    t.end = w.Now();
    return t;
}

std::vector<Frame> FramesOf(const Transaction& t) {
    return {{K::Header, int64_t(t.header), int64_t(t.address) - 1, HeaderD, 0},
            {K::Address8, int64_t(t.address), int64_t(t.data1) - 1, 0xA0, MakSak},
            {K::Data, int64_t(t.data1), int64_t(t.data2) - 1, 0x03, MakSak},
            {K::Data, int64_t(t.data2), int64_t(t.end) - 1, 0x02, FlagSak}};
}

// Markers of a byte drawn at T from start: one per mid-bit edge, MAK and SAK included.
void AddByteMarkers(std::vector<Marker>& markers, uint64_t start, uint8_t value, bool mak, bool sak) {
    for (int bit = 7; bit >= 0; --bit) {
        markers.push_back({start + (7 - bit) * T + T / 2, ((value >> bit) & 1) ? MarkerOne : MarkerZero});
    }
    markers.push_back({start + 8 * T + T / 2, mak ? MarkerOne : MarkerZero});
    if (sak) markers.push_back({start + 9 * T + T / 2, MarkerOne});
}

std::vector<Frame> Concat(std::vector<Frame> a, const std::vector<Frame>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Frame Error(K kind, uint64_t first, uint64_t last) { return {kind, int64_t(first), int64_t(last), 0, FlagError}; }

TEST(UnioDecode, TransactionGivesHeaderAddressAndDataFramesMarkersAndOnePacket) {
    UnioDecodeRun run(MHz);
    UnioWaveform w(run.Scio(), T);
    w.High(700);
    const Transaction t = DrawTransaction(w);
    w.High(100);
    ASSERT_TRUE(run.Run());

    EXPECT_EQ(run.Frames(), FramesOf(t));
    EXPECT_EQ(run.Packets(), (std::vector<uint64_t>{0, 0, 0, 0}));
    EXPECT_EQ(run.Results().HostBlock()->currentPacket, 1u);

    // The header's 0x55 gets no markers; its MAK does, its undriven NoSAK slot does not.
    std::vector<Marker> expected{{t.address - 2 * T + T / 2, MarkerOne}};
    AddByteMarkers(expected, t.address, 0xA0, true, true);
    AddByteMarkers(expected, t.data1, 0x03, true, true);
    AddByteMarkers(expected, t.data2, 0x02, false, true);
    EXPECT_EQ(run.Markers(), expected);
    EXPECT_EQ(run.Results().HostBlock()->bubbleChannels[0], 0u);
}

struct RateCase {
    uint32_t rate;
    uint32_t standby, glitch;
    uint32_t bit, half, quarter, threeQuarter;  // from d = 8 bit periods of 40 kHz
};

class UnioRates : public ::testing::TestWithParam<RateCase> {};

// The standby and glitch lengths come from truncated double quotients; a header at 40 kHz
// after a standby pulse of exactly standbySamples decodes at each rate.
TEST_P(UnioRates, SampleCountsAndBitMeasures) {
    const RateCase c = GetParam();
    const uint32_t bit = c.rate / 40000;
    UnioDecodeRun run(c.rate);
    UnioWaveform w(run.Scio(), bit, Level::Low);
    w.Low(10);
    w.High(c.standby);
    const uint64_t h = w.Header(c.rate / 200000);  // 5 us low pulse
    const uint64_t a = w.Byte(0xA0, S::One, S::One);
    const uint64_t d = w.Byte(0x02, S::Zero, S::One);
    const uint64_t end = w.Now();
    w.High(bit);
    ASSERT_TRUE(run.Run());

    EXPECT_EQ(run.analyzer->standbySamples, c.standby);
    EXPECT_EQ(run.analyzer->glitchSamples, c.glitch);
    EXPECT_EQ(run.analyzer->bitSamples, c.bit);
    EXPECT_EQ(run.analyzer->halfBitSamples, c.half);
    EXPECT_EQ(run.analyzer->quarterBitSamples, c.quarter);
    EXPECT_EQ(run.analyzer->threeQuarterBitSamples, c.threeQuarter);
    const std::vector<Frame> frames = run.Frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], (Frame{K::Header, int64_t(h), frames[1].first - 1, 8ull * bit, 0}));
    EXPECT_EQ(frames[1].kind, K::Address8);
    EXPECT_EQ(frames[1].value, 0xA0u);
    EXPECT_EQ(frames[2], (Frame{K::Data, frames[1].last + 1, frames[2].last, 0x02, FlagSak}));
    // The measured period rounds down, so frame edges may run a few samples early.
    EXPECT_NEAR(double(frames[1].first), double(a), 4.0);
    EXPECT_NEAR(double(frames[2].first), double(d), 8.0);
    EXPECT_NEAR(double(frames[2].last), double(end - 1), 12.0);
}

INSTANTIATE_TEST_SUITE_P(ByRate, UnioRates,
                         ::testing::Values(RateCase{1000000, 601, 1, 25, 12, 6, 18},  // d = 200
                                           RateCase{12000000, 7200, 1, 300, 150, 75, 225},
                                           RateCase{16000000, 9601, 2, 400, 200, 100, 300},
                                           RateCase{25000000, 15000, 2, 625, 312, 156, 468},
                                           RateCase{100000000, 60000, 8, 2500, 1250, 625, 1875},
                                           RateCase{500000000, 300000, 38, 12500, 6250, 3125, 9375}),
                         [](const auto& info) { return std::to_string(info.param.rate / 1000000) + "MHz"; });

struct StandbyCase {
    const char* name;
    bool startsLow;
    uint64_t high;
    bool decoded;
};

class UnioStandby : public ::testing::TestWithParam<StandbyCase> {};

// A high period of standbySamples (601 at 1 MHz) before a falling edge is a standby pulse,
// measured from the rising edge when the capture starts low.
TEST_P(UnioStandby, DecodesOnlyAfterALongEnoughHighPeriod) {
    const StandbyCase c = GetParam();
    UnioDecodeRun run(MHz);
    UnioWaveform w(run.Scio(), T, c.startsLow ? Level::Low : Level::High);
    if (c.startsLow) w.Low(100);
    w.High(c.high);
    const Transaction t = DrawTransaction(w);
    w.High(100);
    ASSERT_TRUE(run.Run());
    EXPECT_EQ(run.Frames(), c.decoded ? FramesOf(t) : std::vector<Frame>{});
}

INSTANTIATE_TEST_SUITE_P(Cases, UnioStandby,
                         ::testing::Values(StandbyCase{"HighFromStartExact", false, 601, true},
                                           StandbyCase{"HighFromStartOneShort", false, 600, false},
                                           StandbyCase{"StartsLowExact", true, 601, true},
                                           StandbyCase{"StartsLowOneShort", true, 600, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Everything after the standby pulse, drawn by one case; returns the frames expected.
using Draw = std::vector<Frame> (*)(UnioWaveform&);

struct ShapeCase {
    const char* name;
    Draw draw;
};

class UnioShapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(UnioShapes, Frames) {
    UnioDecodeRun run(MHz);
    UnioWaveform w(run.Scio(), T);
    w.High(700);
    const std::vector<Frame> expected = GetParam().draw(w);
    w.High(100);
    ASSERT_TRUE(run.Run());
    EXPECT_EQ(run.Frames(), expected);
}

std::vector<Frame> SakInHeaderNoSakSlot(UnioWaveform& w) {
    const uint64_t h = w.Header(5, S::One, S::One);
    w.Byte(0xA0, S::One, S::One);
    w.Byte(0x02, S::Zero, S::One);
    return {Error(K::NoSakRequired, h, h + 5 + 10 * T - 1)};
}

std::vector<Frame> FallingEdgeInHeaderNoSakSlot(UnioWaveform& w) {
    const uint64_t h = w.Header(5, S::One, S::Zero);
    const uint64_t a = w.Byte(0xA0, S::One, S::One);
    const uint64_t d = w.Byte(0x02, S::Zero, S::One);
    const uint64_t end = w.Now();
    return {{K::Header, int64_t(h), int64_t(a) - 1, HeaderD, 0},
            {K::Address8, int64_t(a), int64_t(d) - 1, 0xA0, MakSak},
            {K::Data, int64_t(d), int64_t(end) - 1, 0x02, FlagSak}};
}

// A 0-valued MAK after a correct 0x55 has no edge at its slot start; this one is crafted
// with a short low pulse there, then a falling mid-bit edge.
std::vector<Frame> HeaderMakWithFallingEdge(UnioWaveform& w) {
    w.High(1);
    const uint64_t h = w.Now();
    w.Low(5);
    w.Bits(0x55);
    w.Runs({{Level::Low, 3}, {Level::High, T / 2 - 3}, {Level::Low, T / 2}});
    w.Slot(S::Idle);
    w.Byte(0xA0, S::One, S::One);
    return {Error(K::MakRequired, h, h + 5 + 10 * T - 1)};
}

// The header frame ends before the InvalidBit frame over its NoSAK slot begins and is refused.
std::vector<Frame> HeaderNoSakSlotWithTwoEdges(UnioWaveform& w) {
    const uint64_t h = w.Header(5, S::One, S::Double);
    w.Byte(0xA0, S::One, S::One);
    const uint64_t slot = h + 5 + 9 * T;
    // The address is then read from the start of that slot, whose edges are already passed.
    return {Error(K::InvalidBit, slot, slot + T - 1), Error(K::InvalidBit, slot, slot + T - 1)};
}

std::vector<Frame> Address12(UnioWaveform& w) {
    const uint64_t h = w.Header();
    const uint64_t a = w.Byte(0xF0, S::One, S::Idle);
    w.Byte(0x08, S::One, S::One);
    const uint64_t d1 = w.Byte(0x03, S::One, S::One);
    const uint64_t d2 = w.Byte(0x02, S::Zero, S::One);
    const uint64_t end = w.Now();
    return {{K::Header, int64_t(h), int64_t(a) - 1, HeaderD, 0},
            {K::Address12, int64_t(a), int64_t(d1) - 1, 0x008, MakSak},
            {K::Data, int64_t(d1), int64_t(d2) - 1, 0x03, MakSak},
            {K::Data, int64_t(d2), int64_t(end) - 1, 0x02, FlagSak}};
}

std::vector<Frame> Address12FirstByteWithSak(UnioWaveform& w) {
    const uint64_t h = w.Header();
    const uint64_t a = w.Byte(0xF0, S::One, S::One);
    w.Byte(0x08, S::One, S::One);
    w.Byte(0x02, S::Zero, S::One);
    return {{K::Header, int64_t(h), int64_t(a) - 1, HeaderD, 0}, Error(K::NoSakRequired, a, a + 10 * T - 1)};
}

std::vector<Frame> AddressWithNoMak(UnioWaveform& w) {
    const uint64_t h = w.Header();
    const uint64_t a = w.Byte(0xA0, S::Zero, S::One);
    w.Byte(0x02, S::Zero, S::One);
    return {{K::Header, int64_t(h), int64_t(a) - 1, HeaderD, 0}, Error(K::MakRequired, a, a + 10 * T - 1)};
}

// No error frame: the address frame says NoSAK itself, and the data after it is skipped.
std::vector<Frame> AddressWithNoSak(UnioWaveform& w) {
    const uint64_t h = w.Header();
    const uint64_t a = w.Byte(0xA0, S::One, S::Idle);
    w.Byte(0x03, S::One, S::One);
    w.Byte(0x02, S::Zero, S::One);
    return {{K::Header, int64_t(h), int64_t(a) - 1, HeaderD, 0},
            {K::Address8, int64_t(a), int64_t(a + 10 * T) - 1, 0xA0, FlagMak}};
}

// The MAK holds the line low for 100 us; its rising edge is the MAK and the next slot is
// measured from it. The bytes before and after still tile the time line.
std::vector<Frame> LateMak(UnioWaveform& w) {
    const uint64_t h = w.Header();
    const uint64_t a = w.Byte(0xA0, S::One, S::One);
    const uint64_t d1 = w.ByteWithLateMak(0x00, 100, S::One);
    const uint64_t d2 = w.Byte(0x02, S::Zero, S::One);
    const uint64_t end = w.Now();
    return {{K::Header, int64_t(h), int64_t(a) - 1, HeaderD, 0},
            {K::Address8, int64_t(a), int64_t(d1) - 1, 0xA0, MakSak},
            {K::Data, int64_t(d1), int64_t(d2) - 1, 0x00, MakSak},
            {K::Data, int64_t(d2), int64_t(end) - 1, 0x02, FlagSak}};
}

std::vector<Frame> DataBitWithoutEdge(UnioWaveform& w) {
    const uint64_t h = w.Header();
    const uint64_t a = w.Byte(0xA0, S::One, S::One);
    const uint64_t d = w.Byte(0x03, S::One, S::One, 4, S::Idle);
    w.Byte(0x02, S::Zero, S::One);
    return {{K::Header, int64_t(h), int64_t(a) - 1, HeaderD, 0},
            {K::Address8, int64_t(a), int64_t(d) - 1, 0xA0, MakSak},
            Error(K::InvalidBit, d + 3 * T, d + 4 * T - 1)};
}

std::vector<Frame> DataBitWithTwoEdges(UnioWaveform& w) {
    const uint64_t h = w.Header();
    const uint64_t a = w.Byte(0xA0, S::One, S::One);
    const uint64_t d = w.Byte(0x03, S::One, S::One, 4, S::Double);
    w.Byte(0x02, S::Zero, S::One);
    return {{K::Header, int64_t(h), int64_t(a) - 1, HeaderD, 0},
            {K::Address8, int64_t(a), int64_t(d) - 1, 0xA0, MakSak},
            Error(K::InvalidBit, d + 3 * T, d + 4 * T - 1)};
}

std::vector<Frame> MakSlotWithTwoEdges(UnioWaveform& w) {
    const uint64_t h = w.Header();
    const uint64_t a = w.Byte(0xA0, S::Double, S::One);
    return {{K::Header, int64_t(h), int64_t(a) - 1, HeaderD, 0}, Error(K::InvalidBit, a + 8 * T, a + 9 * T - 1)};
}

// Three transactions 10 us apart, without standby pulses between them.
std::vector<Frame> ThreeTransactions(UnioWaveform& w) {
    std::vector<Frame> frames;
    for (int i = 0; i < 3; ++i) {
        if (i != 0) w.High(10);
        frames = Concat(frames, FramesOf(DrawTransaction(w)));
    }
    return frames;
}

// Some masters open the standby pulse with a short low pulse; it is no start header.
std::vector<Frame> StandbyAfterTransactionOpensWithLowPulse(UnioWaveform& w) {
    const std::vector<Frame> first = FramesOf(DrawTransaction(w));
    w.Low(10);
    w.High(700);
    return Concat(first, FramesOf(DrawTransaction(w)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnioShapes,
    ::testing::Values(ShapeCase{"SakInHeaderNoSakSlot", SakInHeaderNoSakSlot},
                      ShapeCase{"FallingEdgeInHeaderNoSakSlot", FallingEdgeInHeaderNoSakSlot},
                      ShapeCase{"HeaderMakWithFallingEdge", HeaderMakWithFallingEdge},
                      ShapeCase{"HeaderNoSakSlotWithTwoEdges", HeaderNoSakSlotWithTwoEdges},
                      ShapeCase{"Address12", Address12},
                      ShapeCase{"Address12FirstByteWithSak", Address12FirstByteWithSak},
                      ShapeCase{"AddressWithNoMak", AddressWithNoMak}, ShapeCase{"AddressWithNoSak", AddressWithNoSak},
                      ShapeCase{"LateMak", LateMak}, ShapeCase{"DataBitWithoutEdge", DataBitWithoutEdge},
                      ShapeCase{"DataBitWithTwoEdges", DataBitWithTwoEdges},
                      ShapeCase{"MakSlotWithTwoEdges", MakSlotWithTwoEdges},
                      ShapeCase{"ThreeTransactions", ThreeTransactions},
                      ShapeCase{"StandbyAfterTransactionOpensWithLowPulse", StandbyAfterTransactionOpensWithLowPulse}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UnioDecode, TransactionsApartOrAfterALowPulseEachCloseAPacket) {
    for (bool lowPulse : {false, true}) {
        UnioDecodeRun run(MHz);
        UnioWaveform w(run.Scio(), T);
        w.High(700);
        for (int i = 0; i < 3; ++i) {
            if (i != 0 && lowPulse) {
                w.Low(10);
                w.High(700);
            } else if (i != 0) {
                w.High(10);
            }
            DrawTransaction(w);
        }
        w.High(100);
        ASSERT_TRUE(run.Run());
        EXPECT_EQ(run.Packets(), (std::vector<uint64_t>{0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2})) << lowPulse;
    }
}

// A data byte without SAK gets no frame; its attempt's frames stay visible until the next
// attempt begins, which hides them.
TEST(UnioDecode, DataByteWithNoSakLeavesNoFrameAndIsHiddenByTheNextAttempt) {
    for (bool another : {false, true}) {
        UnioDecodeRun run(MHz);
        UnioWaveform w(run.Scio(), T);
        w.High(700);
        const uint64_t h = w.Header();
        const uint64_t a = w.Byte(0xA0, S::One, S::One);
        w.Byte(0x03, S::One, S::Idle);
        w.Byte(0x02, S::Zero, S::One);
        const std::vector<Frame> failed{{K::Header, int64_t(h), int64_t(a) - 1, HeaderD, 0},
                                        {K::Address8, int64_t(a), int64_t(a + 10 * T) - 1, 0xA0, MakSak}};
        std::vector<Frame> next;
        if (another) {
            w.High(700);
            next = FramesOf(DrawTransaction(w));
        }
        w.High(100);
        ASSERT_TRUE(run.Run());
        if (another) {
            EXPECT_EQ(run.Frames(), next);
            EXPECT_EQ(run.Frames(false), Concat(failed, next));
            EXPECT_EQ(run.Packets(), (std::vector<uint64_t>{0, 0, 0, 0}));
        } else {
            EXPECT_EQ(run.Frames(), failed);
        }
    }
}

TEST(UnioDecode, LateMakGetsNoMarker) {
    UnioDecodeRun run(MHz);
    UnioWaveform w(run.Scio(), T);
    w.High(700);
    w.Header();
    w.Byte(0xA0, S::One, S::One);
    const uint64_t d = w.ByteWithLateMak(0x00, 100, S::One);
    w.Byte(0x02, S::Zero, S::One);
    w.High(100);
    ASSERT_TRUE(run.Run());
    const uint64_t makStart = d + 8 * T;
    std::vector<Marker> around;
    for (const Marker& m : run.Markers()) {
        if (m.sample > makStart - T && m.sample < makStart + 100 + T / 2 + T) around.push_back(m);
    }
    // The last data bit's edge, then only the SAK's: nothing at the MAK's late rising edge.
    EXPECT_EQ(around,
              (std::vector<Marker>{{makStart - T / 2, MarkerZero}, {makStart + 100 + T / 2 + T / 2, MarkerOne}}));
}

// A one-sample pulse is a glitch at 1 MHz: inside a bit slot it is skipped quietly; where
// NextCleanEdge passes one (in a standby pulse, after a transaction) it gets marker 7.
TEST(UnioDecode, GlitchesAreSkippedAndMarkedOnlyWhereNextCleanEdgePassesThem) {
    UnioDecodeRun run(MHz);
    UnioWaveform w(run.Scio(), T);
    w.High(300);
    const uint64_t inStandby = w.Now();
    w.Glitch(1);
    w.High(400);
    const uint64_t h = w.Header();
    const uint64_t a = w.Byte(0xA0, S::One, S::One);
    const uint64_t d1 = w.Now();
    w.BitWithGlitch(1, 8, 1);  // a high pulse at 8..9 of the low half of a 1
    for (int bit = 6; bit >= 0; --bit) w.Bit((0x83 >> bit) & 1);
    w.Slot(S::One);
    w.Slot(S::One);
    const uint64_t d2 = w.Byte(0x02, S::Zero, S::One);
    const uint64_t end = w.Now();
    w.High(30);
    const uint64_t afterTransaction = w.Now();
    w.Glitch(1);
    w.High(30);
    const Transaction second = DrawTransaction(w);
    w.High(100);
    ASSERT_TRUE(run.Run());

    EXPECT_EQ(run.Frames(), Concat({{K::Header, int64_t(h), int64_t(a) - 1, HeaderD, 0},
                                    {K::Address8, int64_t(a), int64_t(d1) - 1, 0xA0, MakSak},
                                    {K::Data, int64_t(d1), int64_t(d2) - 1, 0x83, MakSak},
                                    {K::Data, int64_t(d2), int64_t(end) - 1, 0x02, FlagSak}},
                                   FramesOf(second)));
    std::vector<Marker> glitches;
    bool bitMarkerAtMidEdge = false;
    for (const Marker& m : run.Markers()) {
        if (m.kind == MarkerGlitch) glitches.push_back(m);
        if (m.sample == d1 + T / 2 && m.kind == MarkerOne) bitMarkerAtMidEdge = true;
    }
    EXPECT_EQ(glitches, (std::vector<Marker>{{inStandby, MarkerGlitch}, {afterTransaction, MarkerGlitch}}));
    EXPECT_TRUE(bitMarkerAtMidEdge);
}

// Two level changes at one position (zero-length run words) after a transaction: a glitch
// pair of no width, marked, and the next transaction still decodes.
TEST(UnioDecode, ZeroWidthPulseBetweenTransactionsIsAGlitch) {
    UnioDecodeRun run(MHz);
    UnioWaveform w(run.Scio(), T);
    w.High(700);
    const Transaction first = DrawTransaction(w);
    w.High(20);
    const uint64_t pulse = w.Now();
    w.Glitch(0);
    w.High(20);
    const Transaction second = DrawTransaction(w);
    w.High(100);
    ASSERT_TRUE(run.Run());
    EXPECT_EQ(run.Frames(), Concat(FramesOf(first), FramesOf(second)));
    std::vector<Marker> glitches;
    for (const Marker& m : run.Markers()) {
        if (m.kind == MarkerGlitch) glitches.push_back(m);
    }
    EXPECT_EQ(glitches, (std::vector<Marker>{{pulse, MarkerGlitch}}));
}

// A run starts from the beginning of the capture, however far the cursor went before.
TEST(UnioDecode, SecondRunGivesTheSameFramesAndMarkers) {
    UnioDecodeRun run(MHz);
    UnioWaveform w(run.Scio(), T);
    w.High(700);
    DrawTransaction(w);
    w.High(10);
    DrawTransaction(w);
    w.High(100);
    ASSERT_TRUE(run.Run());
    const std::vector<Frame> frames = run.Frames();
    const std::vector<Marker> markers = run.Markers();
    ASSERT_EQ(frames.size(), 8u);
    ASSERT_TRUE(run.Run());
    EXPECT_EQ(run.Frames(), frames);
    EXPECT_EQ(run.Markers(), markers);
    EXPECT_EQ(run.Packets(), (std::vector<uint64_t>{0, 0, 0, 0, 1, 1, 1, 1}));
}

// A header whose edges come hundredths of a sample apart measures less than one sample
// per bit: slots of no length give no frames, and no stored frame ends before it starts.
TEST(UnioDecode, HeaderShorterThanEightSamplesStoresNoInvertedFrame) {
    UnioDecodeRun run(MHz);
    TestRunStore& scio = run.Scio();
    scio.LevelTo(Level::High);
    scio.ExtendSamples(700);
    scio.LevelTo(Level::Low);
    scio.ExtendSamples(5);
    for (int edge = 0; edge < 12; ++edge) {
        scio.LevelTo(edge % 2 == 0 ? Level::High : Level::Low);
        scio.Extend(30);
    }
    scio.LevelTo(Level::High);
    scio.ExtendSamples(400);
    ASSERT_TRUE(run.Run());
    for (const Frame& f : run.Frames(false)) EXPECT_LE(f.first, f.last) << f;
}

TEST(UnioDecode, NoChannelOrNoCursorParksAtOnceWithoutFrames) {
    {
        UnioDecodeRun run(MHz);
        run.analyzer->Settings()->channel = NoChannel;
        UnioWaveform w(run.Scio(), T);
        w.High(700);
        DrawTransaction(w);
        ASSERT_TRUE(run.Run());
        EXPECT_EQ(run.Results().FrameCount(), 0u);
    }
    // The cursor's header copy, then the cursor itself, cannot be allocated.
    for (uint64_t failing : {1u, 2u}) {
        UnioDecodeRun run(MHz);
        UnioWaveform w(run.Scio(), T);
        w.High(700);
        DrawTransaction(w);
        w.High(100);
        run.analyzer->PrepareResults();
        platform::FailAllocationAfter(failing);
        const bool parked = RunUntilParked(*run.analyzer, run.capture.Info());
        platform::FailAllocationAfter(0);
        ASSERT_TRUE(parked) << failing;
        EXPECT_EQ(run.Results().FrameCount(), 0u) << failing;
        EXPECT_EQ(run.Results().HostBlock()->markerLists[0].markerCount, 0u) << failing;
    }
}

// Captures that end anywhere park, with no Header frame made up from the end of the data.
// The SCIO channel is either channel 0 (its end ends the capture) or a shorter channel 2.
struct EndCase {
    const char* name;
    void (*draw)(UnioWaveform&);
    size_t framesKept;  // complete frames before the cut that must survive
};

class UnioCaptureEnds : public ::testing::TestWithParam<std::tuple<EndCase, uint32_t>> {};

TEST_P(UnioCaptureEnds, Parks) {
    const auto& [c, channel] = GetParam();
    UnioDecodeRun run(MHz, channel);
    UnioWaveform w(run.Scio(), T);
    c.draw(w);
    if (channel != 0) run.capture.Channel(0).ExtendSamples(run.Scio().EndSample() + 5000);
    ASSERT_TRUE(run.Run());
    const std::vector<Frame> frames = run.Frames(false);
    size_t complete = 0;
    for (const Frame& f : frames) {
        if (f.kind == K::Header) {
            EXPECT_EQ(f.value, HeaderD) << f;
        }
        EXPECT_LE(f.first, f.last);
        if (f.kind == K::Data && f.flags == FlagSak) ++complete;
    }
    EXPECT_EQ(complete, c.framesKept);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnioCaptureEnds,
    ::
        testing::Combine(::testing::Values(EndCase{"InHeaderLowPulse",
                                                   [](UnioWaveform& w) {
                                                       w.High(700);
                                                       w.Low(3);
                                                   },
                                                   0},
                                           EndCase{"RightAfterHeaderLowPulse",
                                                   [](UnioWaveform& w) {
                                                       w.High(700);
                                                       w.Low(5);
                                                       w.High(3);
                                                   },
                                                   0},
                                           EndCase{"InHeaderByte",
                                                   [](UnioWaveform& w) {
                                                       w.High(700);
                                                       w.Low(5);
                                                       w.Bit(0);
                                                       w.Bit(1);
                                                       w.Bit(0);
                                                   },
                                                   0},
                                           EndCase{"InHeaderMak",
                                                   [](UnioWaveform& w) {
                                                       w.High(700);
                                                       w.Low(5);
                                                       w.Bits(0x55);
                                                       w.Low(5);
                                                   },
                                                   0},
                                           EndCase{"MidByte",
                                                   [](UnioWaveform& w) {
                                                       w.High(700);
                                                       w.Header();
                                                       w.Byte(0xA0, S::One, S::One);
                                                       w.Bit(1);
                                                       w.Bit(0);
                                                       w.Low(3);
                                                   },
                                                   0},
                                           EndCase{"InLateMak",
                                                   [](UnioWaveform& w) {
                                                       w.High(700);
                                                       w.Header();
                                                       w.Byte(0xA0, S::One, S::One);
                                                       w.Bits(0x00);
                                                       w.Low(50);
                                                   },
                                                   0},
                                           EndCase{"InLongHighAfterTransaction",
                                                   [](UnioWaveform& w) {
                                                       w.High(700);
                                                       DrawTransaction(w);
                                                       w.High(100000);
                                                   },
                                                   1},
                                           EndCase{
                                               "SearchingForStandby",
                                               [](UnioWaveform& w) {
                                                   for (int i = 0; i < 100; ++i) {
                                                       w.High(50);
                                                       w.Low(50);
                                                   }
                                               },
                                               0},
                                           EndCase{"HighWithoutAnyEdge", [](UnioWaveform& w) { w.High(5000); }, 0},
                                           EndCase{"EmptyChannel", [](UnioWaveform&) {}, 0}),
                         ::testing::Values(0u, 2u)),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + "_Channel" + std::to_string(std::get<1>(info.param));
    });

}  // namespace
