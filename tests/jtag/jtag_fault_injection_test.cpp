// Every allocation, one at a time, fails somewhere on the whole road of a JTAG session:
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
#include "jtag_analyzer.h"

namespace {

constexpr uint32_t Rate = 1000000;
constexpr uint64_t SimulatedSamples = 3000;  // a few hundred clocks: resets, IR and DR scans

struct FrameText {
    ResultFrame frame;
    std::string bubble;
    bool SameFrame(const FrameText& o) const {
        return frame.firstSample == o.frame.firstSample && frame.lastSample == o.frame.lastSample &&
               frame.value1 == o.frame.value1 && frame.kind == o.frame.kind && frame.flags == o.frame.flags;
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
    size_t records = 0;  // shift records stored; one whose insertion failed is dropped alone
    bool truncated = false;  // a bit list that ran out of memory keeps its first bits only
};

Session RunSession(uint64_t failingAllocation) {
    Session session;
    const std::string path = ProcessTempPath("jtag_fault_injection.csv");
    std::remove(path.c_str());
    platform::FailAllocationAfter(failingAllocation);
    auto* analyzer = new (std::nothrow) JtagAnalyzer();
    if (analyzer != nullptr && !analyzer->IsUsable()) {
        analyzer->DeletingDestructor(1);
        analyzer = nullptr;
    }
    if (analyzer != nullptr) {
        session.created = true;
        JtagAnalyzerSettings& settings = analyzer->settings;
        settings.tmsChannel = ChannelId(0, 0);
        settings.tckChannel = ChannelId(0, 1);
        settings.tdiChannel = ChannelId(0, 2);
        settings.tdoChannel = ChannelId(0, 3);
        settings.trstChannel = NoChannel;
        CaptureInfo before{};
        before.sampleRate = Rate;
        analyzer->HostBlock()->captureInfo = &before;
        SimChannel* channels = nullptr;
        const uint32_t count = analyzer->GenerateSimulation(SimulatedSamples, Rate, &channels);
        CaptureInfo info = CaptureOfSimulation(channels, count, Rate);
        session.words = RunWordsOf(info);

        RunToParkHere(*analyzer, info);
        session.parked = analyzer->HostBlock()->stopFlag != 0;
        if (JtagAnalyzerResults* results = analyzer->results) {
            session.outOfMemory = results->HostBlock()->outOfMemory != 0;
            session.records = results->ShiftRecordCount();
            for (uint64_t i = 0; i < results->FrameCount(); ++i) {
                results->BuildBubbleText(i, ChannelId(0, 2), NumberBase::Hex);
                const ResultsHostBlock* block = results->HostBlock();
                FrameText text{results->FrameAt(i), block->textCount > 0 ? block->textArea : ""};
                results->BuildFrameTableText(i, NumberBase::Decimal);
                if (auto record = results->FindShiftRecord(static_cast<uint64_t>(text.frame.firstSample))) {
                    session.truncated |= record->tdiBits.Truncated() || record->tdoBits.Truncated();
                }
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

TEST(JtagFaultInjection, EveryFailedAllocationFromCreateToDestroyIsSurvived) {
    const uint64_t start = platform::AllocationCount();
    const Session clean = RunSession(0);
    const uint64_t allocations = platform::AllocationCount() - start;
    ASSERT_TRUE(clean.created && clean.parked);
    ASSERT_FALSE(clean.outOfMemory);
    ASSERT_GE(clean.frames.size(), 8u) << "the simulated traffic should decode into frames";
    ASSERT_GE(clean.records, 2u) << "the simulated traffic should hold shift scans";
    ASSERT_NE(clean.exported.find('\n'), std::string::npos);

    for (uint64_t n = 1; n <= allocations + 1; ++n) {
        const Session s = RunSession(n);
        if (!s.created) continue;
        EXPECT_TRUE(s.parked) << "allocation " << n;
        if (s.words != clean.words) {
            // The simulation ran out of memory: the decode of what it drew still parked.
            continue;
        }
        // Same waveform: the frames are the first ones of the clean run; a run that lost no
        // frame, record or bit gives the same texts and the same export file. A run whose
        // results or cursors could not be had decodes nothing at all.
        ASSERT_LE(s.frames.size(), clean.frames.size()) << n;
        for (size_t i = 0; i < s.frames.size(); ++i) EXPECT_TRUE(s.frames[i].SameFrame(clean.frames[i])) << n << " frame " << i;
        if (!s.outOfMemory && !s.frames.empty() && s.records == clean.records && !s.truncated) {
            for (size_t i = 0; i < s.frames.size(); ++i) EXPECT_EQ(s.frames[i].bubble, clean.frames[i].bubble) << n << " " << i;
            EXPECT_EQ(s.frames.size(), clean.frames.size()) << n;
            EXPECT_EQ(s.exported, clean.exported) << n;
        }
    }
}

}  // namespace
