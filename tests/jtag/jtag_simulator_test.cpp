/*
 * Checks the simulated JTAG traffic twice: first as raw level changes on each channel, then as the
 * frames the analyzer decodes from it. The raw tests drive the simulator directly, setting it up
 * before asking for samples, and read its stored runs through Changes. The decoding tests let the
 * analyzer generate the traffic, hand the stored runs back to it as a capture and compare states,
 * sample positions and shifted bits with values worked out by hand. The sequence length and set-up
 * offset are shared by both halves, so a change in the simulator's timing shows up in many tests
 * at once.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <support/test_capture.h>

#include "jtag_analyzer.h"
#include "jtag_simulator.h"
#include "tap_state.h"

namespace {

constexpr uint32_t Rate = 1000000;
// All channels stand at this sample after set-up, before the first sequence, so every expected
// position starts from it.
constexpr int64_t SetUpSamples = 100;
constexpr int64_t SequenceSamples = 164280;  // 120 + 679 clocks of 240 + 1200

// TRST has its own switch because, when assigned, it cuts the last instruction scan of each
// sequence short and so changes the decoded frames.
void AssignChannels(JtagAnalyzerSettings& settings, bool optional, bool trst) {
    settings.tmsChannel = ChannelId{0, 0};
    settings.tckChannel = ChannelId{0, 1};
    settings.tdiChannel = optional ? ChannelId{0, 2} : NoChannel;
    settings.tdoChannel = optional ? ChannelId{0, 3} : NoChannel;
    settings.trstChannel = trst ? ChannelId{0, 4} : NoChannel;
}

// Samples at which a channel's level changes, and the level after each change.
struct Change {
    int64_t sample;
    uint32_t level;
};
// Walks the stored runs and adds up their lengths, so a change falls where the run with the new
// level begins. Neighbouring runs of equal level count as one.
std::vector<Change> Changes(const SimChannel& channel) {
    const RunStoreHeader& store = *channel.Block()->store;
    std::vector<Change> changes;
    uint64_t position = 0;
    // Neither level is 2, so the first run sets the starting level without being reported as a
    // change.
    uint32_t level = 2;
    for (uint32_t n = 0; n < store.runCount; ++n) {
        // Runs are stored in chunks of fixed size, so run n is entry n % RunWordsPerChunk of chunk
        // n / RunWordsPerChunk.
        RunWord word = store.chunkTable[n / RunWordsPerChunk].runWords[n % RunWordsPerChunk];
        uint32_t wordLevel = (word & RunLevelBit) ? 1 : 0;
        if (wordLevel != level) {
            // Run lengths count hundredths of a sample: 10000 before the change means sample 100.
            if (level != 2) changes.push_back({int64_t(position / 100), wordLevel});
            level = wordLevel;
        }
        position += RunLength(word);
    }
    return changes;
}

TEST(JtagSimulator, ChannelsFollowTheAssignedInputsInOrder) {
    struct Case {
        bool optional, trst;
        std::vector<uint32_t> indexes;
        std::vector<uint32_t> initialLevels;
    };
    const Case cases[] = {
        {false, false, {0, 1}, {1, 0}},
        {true, true, {0, 1, 2, 3, 4}, {1, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        JtagAnalyzerSettings settings;
        AssignChannels(settings, c.optional, c.trst);
        JtagSimulator simulator;
        simulator.SetUp(settings, Rate);
        SimChannel* channels = nullptr;
        // A request for sample 0 is already met by the set-up, so the channels are seen before any
        // sequence is written.
        const uint32_t count = simulator.GenerateUpTo(0, Rate, &channels);
        ASSERT_EQ(count, c.indexes.size());
        // The caller receives the group's own array, not a copy.
        EXPECT_EQ(channels, simulator.Group().ChannelList());
        for (uint32_t i = 0; i < count; ++i) {
            const SimChannelBlock& block = *channels[i].Block();
            EXPECT_EQ(block.channel->channelIndex, c.indexes[i]);
            EXPECT_EQ(block.sampleRate, Rate);
            // TMS and TRST idle high, while TCK and the data lines idle low.
            EXPECT_EQ(block.initialLevel, c.initialLevels[i]);
            EXPECT_EQ(channels[i].Position(), SetUpSamples);
        }
    }
}

// Requests are absolute samples, and TCK's position decides whether another sequence is needed.
// 1000 lies beyond 100, so a whole sequence is written up to 164380. 200000 lies beyond that and
// brings the second.
TEST(JtagSimulator, WritesWholeSequencesUntilTckReachesTheRequest) {
    JtagAnalyzerSettings settings;
    AssignChannels(settings, true, true);
    JtagSimulator simulator;
    simulator.SetUp(settings, Rate);
    SimChannel* channels = nullptr;
    const struct {
        uint64_t request;
        int64_t position;
    } steps[] = {
        {0, SetUpSamples},
        {1000, SetUpSamples + SequenceSamples},        // 164380
        {100000, SetUpSamples + SequenceSamples},      // already reached: nothing written
        {200000, SetUpSamples + 2 * SequenceSamples},  // 328660
    };
    for (const auto& step : steps) {
        simulator.GenerateUpTo(step.request, Rate, &channels);
        // The lines must also end together, although only TCK is compared with the request.
        for (uint32_t i = 0; i < 5; ++i)
            EXPECT_EQ(channels[i].Position(), step.position) << step.request << " channel " << i;
    }
}

// Every TMS, TDI and TDO change falls on a TCK falling edge, so each value is stable at
// the next rising edge; TRST falls at the last falling edge of the 170-clock scan and rises
// when the next sequence begins.
TEST(JtagSimulator, LinesChangeOnlyAtFallingClockEdges) {
    JtagAnalyzerSettings settings;
    AssignChannels(settings, true, true);
    JtagSimulator simulator;
    simulator.SetUp(settings, Rate);
    SimChannel* channels = nullptr;
    // One sample past the end of the first sequence is enough to bring a complete second one.
    simulator.GenerateUpTo(SetUpSamples + SequenceSamples + 1, Rate, &channels);  // two sequences

    const std::vector<Change> tck = Changes(channels[1]);
    // Two sequences of 679 clocks, each clock with a rising and a falling edge.
    ASSERT_EQ(tck.size(), 2u * 2 * 679);
    std::vector<int64_t> falling;
    for (size_t i = 0; i < tck.size(); ++i) {
        // Rising edges 120 samples into every 240-sample clock.
        const int64_t clockInSequence = int64_t(i / 2) % 679;
        const int64_t sequenceStart = SetUpSamples + int64_t(i / 2 / 679) * SequenceSamples;
        // Even entries are rising edges and odd ones falling edges. The first clock rises at 100 +
        // 120 + 120 = 340 and falls at 460.
        EXPECT_EQ(tck[i].sample, sequenceStart + 120 + 240 * clockInSequence + 120 * int64_t(1 + i % 2)) << i;
        EXPECT_EQ(tck[i].level, i % 2 == 0 ? 1u : 0u);
        if (tck[i].level == 0) falling.push_back(tck[i].sample);
    }
    auto isFallingEdge = [&falling](int64_t sample) {
        // The search needs sorted input, which holds because the edges were appended in order of
        // time.
        return std::binary_search(falling.begin(), falling.end(), sample);
    };
    for (uint32_t channel : {0u, 2u, 3u}) {
        for (const Change& change : Changes(channels[channel])) {
            // TMS rises at each sequence start, while TCK is low; all else on a falling edge.
            bool sequenceStart = channel == 0 && (change.sample - SetUpSamples) % SequenceSamples == 0;
            EXPECT_TRUE(sequenceStart || isFallingEdge(change.sample))
                << "channel " << channel << " at " << change.sample;
        }
    }
    const std::vector<Change> trst = Changes(channels[4]);
    // 100 + 120 + 240 * 415 = 99820, the falling edge of clock 414 when clocks are counted from 0.
    const int64_t trstFall = SetUpSamples + 120 + 240 * 415;
    // Fall, rise, fall: TRST rises only when a sequence begins, and no third one follows.
    ASSERT_EQ(trst.size(), 3u);
    EXPECT_EQ(trst[0].sample, trstFall);
    EXPECT_EQ(trst[0].level, 0u);
    EXPECT_EQ(trst[1].sample, SetUpSamples + SequenceSamples);
    EXPECT_EQ(trst[2].sample, trstFall + SequenceSamples);
}

// ---- decoding the simulation ----

struct Frame {
    int32_t state;
    int64_t first, last;
    std::string tdi, tdo;  // shifted bits, first shifted first
};

std::string BitsOf(const BitList& bits) {
    std::string text;
    for (size_t i = 0; i < bits.Size(); ++i) text += bits.At(i) ? '1' : '0';
    return text;
}

// Gives the lowest count bits of the value, the most significant first, with leading zeros kept:
// 0x0A in 8 bits is 00001010.
std::string HexBits(uint64_t value, uint32_t count) {
    std::string text;
    for (uint32_t i = count; i-- > 0;) text += ((value >> i) & 1) ? '1' : '0';
    return text;
}

// The data stream of a sequence: bytes counting up from a start, most significant bit first.
std::string Stream(uint8_t first, size_t from, size_t to) {
    std::string text;
    // Bit i lies in byte i / 8, counted from the top. Bit 113 from 0x80 is in byte 14, which is
    // 0x8E, one place below its highest bit.
    for (size_t i = from; i < to; ++i) text += ((uint8_t(first + i / 8) >> (7 - i % 8)) & 1) ? '1' : '0';
    return text;
}

// Returns the decoded frames in order. The capture starts with the rate alone, which is what the
// simulation runs with, and is completed from the simulated channels before the decode.
std::vector<Frame> DecodeSimulation(bool trst, uint64_t untilSample) {
    JtagAnalyzer analyzer;
    EXPECT_TRUE(analyzer.IsUsable());
    AssignChannels(analyzer.settings, true, trst);
    CaptureInfo capture{};
    capture.sampleRate = Rate;
    analyzer.HostBlock()->captureInfo = &capture;
    SimChannel* channels = nullptr;
    const uint32_t count = analyzer.GenerateSimulation(untilSample, Rate, &channels);
    // TDI and TDO are always assigned here, so only TRST changes the count.
    EXPECT_EQ(count, trst ? 5u : 4u);
    for (uint32_t i = 0; i < count; ++i) {
        const SimChannelBlock& block = *channels[i].Block();
        const uint32_t index = block.channel->channelIndex;
        // The capture borrows the simulated run tables and copies their counts, so all generation
        // has to be finished before this loop.
        capture.chunkTables[index] = block.store->chunkTable;
        capture.chunkCounts[index] = block.store->chunkCount;
        capture.runCounts[index] = block.store->runCount;
        capture.endPositions[index] = block.store->endPosition;
    }
    EXPECT_TRUE(RunUntilParked(analyzer, capture));
    std::vector<Frame> frames;
    // Without a results object the list stays empty, and the size checks in the callers then fail
    // and stop the test.
    if (analyzer.results == nullptr) return frames;
    for (const FrameNode* node = analyzer.results->HostBlock()->frameHead; node != nullptr; node = node->next) {
        Frame frame{node->frame.kind, node->frame.firstSample, node->frame.lastSample, "", ""};
        // Bits are taken only for the shift states, so the bit texts of all other frames stay
        // empty.
        if (auto record = analyzer.results->FindShiftRecord(uint64_t(frame.first));
            record && (frame.state == ShiftDr || frame.state == ShiftIr)) {
            frame.tdi = BitsOf(record->tdiBits);
            frame.tdo = BitsOf(record->tdoBits);
        }
        frames.push_back(frame);
    }
    return frames;
}

// The TAP path of one sequence, from the Test-Logic-Reset it starts in.
const std::vector<int32_t> SequencePath = {
    TestLogicReset, RunTestIdle, SelectDrScan, SelectIrScan, CaptureIr,    ShiftIr,      Exit1Ir,     PauseIr, Exit2Ir,
    ShiftIr,        Exit1Ir,     UpdateIr,     SelectDrScan, CaptureDr,    ShiftDr,      Exit1Dr,     PauseDr, Exit2Dr,
    ShiftDr,        Exit1Dr,     UpdateDr,     RunTestIdle,  SelectDrScan, SelectIrScan, CaptureIr,   ShiftIr, Exit1Ir,
    PauseIr,        Exit2Ir,     ShiftIr,      Exit1Ir,      UpdateIr,     SelectDrScan, SelectIrScan};

TEST(JtagSimulatorDecode, EverySequenceShiftsItsScansAndEndsInReset) {
    // Two sequences end at 328660, short of the requested 492840, so a third is written. The
    // frames are 3 before the first reset, 34 for each sequence and the final reset, 106 in all.
    const std::vector<Frame> frames = DecodeSimulation(false, 3 * SequenceSamples);  // three sequences
    // Run-Test/Idle is the initial state; five TMS-high clocks lead to reset. The reset
    // state the last sequence ends in lasts to the end of the data.
    ASSERT_EQ(frames.size(), 3 + 3 * SequencePath.size() + 1);
    EXPECT_EQ(frames.back().state, TestLogicReset);
    EXPECT_EQ(frames.back().first, frames[frames.size() - 2].last + 1);
    // The data ends where writing stopped, at 100 + 3 * 164280 = 492940.
    EXPECT_EQ(frames.back().last, SetUpSamples + 3 * SequenceSamples);
    EXPECT_EQ(frames[0].state, RunTestIdle);
    EXPECT_EQ(frames[0].first, 0);
    // With TMS high, Run-Test/Idle leads through the two select states into reset, which accounts
    // for the three frames before the first SequencePath entry.
    EXPECT_EQ(frames[1].state, SelectDrScan);
    EXPECT_EQ(frames[2].state, SelectIrScan);

    struct Scan {
        int32_t state;
        std::string tdi, tdo;
    };
    // The scans take consecutive bits from two byte streams, TDI counting up from 0x80 and TDO
    // from 0x0A. The first four use bits 0 to 113. The 80-bit scan is written as two halves of 40
    // because a 64-bit literal cannot hold it.
    const std::vector<Scan> scans = {
        {ShiftIr, HexBits(0x80, 8), HexBits(0x0A, 8)},
        {ShiftIr, HexBits(0x81, 8), HexBits(0x0B, 8)},
        {ShiftDr, HexBits(0x8283848586ull, 40) + HexBits(0x8788898A8Bull, 40),
         HexBits(0x0C0D0E0F10ull, 40) + HexBits(0x1112131415ull, 40)},
        {ShiftDr, HexBits(0x23236, 18), HexBits(0x585C, 18)},  // 0x8C, 0x8D and two bits of 0x8E
        // The first bit is the 18-bit scan's last, still on the lines.
        {ShiftIr, Stream(0x80, 113, 284), Stream(0x0A, 113, 284)},
        {ShiftIr, Stream(0x80, 284, 540), Stream(0x0A, 284, 540)},
    };
    for (size_t sequence = 0; sequence < 3; ++sequence) {
        SCOPED_TRACE(sequence);
        std::vector<Scan> got;
        for (size_t i = 0; i < SequencePath.size(); ++i) {
            // The first 3 frames come before the path, and each sequence then takes 34 frames.
            const Frame& frame = frames[3 + sequence * SequencePath.size() + i];
            EXPECT_EQ(frame.state, SequencePath[i]) << "frame " << i;
            if (frame.state == ShiftIr || frame.state == ShiftDr) got.push_back({frame.state, frame.tdi, frame.tdo});
        }
        // A fatal check, because the loop below indexes got by the expected count.
        ASSERT_EQ(got.size(), scans.size());
        for (size_t i = 0; i < scans.size(); ++i) {
            EXPECT_EQ(got[i].state, scans[i].state) << "scan " << i;
            // 171 is bits 113 to 283 and 256 is bits 284 to 539. Checking the length by itself
            // tells a lost bit from a wrong one.
            EXPECT_EQ(got[i].tdi.size(), std::vector<size_t>({8, 8, 80, 18, 171, 256})[i]) << "scan " << i;
            EXPECT_EQ(got[i].tdi, scans[i].tdi) << "scan " << i;
            EXPECT_EQ(got[i].tdo, scans[i].tdo) << "scan " << i;
        }
    }
    // The first instruction scan, to the sample: entered on the rising edge of clock 9,
    // left on that of clock 17.
    const Frame& firstScan = frames[3 + 5];
    // The state begins one sample after its entry edge, at 2501, and ends on its exit edge at
    // 4420. The edges of clocks 10 to 17 lie within it and give the 8 bits.
    EXPECT_EQ(firstScan.first, SetUpSamples + 120 + 240 * 9 + 120 + 1);
    EXPECT_EQ(firstScan.last, SetUpSamples + 120 + 240 * 17 + 120);
}

TEST(JtagSimulatorDecode, TrstCutsTheLongInstructionScanShort) {
    const std::vector<Frame> frames = DecodeSimulation(true, 2 * SequenceSamples);  // two sequences
    const int64_t trstFall = SetUpSamples + 120 + 240 * 415;
    // The cut scan is found by its end, since a frame closed by TRST ends at the sample where TRST
    // falls.
    size_t cut = 0;
    while (cut < frames.size() && frames[cut].last != trstFall) ++cut;
    // Also fails if no frame ended there, and protects the two lookups after the cut.
    ASSERT_LT(cut + 2, frames.size());
    EXPECT_EQ(frames[cut].state, ShiftIr);
    // One bit fewer than the 171 of the uncut scan, because TRST falls before the rising edge that
    // would have taken the last one.
    EXPECT_EQ(frames[cut].tdi, Stream(0x80, 113, 283));  // 170 bits
    EXPECT_EQ(frames[cut].tdo, Stream(0x0A, 113, 283));
    // One reset frame from the assertion to the first TMS-low clock of the next sequence.
    EXPECT_EQ(frames[cut + 1].state, TestLogicReset);
    EXPECT_EQ(frames[cut + 1].first, trstFall + 1);
    // The rest of the first sequence and the five TMS-high clocks of the next leave the state in
    // reset. Clock 5 is the first with TMS low, so the frame ends at its rising edge, 165820.
    EXPECT_EQ(frames[cut + 1].last, SetUpSamples + SequenceSamples + 120 + 240 * 5 + 120);
    EXPECT_EQ(frames[cut + 2].state, RunTestIdle);
    // The second sequence is cut at the same place.
    int cuts = 0;
    for (const Frame& frame : frames) cuts += frame.state == ShiftIr && frame.tdi.size() == 170 ? 1 : 0;
    EXPECT_EQ(cuts, 2);
    // The 256-bit scan would follow the cut one, but TRST holds the controller in reset for its
    // whole length.
    for (const Frame& frame : frames) EXPECT_NE(frame.tdi.size(), 256u);
}

}  // namespace
