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
#include "support/fault_session.h"
#include "support/test_capture.h"
#include "jtag_analyzer.h"

namespace {

constexpr uint32_t Rate = 1000000;
constexpr uint64_t SimulatedSamples = 3000;  // a few hundred clocks: resets, IR and DR scans

constexpr FaultSessionSteps<JtagAnalyzer> Steps{
    "jtag_fault_injection.csv",
    Rate,
    SimulatedSamples,
    ChannelId(0, 2),
    [](JtagAnalyzer& analyzer) {
        JtagAnalyzerSettings& settings = analyzer.settings;
        settings.tmsChannel = ChannelId(0, 0);
        settings.tckChannel = ChannelId(0, 1);
        settings.tdiChannel = ChannelId(0, 2);
        settings.tdoChannel = ChannelId(0, 3);
        settings.trstChannel = NoChannel;
    },
    nullptr,
    [](JtagAnalyzer& analyzer) -> AnalyzerResults* { return analyzer.results; },
};

struct Session : FaultSession {
    size_t records = 0;      // shift records stored; one whose insertion failed is dropped alone
    bool truncated = false;  // a bit list that ran out of memory keeps its first bits only
};

Session RunSession(uint64_t failingAllocation) {
    Session session;
    static_cast<FaultSession&>(session) = RunFaultSession(failingAllocation, Steps, [&session](JtagAnalyzer& analyzer) {
        JtagAnalyzerResults& results = *analyzer.results;
        session.records = results.ShiftRecordCount();
        for (uint64_t i = 0; i < results.FrameCount(); ++i) {
            if (auto record = results.FindShiftRecord(static_cast<uint64_t>(results.FrameAt(i).firstSample))) {
                session.truncated |= record->tdiBits.Truncated() || record->tdoBits.Truncated();
            }
        }
    });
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
        for (size_t i = 0; i < s.frames.size(); ++i)
            EXPECT_TRUE(s.frames[i].SameFrame(clean.frames[i])) << n << " frame " << i;
        if (!s.outOfMemory && !s.frames.empty() && s.records == clean.records && !s.truncated) {
            for (size_t i = 0; i < s.frames.size(); ++i)
                EXPECT_EQ(s.frames[i].bubble, clean.frames[i].bubble) << n << " " << i;
            EXPECT_EQ(s.frames.size(), clean.frames.size()) << n;
            EXPECT_EQ(s.exported, clean.exported) << n;
        }
    }
}

}  // namespace
