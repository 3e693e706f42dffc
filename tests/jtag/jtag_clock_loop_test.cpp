// The decoder's clock edges come from the framework's clock walk, in bulk where it can and
// edge by edge through the cursors where not. With the bulk walks switched off every clock
// goes the reference way, so decoding the same capture both ways must give the same frames,
// markers and shift records, also where the walk's guards send it back: shared channels,
// changes at the end of the data, pulse tracking, TRST, chunk seams.
#include <gtest/gtest.h>

#include <random>
#include <tuple>
#include <vector>

#include "jtag_analyzer.h"
#include "support/bulk_walks.h"
#include "support/test_capture.h"

namespace {

// The five lines on channels 1 to 5; channel 0, whose end is the end of the capture, holds
// no line, so that the capture can end inside the traffic.
constexpr uint32_t Tms = 1, Tck = 2, Tdi = 3, Tdo = 4, Trst = 5, FirstLine = 1, Lines = 5;

struct Decoded {
    std::vector<std::tuple<int64_t, int64_t, int>> frames;
    std::vector<std::vector<std::pair<uint64_t, uint32_t>>> markers;
    std::vector<std::vector<uint64_t>> shiftBits;  // TDI then TDO bits of each shift frame, packed
    uint64_t loopClocks = 0;
};

Decoded Collect(const JtagAnalyzer& analyzer) {
    Decoded out;
    const ResultsHostBlock& block = *analyzer.results->HostBlock();
    for (const FrameNode* node = block.frameHead; node; node = node->next) {
        out.frames.emplace_back(node->frame.firstSample, node->frame.lastSample, node->frame.kind);
        const auto record = analyzer.results->FindShiftRecord(static_cast<uint64_t>(node->frame.firstSample));
        if (!record) continue;
        std::vector<uint64_t> bits;
        for (const BitList* list : {&record->tdiBits, &record->tdoBits}) {
            bits.push_back(list->Size());
            for (size_t i = 0; i < list->Size(); i += 64) {
                bits.push_back(list->Pack(i, static_cast<uint32_t>(list->Size() - i < 64 ? list->Size() - i : 64)));
            }
        }
        out.shiftBits.push_back(bits);
    }
    out.markers.resize(Lines);
    for (uint32_t line = 0; line < Lines; ++line) {
        for (const MarkerNode* node = block.markerLists[FirstLine + line].markerHead; node; node = node->next) {
            out.markers[line].emplace_back(node->sample, node->kind);
        }
    }
    return out;
}

// Random traffic on all five lines, drawn in hundredths: TMS wanders through every state,
// phases of 0.3 to 3.7 samples put several clock edges into one sample, zero-length
// glitches and TRST pulses land anywhere, and tens of thousands of words per line cross
// chunk boundaries. The traffic starts after `lead` samples; the capture ends with it, or
// at `captureEnd` when that is given.
void DrawTraffic(TestCapture& capture, uint32_t seed, uint32_t clocks, uint64_t lead = 0, uint64_t captureEnd = 0) {
    std::mt19937 random(seed);
    const uint32_t phases[] = {30, 100, 100, 100, 150, 200, 250, 370};
    auto chance = [&](uint32_t percent) { return random() % 1000 < percent * 10; };
    auto level = [](bool high) { return high ? Level::High : Level::Low; };
    auto extendAll = [&](uint64_t hundredths) {
        for (uint32_t line = FirstLine; line < FirstLine + Lines; ++line) capture.Channel(line).Extend(hundredths);
    };
    capture.Channel(Trst).LevelTo(Level::High);
    extendAll(lead * 100 + 350);
    for (uint32_t n = 0; n < clocks; ++n) {
        capture.Channel(Tck).LevelTo(Level::Low);
        capture.Channel(Tms).LevelTo(level(chance(30)));
        capture.Channel(Tdi).LevelTo(level(chance(50)));
        capture.Channel(Tdo).LevelTo(level(chance(50)));
        if (chance(1)) {
            TestRunStore& line = capture.Channel(FirstLine + random() % Lines);
            const Level was = line.CurrentLevel();
            line.LevelTo(was == Level::High ? Level::Low : Level::High);
            line.LevelTo(was);
        }
        if (chance(1)) capture.Channel(Trst).LevelTo(Level::Low);
        extendAll(phases[random() % 8]);
        capture.Channel(Tck).LevelTo(Level::High);
        if (chance(2)) capture.Channel(Trst).LevelTo(Level::High);
        extendAll(phases[random() % 8]);
    }
    capture.Channel(Trst).LevelTo(Level::High);
    extendAll(1000);
    capture.Channel(0).ExtendSamples(captureEnd != 0 ? captureEnd : capture.Channel(Tck).EndSample());
}

// Which channel each input reads; a channel may serve two inputs.
struct Inputs {
    const char* name;
    uint32_t tms, tck, tdi, tdo, trst;
};

Decoded DecodeOnce(TestCapture& capture, const Inputs& inputs, bool clockLoop) {
    JtagAnalyzer analyzer;
    analyzer.settings.tmsChannel = ChannelId(0, inputs.tms);
    analyzer.settings.tckChannel = ChannelId(0, inputs.tck);
    analyzer.settings.tdiChannel = ChannelId(0, inputs.tdi);
    analyzer.settings.tdoChannel = ChannelId(0, inputs.tdo);
    analyzer.settings.trstChannel = ChannelId(0, inputs.trst);
    BulkWalks walks(clockLoop);
    RunToParkHere(analyzer, capture.Info());
    // The reference really went edge by edge.
    if (!clockLoop) {
        EXPECT_EQ(walks.Steps(), 0u);
    }
    Decoded decoded = Collect(analyzer);
    decoded.loopClocks = walks.Steps();
    return decoded;
}

void ExpectSameDecodes(const Decoded& loop, const Decoded& general) {
    EXPECT_EQ(loop.frames, general.frames);
    EXPECT_EQ(loop.shiftBits, general.shiftBits);
    for (uint32_t line = 0; line < Lines; ++line) EXPECT_EQ(loop.markers[line], general.markers[line]) << line;
}

const Inputs Apart{"apart", Tms, Tck, Tdi, Tdo, Trst};

TEST(JtagClockLoop, GivesWhatTheGeneralPathGives) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        TestCapture capture(1000000);
        DrawTraffic(capture, seed, seed == 3 ? 80000 : 30000);
        ASSERT_GT(capture.Channel(Tck).RunCount(), 2 * RunWordsPerChunk);
        if (seed == 3) {
            for (uint32_t line : {Tms, Tdi, Tdo}) ASSERT_GT(capture.Channel(line).RunCount(), RunWordsPerChunk) << line;
        }
        const Decoded loop = DecodeOnce(capture, Apart, true);
        const Decoded general = DecodeOnce(capture, Apart, false);
        ASSERT_GT(loop.frames.size(), 1000u);
        ASSERT_FALSE(loop.shiftBits.empty());
        EXPECT_GT(loop.loopClocks, 10000u);  // of 30000: the rest go the general way
        ExpectSameDecodes(loop, general);
    }
}

