// The decoder takes the usual clocks in a loop of its own and hands everything else to the
// general edge-by-edge path. A cursor that tracks pulses keeps the loop out, so decoding the
// same capture both ways must give the same frames, markers and shift records.
#include <gtest/gtest.h>

#include <random>
#include <tuple>
#include <vector>

#include "jtag_analyzer.h"
#include "support/test_capture.h"

namespace {

constexpr uint32_t Tms = 0, Tck = 1, Tdi = 2, Tdo = 3, Trst = 4, Lines = 5;

struct Decoded {
    std::vector<std::tuple<int64_t, int64_t, int>> frames;
    std::vector<std::vector<std::pair<uint64_t, uint32_t>>> markers;
    std::vector<std::vector<uint64_t>> shiftBits;  // TDI then TDO bits of each shift frame, packed
    bool operator==(const Decoded&) const = default;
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
        for (const MarkerNode* node = block.markerLists[line].markerHead; node; node = node->next) {
            out.markers[line].emplace_back(node->sample, node->kind);
        }
    }
    return out;
}

// Random traffic on all five lines, drawn in hundredths: TMS wanders through every state,
// phases of 0.3 to 3.7 samples put several clock edges into one sample, zero-length
// glitches and TRST pulses land anywhere, and tens of thousands of words per line cross
// chunk boundaries.
void DrawTraffic(TestCapture& capture, uint32_t seed, uint32_t clocks) {
    std::mt19937 random(seed);
    const uint32_t phases[] = {30, 100, 100, 100, 150, 200, 250, 370};
    auto chance = [&](uint32_t percent) { return random() % 1000 < percent * 10; };
    auto level = [](bool high) { return high ? Level::High : Level::Low; };
    auto extendAll = [&](uint64_t hundredths) {
        for (uint32_t line = 0; line < Lines; ++line) capture.Channel(line).Extend(hundredths);
    };
    capture.Channel(Trst).LevelTo(Level::High);
    extendAll(350);
    for (uint32_t n = 0; n < clocks; ++n) {
        capture.Channel(Tck).LevelTo(Level::Low);
        capture.Channel(Tms).LevelTo(level(chance(30)));
        capture.Channel(Tdi).LevelTo(level(chance(50)));
        capture.Channel(Tdo).LevelTo(level(chance(50)));
        if (chance(1)) {
            TestRunStore& line = capture.Channel(random() % Lines);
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
}

Decoded DecodeOnce(TestCapture& capture, bool clockLoopAllowed) {
    JtagAnalyzer analyzer;
    analyzer.settings.tmsChannel = ChannelId(0, Tms);
    analyzer.settings.tckChannel = ChannelId(0, Tck);
    analyzer.settings.tdiChannel = ChannelId(0, Tdi);
    analyzer.settings.tdoChannel = ChannelId(0, Tdo);
    analyzer.settings.trstChannel = ChannelId(0, Trst);
    RunToParkHere(analyzer, capture.Info());
    if (!clockLoopAllowed) {
        // The cursors stay for the next run, which rewinds them; this one tracks pulses.
        analyzer.HostBlock()->channelCursors[Tck]->State()->trackPulses = 1;
        RunToParkHere(analyzer, capture.Info());
    }
    return Collect(analyzer);
}

TEST(JtagClockLoop, GivesWhatTheGeneralPathGives) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        TestCapture capture(1000000);
        DrawTraffic(capture, seed, 30000);
        ASSERT_GT(capture.Channel(Tck).RunCount(), 2 * RunWordsPerChunk);
        const Decoded loop = DecodeOnce(capture, true);
        const Decoded general = DecodeOnce(capture, false);
        ASSERT_GT(loop.frames.size(), 1000u);
        ASSERT_FALSE(loop.shiftBits.empty());
        EXPECT_EQ(loop.frames, general.frames);
        EXPECT_EQ(loop.shiftBits, general.shiftBits);
        for (uint32_t line = 0; line < Lines; ++line) EXPECT_EQ(loop.markers[line], general.markers[line]) << line;
    }
}

}  // namespace
