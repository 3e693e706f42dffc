// The SWD decoder on traffic drawn here by the protocol's rules: every ACK, parity and
// request faults, a line reset that cuts a packet, the switch and dormant sequences, and
// WAIT and FAULT with and without overrun detection's data phase.
#include <functional>

#include "swd_run.h"

namespace {

constexpr uint32_t Ok = 1, Wait = 2, Fault = 4, NoReply = 7;

// The usual start: a line reset and two idle clocks.
void Connect(SwdWaveform& w) {
    w.Ones(50);
    w.Idle(2);
}
const SwdSeen LineReset50 = Item(SwdLineReset, 50);
const SwdSeen Idle2 = Item(SwdIdle, 2);

struct TrafficCase {
    const char* name;
    bool overrunSetting;
    std::function<void(SwdWaveform&)> draw;
    std::vector<SwdSeen> expected;
};

const TrafficCase TrafficCases[] = {
    {"ReadsAndWritesWithOk",
     false,
     [](SwdWaveform& w) {
         Connect(w);
         w.Packet({false, true, 0x0, Ok, 0x0BB11477});
         w.Packet({false, false, 0x8, Ok, 0x000000F0});
         w.Packet({true, false, 0x4, Ok, 0xE000ED00});
         w.Packet({true, true, 0xC, Ok, 0x80000001});
         w.Idle(8);
     },
     {LineReset50, Idle2, Packet(false, true, 0x0, Ok, true, 0x0BB11477), Packet(false, false, 0x8, Ok, true, 0xF0),
      Packet(true, false, 0x4, Ok, true, 0xE000ED00), Packet(true, true, 0xC, Ok, true, 0x80000001),
      Item(SwdIdle, 8)}},
    // Without overrun detection WAIT and FAULT end after the turnaround; the next packet
    // follows at once.
    {"WaitAndFaultWithoutDataPhase",
     false,
     [](SwdWaveform& w) {
         Connect(w);
         w.Packet({true, true, 0xC, Wait, 0, false});
         w.Packet({true, true, 0xC, Ok, 0x1234});
         w.Packet({true, false, 0x4, Fault, 0, false});
         w.Packet({false, false, 0x0, Ok, 0x1E});
     },
     {LineReset50, Idle2, Packet(true, true, 0xC, Wait, false), Packet(true, true, 0xC, Ok, true, 0x1234),
      Packet(true, false, 0x4, Fault, false), Packet(false, false, 0x0, Ok, true, 0x1E)}},
    // A CTRL/STAT write with ORUNDETECT gives WAIT and FAULT a data phase; one without it
    // takes that away again.
    {"OverrunDetectionFromCtrlStatWrites",
     false,
     [](SwdWaveform& w) {
         Connect(w);
         w.Packet({false, false, 0x4, Ok, 0x50000001});
         w.Packet({true, false, 0xC, Wait, 0xAAAA5555, true});
         w.Packet({true, true, 0xC, Fault, 0, true});
         w.Packet({false, false, 0x4, Ok, 0x50000000});
         w.Packet({true, true, 0xC, Wait, 0, false});
         w.Packet({false, true, 0x0, Ok, 0x0BB11477});
     },
     {LineReset50, Idle2, Packet(false, false, 0x4, Ok, true, 0x50000001),
      Packet(true, false, 0xC, Wait, true, 0xAAAA5555), Packet(true, true, 0xC, Fault, true, 0),
      Packet(false, false, 0x4, Ok, true, 0x50000000), Packet(true, true, 0xC, Wait, false),
      Packet(false, true, 0x0, Ok, true, 0x0BB11477)}},
    // CTRL/STAT at A = 0x4 is bank 0 only: with SELECT on bank 1 the write is DLCR.
    {"OverrunDetectionOnlyInBankZero",
     false,
     [](SwdWaveform& w) {
         Connect(w);
         w.Packet({false, false, 0x8, Ok, 0x1});
         w.Packet({false, false, 0x4, Ok, 0x1});
         w.Packet({true, true, 0xC, Wait, 0, false});
     },
     {LineReset50, Idle2, Packet(false, false, 0x8, Ok, true, 0x1), Packet(false, false, 0x4, Ok, true, 0x1),
      Packet(true, true, 0xC, Wait, false)}},
    {"OverrunDetectionOnFromTheSetting",
     true,
     [](SwdWaveform& w) {
         Connect(w);
         w.Packet({true, false, 0xC, Wait, 0x12, true});
         w.Packet({true, false, 0xC, Ok, 0x12});
     },
     {LineReset50, Idle2, Packet(true, false, 0xC, Wait, true, 0x12), Packet(true, false, 0xC, Ok, true, 0x12)}},
    {"DataParityErrorsOnReadAndWrite",
     false,
     [](SwdWaveform& w) {
         Connect(w);
         w.Packet({false, true, 0x0, Ok, 0x0BB11477, true, true});
         w.Packet({true, false, 0x4, Ok, 0x20000000, true, true});
         w.Packet({false, true, 0xC, Ok, 0x7});
     },
     {LineReset50, Idle2, Packet(false, true, 0x0, Ok, true, 0x0BB11477, SwdDataParityError),
      Packet(true, false, 0x4, Ok, true, 0x20000000, SwdDataParityError), Packet(false, true, 0xC, Ok, true, 0x7)}},
    // A request that breaks a rule is no packet: its clocks and what follows them up to the
    // next valid request are skipped, flagged with the first rule broken. Eight idle clocks
    // after each leave no request starting among its bits a park bit of 1.
    {"BadRequestParityStopAndParkResynchronise",
     false,
     [](SwdWaveform& w) {
         Connect(w);
         w.HostBits(0b10100101 ^ 0x20, 8);  // DP read IDCODE with its parity bit inverted
         w.Idle(8);
         w.Packet({false, true, 0x0, Ok, 0x0BB11477});
         w.HostBits(0b11100101, 8);  // stop bit 1
         w.Idle(8);
         w.Packet({false, true, 0x0, Ok, 0x0BB11477});
         w.HostBits(0b00100101, 8);  // park bit 0
         w.Idle(8);
         w.Packet({false, true, 0x0, Ok, 0x0BB11477});
     },
     {LineReset50, Idle2, Item(SwdUnrecognised, 16, true), Packet(false, true, 0x0, Ok, true, 0x0BB11477),
      Item(SwdUnrecognised, 16, true), Packet(false, true, 0x0, Ok, true, 0x0BB11477), Item(SwdUnrecognised, 16, true),
      Packet(false, true, 0x0, Ok, true, 0x0BB11477)}},
    // Nobody answers: the ACK reads 0b111 from the pull-up. The host's turnaround clock,
    // released high, joins the line reset that follows.
    {"NoReplyAndUnknownAck",
     false,
     [](SwdWaveform& w) {
         Connect(w);
         w.Packet({false, true, 0x0, NoReply});
         w.Ones(50);
         w.Idle(2);
         w.Packet({false, true, 0x0, 0b011});
         w.Ones(50);
         w.Idle(2);
     },
     {LineReset50, Idle2, Packet(false, true, 0x0, NoReply, false, 0, SwdNoReply), Item(SwdLineReset, 51), Idle2,
      Packet(false, true, 0x0, 0b011, false, 0, SwdUnknownAck), Item(SwdLineReset, 51), Idle2}},
    // The host gives a write up after five data bits and sends a line reset: the packet ends
    // where the reset begins.
    {"LineResetInsideAPacket",
     false,
     [](SwdWaveform& w) {
         Connect(w);
         w.HostBits(0b10110001, 8);  // DP write SELECT
         w.TargetBit(true);          // ACK OK
         w.TargetBit(false);
         w.TargetBit(false);
         w.TargetBit(false);  // turnaround, driven low by nobody in particular
         w.TargetBit(false);
         w.Idle(5);
         w.Ones(60);
         w.Idle(2);
         w.Packet({false, true, 0x0, Ok, 0x0BB11477});
     },
     {LineReset50, Idle2, Packet(false, false, 0x8, Ok, false, 0, SwdCutByLineReset), Item(SwdLineReset, 60), Idle2,
      Packet(false, true, 0x0, Ok, true, 0x0BB11477)}},
    // Line resets around JTAG-to-SWD, then SWD-to-JTAG.
    {"SwitchSequences",
     false,
     [](SwdWaveform& w) {
         w.Ones(50);
         w.HostBits(0xE79E, 16);
         w.Ones(50);
         w.Idle(2);
         w.Packet({false, true, 0x0, Ok, 0x0BB11477});
         w.Ones(50);
         w.HostBits(0xE73C, 16);
         w.Ones(60);
     },
     {LineReset50, Item(SwdJtagToSwd, 16), LineReset50, Idle2, Packet(false, true, 0x0, Ok, true, 0x0BB11477),
      LineReset50, Item(SwdSwdToJtag, 16), Item(SwdLineReset, 60)}},
    // SWD-to-dormant, then from dormant: eight high clocks, the selection alert, four low
    // clocks and the SWD activation code, then a line reset.
    {"DormantSequences",
     false,
     [](SwdWaveform& w) {
         w.Ones(50);
         w.HostBits(0xE3BC, 16);
         w.Ones(8);
         w.HostBits(0x86852D956209F392ull, 64);
         w.HostBits(0x19BC0EA2E3DDAFE9ull, 64);
         w.Idle(4);
         w.HostBits(0x1A, 8);
         w.Ones(50);
         w.Idle(2);
         w.Packet({false, true, 0x0, Ok, 0x0BB11477});
     },
     {LineReset50, Item(SwdSwdToDormant, 16), Item(SwdSelectionAlert, 128), Item(SwdActivation, 8), LineReset50, Idle2,
      Packet(false, true, 0x0, Ok, true, 0x0BB11477)}},
    // High for fewer than 50 clocks is no line reset.
    {"ShortHighRunIsNoLineReset",
     false,
     [](SwdWaveform& w) {
         w.Idle(3);
         w.Ones(49);
         w.Idle(2);
         w.Packet({false, true, 0x0, Ok, 0x0BB11477});
     },
     {Item(SwdIdle, 3), Item(SwdUnrecognised, 51, true), Packet(false, true, 0x0, Ok, true, 0x0BB11477)}},
};

class SwdTraffic : public ::testing::TestWithParam<TrafficCase> {};

TEST_P(SwdTraffic, FramesFollowTheProtocol) {
    const TrafficCase& c = GetParam();
    SwdRun run(c.overrunSetting);
    c.draw(run.wave);
    run.Decode();
    EXPECT_EQ(run.Seen(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SwdTraffic, ::testing::ValuesIn(TrafficCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Host bits are taken at the rising edge, the target's just before it; each gets a marker
// there, and every rising edge one on SWCLK. The frame spans the packet's clocks.
TEST(SwdDecoder, MarkersOnTheBitsAndFramesOnTheClocks) {
    SwdRun run;
    Connect(run.wave);
    const size_t first = run.wave.Rises().size();
    const uint64_t start = run.wave.Packet({false, true, 0x0, Ok, 0x0BB11477});
    const std::vector<uint64_t> rises = run.wave.Rises();
    run.Decode();

    const std::vector<MarkerNode> clock = run.Markers(0);
    ASSERT_EQ(clock.size(), rises.size());
    for (size_t i = 0; i < rises.size(); ++i) EXPECT_EQ(clock[i].sample, rises[i]) << i;

    // Request 0xA5 bit 0 first, ACK OK, IDCODE bit 0 first, its parity (odd count: 1).
    std::vector<std::pair<uint64_t, bool>> expected;
    for (uint32_t i = 0; i < 8; ++i) expected.push_back({rises[first + i], ((0xA5 >> i) & 1) != 0});
    for (uint32_t i = 0; i < 3; ++i) expected.push_back({rises[first + 9 + i] - 1, i == 0});
    for (uint32_t i = 0; i < 32; ++i) expected.push_back({rises[first + 12 + i] - 1, ((0x0BB11477u >> i) & 1) != 0});
    expected.push_back({rises[first + 44] - 1, true});
    std::vector<std::pair<uint64_t, bool>> bits;
    for (const MarkerNode& m : run.Markers(1))
        if (m.sample >= start) bits.push_back({m.sample, m.kind == MarkerOne});
    EXPECT_EQ(bits, expected);

    const std::vector<ResultFrame> frames = run.Frames();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[2].firstSample, static_cast<int64_t>(start));
    EXPECT_GT(frames[2].lastSample, static_cast<int64_t>(rises[first + 45]));
}

// A capture that ends inside a packet still shows what came of it.
TEST(SwdDecoder, PacketCutByTheEndOfTheCapture) {
    SwdRun run;
    Connect(run.wave);
    run.wave.HostBits(0xA5, 8);
    run.wave.TargetBit(true);
    run.wave.TargetBit(false);
    run.wave.TargetBit(false);
    run.wave.TargetBit(true);
    run.Decode(0);
    const std::vector<SwdSeen> seen = run.Seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].kind, SwdPacket);
    EXPECT_EQ(seen[2].fault, static_cast<uint32_t>(SwdCutByCaptureEnd));
    EXPECT_TRUE(seen[2].error);
}

}  // namespace