// A channel given to two inputs (a restored blob may hold that) has one cursor for both.
TEST(JtagClockLoop, InputsSharingAChannelDecodeAsTheGeneralPathDoes) {
    TestCapture capture(1000000);
    DrawTraffic(capture, 4, 6000);
    const Inputs shared[] = {{"TMS on TCK", Tck, Tck, Tdi, Tdo, Trst},
                             {"TDI on TMS, TDO on TCK", Tms, Tck, Tms, Tck, Trst},
                             {"TRST on TDO", Tms, Tck, Tdi, Tdo, Tdo},
                             {"TRST on TCK", Tms, Tck, Tdi, Tdo, Tck}};
    for (const Inputs& inputs : shared) {
        SCOPED_TRACE(inputs.name);
        ExpectSameDecodes(DecodeOnce(capture, inputs, true), DecodeOnce(capture, inputs, false));
    }
}

// The last stored changes: a rising TCK edge, TMS and TDI changes and a TRST assertion
// right at the end of the data, after clocks the loop takes.
TEST(JtagClockLoop, ChangesAtTheEndOfTheDataDecodeAsTheGeneralPathDoes) {
    for (uint32_t last = 0; last < 4; ++last) {
        SCOPED_TRACE(last);
        TestCapture capture(1000000);
        DrawTraffic(capture, 5 + last, 3000);
        TestRunStore& changing = capture.Channel(last == 0 ? Tck : last == 1 ? Tms : last == 2 ? Tdi : Trst);
        changing.LevelTo(changing.CurrentLevel() == Level::High ? Level::Low : Level::High);
        const Decoded loop = DecodeOnce(capture, Apart, true);
        EXPECT_GT(loop.loopClocks, 1000u);
        ExpectSameDecodes(loop, DecodeOnce(capture, Apart, false));
    }
}

