// What every plug-in of the plug-in list owes the host, whatever its protocol, run once per
// plug-in through its entry points on its own simulated traffic: creation survives any
// failed allocation; a whole session survives one failed allocation anywhere; a stop
// request in a long decode parks the worker soon, after which the analyzer may go; and a
// host thread reading lists, texts and exports during the decode meets only what the
// finished decode holds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <analyzer_framework/analyzer_settings.h>

#include "platform/platform.h"
#include "plugin_session.h"
#include "support/list_readers.h"
#include "support/park_watch.h"
#include "support/scratch_folder.h"
#include "support/test_capture.h"

namespace {

class PluginContract : public ::testing::TestWithParam<PluginEntries> {};

uint64_t VisibleFrames(const AnalyzerResults* results) {
    return __atomic_load_n(&results->HostBlock()->frameCount, __ATOMIC_ACQUIRE);
}

TEST_P(PluginContract, NameAndSlotsAgreeWithTheList) {
    PluginSession session(GetParam());
    ASSERT_NE(session.analyzer(), nullptr);
    EXPECT_STREQ(GetParam().getAnalyzerName(), GetParam().title);
    EXPECT_EQ(session.analyzer()->GetAnalyzerName(), GetParam().getAnalyzerName());
    EXPECT_GT(session.analyzer()->MinimumSampleRate(), 0u);
    EXPECT_NE(session.analyzer()->HostBlock()->settingsObject, nullptr);
    EXPECT_EQ(session.Results(), nullptr);
    GetParam().destroyAnalyzer(nullptr);  // does nothing
}

// Any allocation of CreateAnalyzer may fail: null, or an analyzer whose settings, slots
// and simulation all work.
TEST_P(PluginContract, CreateGivesNullOrAUsableAnalyzerWhenAnyAllocationFails) {
    const uint64_t before = platform::AllocationCount();
    GetParam().destroyAnalyzer(GetParam().createAnalyzer());
    const uint64_t needed = platform::AllocationCount() - before;
    ASSERT_GT(needed, 0u);
    uint64_t refused = 0;
    for (uint64_t n = 1; n <= needed; ++n) {
        platform::FailAllocationAfter(n);
        Analyzer* analyzer = GetParam().createAnalyzer();
        platform::FailAllocationAfter(0);
        if (analyzer == nullptr) {
            ++refused;
            continue;
        }
        AnalyzerSettings* settings = analyzer->HostBlock()->settingsObject;
        ASSERT_NE(settings, nullptr) << n;
        EXPECT_TRUE(settings->IsUsable()) << n;
        settings->StoreSettings();
        settings->RestoreSettings(std::vector<uint8_t>(SettingsBlobCapacity, 0).data());
        CaptureInfo info{};
        info.sampleRate = std::max(analyzer->MinimumSampleRate(), 1000000u);
        analyzer->HostBlock()->captureInfo = &info;
        SimChannel* channels = nullptr;
        analyzer->GenerateSimulation(1000, info.sampleRate, &channels);
        GetParam().destroyAnalyzer(analyzer);
    }
    // The host block is the first allocation: without it there is no analyzer.
    EXPECT_GT(refused, 0u);
}

struct FrameText {
    ResultFrame frame;
    std::string bubble;
    bool SameFrame(const FrameText& o) const {
        return frame.firstSample == o.frame.firstSample && frame.lastSample == o.frame.lastSample &&
               frame.value1 == o.frame.value1 && frame.kind == o.frame.kind && frame.flags == o.frame.flags;
    }
};

// What one whole session left behind: create, assign, simulate, decode, the bubble and
// table texts of every frame, export, destroy. Empty parts where an allocation failed early.
struct SessionTrace {
    bool created = false;
    bool parked = false;
    std::vector<uint32_t> words;  // the simulated stores
    std::vector<FrameText> frames;
    std::string exported;
    bool outOfMemory = false;
};

SessionTrace RunSession(const PluginEntries& plugin, uint64_t failingAllocation) {
    SessionTrace trace;
    const std::string path = ProcessTempPath(std::string(plugin.name) + "_contract_session.csv");
    std::remove(path.c_str());
    platform::FailAllocationAfter(failingAllocation);
    {
        PluginSession session(plugin);
        if (session.analyzer() != nullptr) {
            trace.created = true;
            session.AssignChannels();
            CaptureInfo& capture = session.Simulate(6000);
            trace.words = RunWordsOf(capture);
            session.PrepareResults();
            RunToParkHere(*session.analyzer(), capture);
            trace.parked = session.analyzer()->HostBlock()->stopFlag != 0;
            if (AnalyzerResults* results = session.Results()) {
                trace.outOfMemory = results->HostBlock()->outOfMemory != 0;
                for (uint64_t i = 0; i < results->FrameCount(); ++i) {
                    results->BuildBubbleText(i, ChannelId(0, 0), NumberBase::Hex);
                    const ResultsHostBlock* block = results->HostBlock();
                    FrameText text{results->FrameAt(i), block->textCount > 0 ? block->textArea : ""};
                    results->BuildFrameTableText(i, NumberBase::Decimal);
                    trace.frames.push_back(text);
                }
                results->ExportToFile(path.c_str(), NumberBase::Hex, 0);
                trace.exported = ReadWholeFile(path);
            }
        }
    }
    platform::FailAllocationAfter(0);
    std::remove(path.c_str());
    return trace;
}

// Each run must park, keep what it stored readable, and (under the sanitizers) leak nothing.
TEST_P(PluginContract, EveryFailedAllocationFromCreateToDestroyIsSurvived) {
    const uint64_t start = platform::AllocationCount();
    const SessionTrace clean = RunSession(GetParam(), 0);
    const uint64_t allocations = platform::AllocationCount() - start;
    ASSERT_TRUE(clean.created && clean.parked);
    ASSERT_FALSE(clean.outOfMemory);
    ASSERT_GE(clean.frames.size(), 8u) << "the simulated traffic should decode into frames";
    ASSERT_NE(clean.exported.find('\n'), std::string::npos);

    for (uint64_t n = 1; n <= allocations + 1; ++n) {
        const SessionTrace s = RunSession(GetParam(), n);
        if (!s.created) continue;
        EXPECT_TRUE(s.parked) << "allocation " << n;
        // The simulation ran out of memory: the decode of what it drew still parked.
        if (s.words != clean.words) continue;
        // Same waveform: the frames are the first ones of the clean run; a run whose store
        // lost nothing gives the same texts and the same export file. A run whose results
        // or cursors could not be had decodes nothing at all.
        ASSERT_LE(s.frames.size(), clean.frames.size()) << n;
        for (size_t i = 0; i < s.frames.size(); ++i)
            EXPECT_TRUE(s.frames[i].SameFrame(clean.frames[i])) << n << " frame " << i;
        if (!s.outOfMemory && !s.frames.empty() && s.exported == clean.exported) {
            for (size_t i = 0; i < s.frames.size(); ++i)
                EXPECT_EQ(s.frames[i].bubble, clean.frames[i].bubble) << n << " frame " << i;
            EXPECT_EQ(s.frames.size(), clean.frames.size()) << n;
        }
    }
}

// A long decode asked to stop parks within the unit it is reading (a few frames at most),
// well before the end; the sleeping worker then touches nothing of the analyzer, which is
// destroyed (the sanitizers would see a touch).
TEST_P(PluginContract, StopInALongDecodeParksSoonThenTheAnalyzerCanGo) {
    constexpr uint64_t FramesBeforeStop = 200, FramesAfterStop = 16;
    PluginSession session(GetParam());
    ASSERT_NE(session.analyzer(), nullptr);
    ASSERT_TRUE(session.AssignChannels());
    CaptureInfo& capture = session.Simulate(40000000);
    session.PrepareResults();
    ParkWatch watch;
    StartWorker(*session.analyzer(), capture);
    AnalyzerResults* results = nullptr;
    while ((results = session.Results()) == nullptr) std::this_thread::yield();
    while (VisibleFrames(results) < FramesBeforeStop && !WorkerStopped(*session.analyzer())) std::this_thread::yield();
    __atomic_store_n(&session.analyzer()->HostBlock()->stopFlag, 1u, __ATOMIC_SEQ_CST);
    const uint64_t atStop = VisibleFrames(results);
    ASSERT_TRUE(watch.WaitForPark());
    const uint64_t final = results->FrameCount();
    EXPECT_GE(atStop, FramesBeforeStop) << "the traffic should be long enough to stop in";
    EXPECT_LE(final - atStop, FramesAfterStop);
    GetParam().destroyAnalyzer(session.analyzer());
    session.Release();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
}

int ReaderRounds() {
    const char* text = std::getenv("CONTRACT_READER_ROUNDS");
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 6;
}

// tools/memcheck.sh runs this under Helgrind (CONTRACT_READER_ROUNDS sets the rounds).
TEST_P(PluginContract, ListsTextsAndExportsReadDuringTheDecodeAgreeWithTheFinishedOne) {
    const std::string path = ProcessTempPath(std::string(GetParam().name) + "_concurrent_readers.csv");
    for (int round = 0; round < ReaderRounds(); ++round) {
        PluginSession session(GetParam());
        ASSERT_NE(session.analyzer(), nullptr);
        ASSERT_TRUE(session.AssignChannels());
        CaptureInfo& capture = session.Simulate(2000000 + 250000 * static_cast<uint64_t>(round));
        session.PrepareResults();
        // The capture is handed over here, before the worker starts and the reads begin.
        StartWorker(*session.analyzer(), capture);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        auto decoding = [&] {
            return !WorkerStopped(*session.analyzer()) && std::chrono::steady_clock::now() < deadline;
        };
        while (decoding() && session.Results() == nullptr) std::this_thread::yield();
        std::map<uint64_t, std::string> bubbles;
        std::vector<ResultFrame> seenFrames;
        std::string midExport;
        for (int pass = 0; pass == 0 || decoding(); ++pass) {
            AnalyzerResults* results = session.Results();
            if (results == nullptr) break;
            seenFrames = WalkFrames(results->HostBlock(), FrameJoin::Later);
            for (uint32_t channel = 0; channel < ChannelSlots; ++channel)
                CheckMarkers(results->HostBlock()->markerLists[channel]);
            const uint64_t count = results->FrameCount();
            for (uint64_t i = count > 8 ? count - 8 : 0; i < count; ++i) {
                results->BuildBubbleText(i, ChannelId(0, 0), NumberBase::Hex);
                if (results->HostBlock()->textCount > 0) bubbles[i] = results->HostBlock()->textArea;
                results->BuildFrameTableText(i, NumberBase::Hex);
            }
            if (pass % 16 == 0) {
                results->ExportToFile(path.c_str(), NumberBase::Hex, 0);
                midExport = ReadWholeFile(path);
            }
        }
        ASSERT_TRUE(WaitUntilParked(*session.analyzer(), 1000)) << "round " << round;

        AnalyzerResults* results = session.Results();
        ASSERT_NE(results, nullptr);
        const std::vector<ResultFrame> finalFrames = WalkFrames(results->HostBlock(), FrameJoin::Later);
        ASSERT_GE(finalFrames.size(), 20u) << "the simulated traffic should decode into frames";
        ASSERT_LE(seenFrames.size(), finalFrames.size());
        for (size_t i = 0; i < seenFrames.size(); ++i) {
            EXPECT_EQ(uint64_t(seenFrames[i].firstSample), uint64_t(finalFrames[i].firstSample));
            EXPECT_EQ(uint64_t(seenFrames[i].lastSample), uint64_t(finalFrames[i].lastSample));
            EXPECT_EQ(uint64_t(seenFrames[i].value1), uint64_t(finalFrames[i].value1));
            EXPECT_EQ(int{seenFrames[i].kind}, int{finalFrames[i].kind});
        }
        for (const auto& [index, text] : bubbles) {
            results->BuildBubbleText(index, ChannelId(0, 0), NumberBase::Hex);
            EXPECT_EQ(text, results->HostBlock()->textArea) << "round " << round << " frame " << index;
        }
        results->ExportToFile(path.c_str(), NumberBase::Hex, 0);
        EXPECT_EQ(ReadWholeFile(path).compare(0, midExport.size(), midExport), 0) << "round " << round;
    }
    std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(ListedPlugins, PluginContract,
                         ::testing::ValuesIn(RegisteredEntries, RegisteredEntries + RegisteredEntryCount),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
