#include <gtest/gtest.h>

#include <set>
#include <vector>

#include <support/test_capture.h>

#include "unio_analyzer.h"
#include "unio_simulator.h"

namespace {

struct LevelRun {
    uint32_t level;
    uint64_t samples;
};

// The channel's waveform as runs of one level (neighbouring words of a level joined).
std::vector<LevelRun> Runs(const SimChannel& channel) {
    const RunStoreHeader& store = *channel.Block()->store;
    std::vector<LevelRun> runs;
    for (uint32_t n = 0; n < store.runCount; ++n) {
        RunWord word = store.chunkTable[n / RunWordsPerChunk].runWords[n % RunWordsPerChunk];
        uint32_t level = (word & RunLevelBit) ? 1 : 0;
        if (!runs.empty() && runs.back().level == level) {
            runs.back().samples += RunLength(word);
        } else {
            runs.push_back({level, RunLength(word)});
        }
    }
    for (LevelRun& run : runs) run.samples /= 100;
    return runs;
}

TEST(UnioSimulator, FirstRequestForSampleZeroOnlySetsUpTheChannel) {
    UnioAnalyzerSettings settings;
    settings.channel = ChannelId{42, 3};
    UnioSimulator simulator;
    SimChannel* channels = nullptr;
    EXPECT_EQ(simulator.GenerateSimulation(0, 1000000, &channels, settings, 1000000), 1u);
    EXPECT_EQ(channels, &simulator.Channel());
    const SimChannelBlock& block = *simulator.Channel().Block();
    ASSERT_NE(block.channel, nullptr);
    EXPECT_EQ(block.channel->channelIndex, 3u);
    EXPECT_EQ(block.channel->deviceId, 42u);
    EXPECT_EQ(block.sampleRate, 1000000u);
    EXPECT_EQ(block.initialLevel, 1u);
    EXPECT_EQ(simulator.Channel().Position(), 250);
    ASSERT_EQ(block.store->runCount, 1u);
    EXPECT_EQ(block.store->chunkTable[0].runWords[0], RunLevelBit | 25000u);

    // Requests the channel already reaches add nothing.
    simulator.GenerateSimulation(250, 1000000, &channels, settings, 1000000);
    EXPECT_EQ(simulator.Channel().Position(), 250);
}

// Two cycles at each rate: the idle start, the standby pulse, the header's low pulse, the
// 10 us gaps, the half bit and the stretched MAK, all in samples.
TEST(UnioSimulator, CyclesHaveTheirTimingInSamples) {
    struct Case {
        uint32_t rate;
        uint64_t setUpSamples;
        uint64_t cycleSamples;
        std::vector<uint64_t> highBeforeHeaders;  // idle + standby, gap, gap, last SAK half + standby, ...
        std::set<uint64_t> lowRuns;               // header low, half bit, two halves, half + stretched MAK
    };
    const Case cases[] = {
        {1000000, 250, 6006, {850, 22, 22, 612, 22, 22}, {5, 12, 24, 112}},
        // 0.0006 s at 10 MHz is 5999 samples: the product is just below 6000.
        {10000000, 2500, 62224, {8499, 225, 225, 6124, 225, 225}, {50, 125, 250, 1125}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        UnioAnalyzerSettings settings;
        UnioSimulator simulator;
        SimChannel* channels = nullptr;
        simulator.GenerateSimulation(0, c.rate, &channels, settings, c.rate);
        ASSERT_EQ(uint64_t(simulator.Channel().Position()), c.setUpSamples);
        // One sample beyond the set-up draws one whole cycle; the sample rate of later calls
        // does not reconfigure anything.
        simulator.GenerateSimulation(c.setUpSamples + 1, c.rate, &channels, settings, 1234567);
        ASSERT_EQ(uint64_t(simulator.Channel().Position()), c.setUpSamples + c.cycleSamples);
        simulator.GenerateSimulation(c.setUpSamples + c.cycleSamples + 1, c.rate, &channels, settings, c.rate);
        ASSERT_EQ(uint64_t(simulator.Channel().Position()), c.setUpSamples + 2 * c.cycleSamples);

        std::vector<LevelRun> runs = Runs(simulator.Channel());
        std::vector<uint64_t> highBeforeHeaders;
        std::set<uint64_t> lowRuns;
        for (size_t i = 0; i < runs.size(); ++i) {
            if (runs[i].level == 1) continue;
            lowRuns.insert(runs[i].samples);
            if (runs[i].samples == *c.lowRuns.begin() && i > 0) highBeforeHeaders.push_back(runs[i - 1].samples);
        }
        EXPECT_EQ(highBeforeHeaders, c.highBeforeHeaders);
        EXPECT_EQ(lowRuns, c.lowRuns);
        EXPECT_EQ(runs.front().level, 1u);
        EXPECT_EQ(runs.back().level, 1u);  // cycles end high, in the last SAK
    }
}

TEST(UnioSimulator, StartHeaderIsTheLowPulseThen0x55WithMakAndAnIdleNoSak) {
    UnioAnalyzerSettings settings;
    UnioSimulator simulator;
    SimChannel* channels = nullptr;
    simulator.GenerateSimulation(251, 1000000, &channels, settings, 1000000);
    std::vector<LevelRun> runs = Runs(simulator.Channel());
    // 0, 1, 0, 1, 0, 1, 0, 1, MAK 1, NoSAK idle, then the first bit (1) of 0xA0.
    const std::vector<std::pair<uint32_t, uint64_t>> expected = {
        {1, 850}, {0, 5},  {1, 12}, {0, 24}, {1, 24},      {0, 24}, {1, 24},     {0, 24},
        {1, 24},  {0, 24}, {1, 12}, {0, 12}, {1, 12 + 25}, {0, 12}, {1, 12 + 12}};
    ASSERT_GE(runs.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(runs[i].level, expected[i].first) << "run " << i;
        EXPECT_EQ(runs[i].samples, expected[i].second) << "run " << i;
    }
}

// ---- decoding the simulation ----

struct DecodedFrame {
    UnioFrameKind kind;
    uint64_t value;
    uint8_t flags;
    bool operator==(const DecodedFrame&) const = default;
};

struct Packet {
    int64_t headerSample;
    uint64_t bitPeriod;  // the Header's value1
    std::vector<DecodedFrame> frames;
};

std::vector<DecodedFrame> Transaction(UnioFrameKind addressKind, uint64_t address) {
    return {{addressKind, address, FlagMak | FlagSak},      {UnioFrameKind::Data, 0x03, FlagMak | FlagSak},
            {UnioFrameKind::Data, 0x00, FlagMak | FlagSak}, {UnioFrameKind::Data, 0x00, FlagMak | FlagSak},
            {UnioFrameKind::Data, 0x01, FlagMak | FlagSak}, {UnioFrameKind::Data, 0x02, FlagSak}};
}

// Simulates cycles at the rate with SCIO on channel 0, decodes them as a host would
// (the simulated store handed over as the capture) and returns the closed packets.
std::vector<Packet> DecodeSimulation(uint32_t rate, uint64_t untilSample) {
    UnioAnalyzer analyzer;
    EXPECT_TRUE(analyzer.IsUsable());
    analyzer.Settings()->channel = ChannelId{0, 0};
    CaptureInfo capture{};
    capture.sampleRate = rate;
    analyzer.HostBlock()->captureInfo = &capture;
    SimChannel* channels = nullptr;
    EXPECT_EQ(analyzer.GenerateSimulation(untilSample, rate, &channels), 1u);
    const SimChannelBlock& block = *channels[0].Block();
    const uint32_t index = block.channel->channelIndex;
    capture.chunkTables[index] = block.store->chunkTable;
    capture.chunkCounts[index] = block.store->chunkCount;
    capture.runCounts[index] = block.store->runCount;
    capture.endPositions[index] = block.store->endPosition;

    analyzer.PrepareResults();
    EXPECT_TRUE(RunUntilParked(analyzer, capture));
    const ResultsHostBlock& results = *analyzer.Results()->HostBlock();
    std::vector<Packet> packets;
    for (const FrameNode* node = results.frameHead; node != nullptr; node = node->next) {
        if (!node->visible || node->packetId >= results.currentPacket) continue;
        if (packets.size() <= node->packetId) packets.resize(node->packetId + 1);
        Packet& packet = packets[node->packetId];
        const ResultFrame& frame = node->frame;
        if (frame.kind == uint8_t(UnioFrameKind::Header)) {
            packet.headerSample = frame.firstSample;
            packet.bitPeriod = frame.value1;
            EXPECT_EQ(frame.flags, 0);
        } else {
            packet.frames.push_back({UnioFrameKind(frame.kind), frame.value1, frame.flags});
        }
    }
    return packets;
}

TEST(UnioSimulatorDecode, EachCycleDecodesToItsThreePackets) {
    struct Case {
        uint32_t rate;
        uint64_t bitPeriod;  // eight bit periods of the header
        int64_t firstHeader, transactionStep, cycleSamples;
    };
    const Case cases[] = {
        {1000000, 192, 250 + 600, 1686 + 10, 6006},
        {2000000, 400, 500 + 1200, 3510 + 20, 12445},
    };
    const std::vector<DecodedFrame> shortAddress = Transaction(UnioFrameKind::Address8, 0xA0);
    const std::vector<DecodedFrame> longAddress = Transaction(UnioFrameKind::Address12, 0x008);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        // Four cycles; the last packet may end with the data and stay open.
        std::vector<Packet> packets = DecodeSimulation(c.rate, uint64_t(c.rate) / 50);
        ASSERT_GE(packets.size(), 11u);
        for (size_t i = 0; i < packets.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(packets[i].bitPeriod, c.bitPeriod);
            EXPECT_EQ(packets[i].headerSample,
                      c.firstHeader + int64_t(i / 3) * c.cycleSamples + int64_t(i % 3) * c.transactionStep);
            EXPECT_EQ(packets[i].frames, i % 3 == 2 ? longAddress : shortAddress);
        }
    }
}

}  // namespace
