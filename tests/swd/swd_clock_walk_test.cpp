// The analyzer's clocks come from the framework's clock walk, in bulk where it can and edge
// by edge through the cursors where not. With the bulk walks switched off every clock goes
// the reference way, so decoding the same capture both ways must give the same frames and
// markers: on protocol traffic across chunk seams, and on random clocks with several edges
// in one sample and zero-length glitches.
#include <gtest/gtest.h>

#include <random>
#include <tuple>
#include <vector>

#include "support/bulk_walks.h"
#include "support/swd_waveform.h"
#include "support/test_capture.h"
#include "swd_analyzer.h"

namespace {

constexpr uint32_t Swclk = 1, Swdio = 2;

struct Decoded {
    std::vector<std::tuple<int64_t, int64_t, int, uint64_t, uint64_t, int>> frames;
    std::vector<std::pair<uint64_t, uint32_t>> markers[2];
    uint64_t bulkEdges = 0;
};

Decoded DecodeOnce(CaptureInfo& info, bool bulk) {
    SwdAnalyzer analyzer;
    analyzer.settings.swclkChannel = ChannelId(0, Swclk);
    analyzer.settings.swdioChannel = ChannelId(0, Swdio);
    BulkWalks walks(bulk);
    RunToParkHere(analyzer, info);
    Decoded out;
    out.bulkEdges = walks.Steps();
    const ResultsHostBlock& block = *analyzer.results->HostBlock();
    for (const FrameNode* node = block.frameHead; node; node = node->next) {
        const ResultFrame& f = node->frame;
        out.frames.emplace_back(f.firstSample, f.lastSample, f.kind, f.value1, f.value2, f.flags);
    }
    for (uint32_t line = 0; line < 2; ++line) {
        for (const MarkerNode* node = block.markerLists[Swclk + line].markerHead; node; node = node->next)
            out.markers[line].emplace_back(node->sample, node->kind);
    }
    return out;
}

void ExpectSameDecodes(CaptureInfo& info, size_t leastFrames) {
    const Decoded bulk = DecodeOnce(info, true);
    const Decoded reference = DecodeOnce(info, false);
    EXPECT_EQ(reference.bulkEdges, 0u);
    EXPECT_GT(bulk.bulkEdges, 1000u);
    ASSERT_GT(bulk.frames.size(), leastFrames);
    EXPECT_EQ(bulk.frames, reference.frames);
    EXPECT_EQ(bulk.markers[0], reference.markers[0]);
    EXPECT_EQ(bulk.markers[1], reference.markers[1]);
}

TEST(SwdClockWalk, ProtocolTrafficDecodesAsTheReferenceWalk) {
    for (const uint64_t halfClock : {1u, 3u}) {
        SCOPED_TRACE(halfClock);
        TestCapture capture(1000000);
        SwdWaveform wave(capture, SwdLines{Swclk, Swdio}, halfClock);
        std::mt19937 random(static_cast<uint32_t>(halfClock));
        wave.Ones(50);
        wave.Idle(2);
        for (int n = 0; n < 4000; ++n) {
            SwdPacketDrawing packet;
            packet.ap = (random() & 1) != 0;
            packet.read = (random() & 1) != 0;
            packet.a = random() & 0xC;
            packet.ack = n % 17 == 0 ? 2 : n % 29 == 0 ? 7 : 1;
            packet.data = static_cast<uint32_t>(random());
            wave.Packet(packet);
            if (n % 5 == 0) wave.Idle(random() % 4);
            if (n % 97 == 0) wave.Ones(50 + random() % 10);
        }
        CaptureInfo& info = wave.Finish();
        // Channel 0 sets the capture's end.
        capture.Channel(0).ExtendSamples(capture.Channel(Swclk).EndSample());
        ASSERT_GT(capture.Channel(Swclk).RunCount(), 2 * RunWordsPerChunk);
        ExpectSameDecodes(info, 4000);
    }
}

// Clock phases of 0.3 to 3.7 samples and SWDIO changing anywhere in them, now and then a
// glitch pair of no length on either line.
TEST(SwdClockWalk, RandomClocksDecodeAsTheReferenceWalk) {
    TestCapture capture(1000000);
    std::mt19937 random(7);
    const uint32_t phases[] = {30, 100, 100, 150, 200, 250, 370};
    TestRunStore& swclk = capture.Channel(Swclk);
    TestRunStore& swdio = capture.Channel(Swdio);
    auto extend = [&](uint64_t hundredths) {
        capture.Channel(0).Extend(hundredths);
        swclk.Extend(hundredths);
        swdio.Extend(hundredths);
    };
    auto swdioTo = [&](bool high) { swdio.LevelTo(high ? Level::High : Level::Low); };
    extend(350);
    for (uint32_t n = 0; n < 60000; ++n) {
        swclk.LevelTo(Level::Low);
        // Runs of ones now and then, for line resets among the noise.
        swdioTo((n / 64) % 3 == 0 || (random() & 1) != 0);
        if (random() % 100 == 0) {
            TestRunStore& line = random() & 1 ? swclk : swdio;
            const Level was = line.CurrentLevel();
            line.LevelTo(was == Level::High ? Level::Low : Level::High);
            line.LevelTo(was);
        }
        const uint32_t low = phases[random() % 7];
        extend(low / 2);
        swdioTo((random() & 3) != 0);
        extend(low - low / 2);
        swclk.LevelTo(Level::High);
        if (random() % 3 == 0) swdioTo((random() & 1) != 0);
        extend(phases[random() % 7]);
    }
    extend(500);
    ASSERT_GT(swclk.RunCount(), 2 * RunWordsPerChunk);
    ExpectSameDecodes(capture.Info(), 100);
}

}  // namespace