// A data line whose data ends while the clock goes on: its markers stay at its end.
TEST(JtagClockLoop, ADataLineEndingBeforeTheClockDecodesAsTheGeneralPathDoes) {
    for (uint32_t shortLine : {Tms, Tdi, Trst}) {
        SCOPED_TRACE(shortLine);
        TestCapture capture(1000000);
        DrawTraffic(capture, 12, 3000);
        std::mt19937 random(shortLine);
        for (uint32_t n = 0; n < 3000; ++n) {
            for (uint32_t line = FirstLine; line < FirstLine + Lines; ++line) {
                if (line == shortLine) continue;
                TestRunStore& store = capture.Channel(line);
                if (line == Tck || (line != Trst && random() % 2 == 0)) {
                    store.LevelTo(store.CurrentLevel() == Level::High ? Level::Low : Level::High);
                }
                store.Extend(150);
            }
        }
        capture.Channel(0).ExtendSamples(capture.Channel(Tck).EndSample() - capture.Channel(0).EndSample());
        const Decoded loop = DecodeOnce(capture, Apart, true);
        EXPECT_GT(loop.loopClocks, 1000u);
        ExpectSameDecodes(loop, DecodeOnce(capture, Apart, false));
    }
}

// Past sample 2^32, where progress reports are no longer routine, and with the capture
// ending inside the traffic, where the worker parks.
TEST(JtagClockLoop, ClocksPastSample2Pow32DecodeAsTheGeneralPathDoes) {
    TestCapture capture(1000000);
    const uint64_t lead = (uint64_t{1} << 32) - 3000;
    DrawTraffic(capture, 11, 8000, lead, lead + 9000);
    const Decoded loop = DecodeOnce(capture, Apart, true);
    EXPECT_GT(loop.loopClocks, 500u);
    ExpectSameDecodes(loop, DecodeOnce(capture, Apart, false));
}

// A cursor that tracks pulses keeps its shortest pulse as the general path leaves it: the
// loop, which keeps none, stays out.
TEST(JtagClockLoop, ACursorTrackingPulsesGetsItsShortestPulse) {
    TestCapture capture(1000000);
    DrawTraffic(capture, 9, 3000);
    uint64_t shortest[2] = {0, 0};
    for (bool clockLoop : {true, false}) {
        JtagAnalyzer analyzer;
        analyzer.settings.tmsChannel = ChannelId(0, Tms);
        analyzer.settings.tckChannel = ChannelId(0, Tck);
        BulkWalks walks(clockLoop);
        RunToParkHere(analyzer, capture.Info());
        // The cursors stay for the next run, which rewinds them but keeps the tracking.
        analyzer.HostBlock()->channelCursors[Tck]->State()->trackPulses = 1;
        RunToParkHere(analyzer, capture.Info());
        shortest[clockLoop ? 0 : 1] = analyzer.HostBlock()->channelCursors[Tck]->State()->shortestPulse;
    }
    EXPECT_EQ(shortest[0], shortest[1]);
    EXPECT_LT(shortest[1], 100u);  // the traffic has clock phases of 0.3 samples
}

}  // namespace
