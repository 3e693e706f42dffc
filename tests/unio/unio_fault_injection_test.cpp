// Every allocation, one at a time, fails somewhere on the whole road of a UNI/O session:
// create, simulate, decode, bubble and table texts, export, destroy. Each run must park,
// keep what it stored readable, and (under the sanitizers) leak nothing.
#include <cstdio>
#include <fstream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "support/test_capture.h"
#include "unio_analyzer.h"

namespace {

constexpr uint32_t Rate = 1000000;
constexpr uint64_t SimulatedSamples = 6000;  // the set-up and a few transactions

struct FrameText {
    ResultFrame frame;
    std::string bubble;
    bool operator==(const FrameText& o) const {
        return frame.firstSample == o.frame.firstSample && frame.lastSample == o.frame.lastSample &&
               frame.value1 == o.frame.value1 && frame.kind == o.frame.kind && frame.flags == o.frame.flags &&
               bubble == o.bubble;
    }
};

// What one session left behind; empty parts where an allocation failed early.
struct Session {
    bool created = false;
    bool parked = false;
    std::vector<uint32_t> words;  // the simulated stores
    std::vector<FrameText> frames;
    std::string exported;
    bool outOfMemory = false;
};

Session RunSession(uint64_t failingAllocation) {
    Session session;
    const std::string path = ProcessTempPath("unio_fault_injection.csv");
    std::remove(path.c_str());
    platform::FailAllocationAfter(failingAllocation);
    auto* analyzer = new (std::nothrow) UnioAnalyzer();
    if (analyzer != nullptr && !analyzer->IsUsable()) {
        analyzer->DeletingDestructor(1);
        analyzer = nullptr;
    }
    if (analyzer != nullptr) {
        session.created = true;
        analyzer->Settings()->channel = ChannelId(0, 0);
        CaptureInfo before{};
        before.sampleRate = Rate;
        analyzer->HostBlock()->captureInfo = &before;
        SimChannel* channels = nullptr;
        const uint32_t count = analyzer->GenerateSimulation(SimulatedSamples, Rate, &channels);
        CaptureInfo info = CaptureOfSimulation(channels, count, Rate);
        session.words = RunWordsOf(info);

        analyzer->PrepareResults();
        RunToParkHere(*analyzer, info);
        session.parked = analyzer->HostBlock()->stopFlag != 0;
        if (UnioAnalyzerResults* results = analyzer->Results()) {
            session.outOfMemory = results->HostBlock()->outOfMemory != 0;
            for (uint64_t i = 0; i < results->FrameCount(); ++i) {
                results->BuildBubbleText(i, ChannelId(0, 0), NumberBase::Hex);
                const ResultsHostBlock* block = results->HostBlock();
                FrameText text{results->FrameAt(i), block->textCount > 0 ? block->textArea : ""};
                results->BuildFrameTableText(i, NumberBase::Decimal);
                session.frames.push_back(text);
            }
            results->ExportToFile(path.c_str(), NumberBase::Hex, 0);
            session.exported = ReadWholeFile(path);
        }
        analyzer->DeletingDestructor(1);
    }
    platform::FailAllocationAfter(0);
    std::remove(path.c_str());
    return session;
}

TEST(UnioFaultInjection, EveryFailedAllocationFromCreateToDestroyIsSurvived) {
    const uint64_t start = platform::AllocationCount();
    const Session clean = RunSession(0);
    const uint64_t allocations = platform::AllocationCount() - start;
    ASSERT_TRUE(clean.created && clean.parked);
    ASSERT_FALSE(clean.outOfMemory);
    ASSERT_GE(clean.frames.size(), 8u) << "the simulated traffic should decode into frames";
    ASSERT_NE(clean.exported.find('\n'), std::string::npos);

    for (uint64_t n = 1; n <= allocations + 1; ++n) {
        const Session s = RunSession(n);
        if (!s.created) continue;
        EXPECT_TRUE(s.parked) << "allocation " << n;
        if (s.words != clean.words) {
            // The simulation ran out of memory: the decode of what it drew still parked.
            continue;
        }
        // Same waveform: the frames are the first ones of the clean run, texts included, and
        // a store that lost nothing exports the same file. A run whose cursor could not be
        // had decodes nothing at all.
        ASSERT_LE(s.frames.size(), clean.frames.size()) << n;
        for (size_t i = 0; i < s.frames.size(); ++i) EXPECT_TRUE(s.frames[i] == clean.frames[i]) << n << " frame " << i;
        if (!s.outOfMemory && !s.frames.empty()) {
            EXPECT_EQ(s.frames.size(), clean.frames.size()) << n;
            EXPECT_EQ(s.exported, clean.exported) << n;
        }
    }
}

}  // namespace
