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
#include "support/fault_session.h"
#include "support/test_capture.h"
#include "unio_analyzer.h"

namespace {

constexpr uint32_t Rate = 1000000;
constexpr uint64_t SimulatedSamples = 6000;  // the set-up and a few transactions

constexpr FaultSessionSteps<UnioAnalyzer> Steps{
    "unio_fault_injection.csv",
    Rate,
    SimulatedSamples,
    ChannelId(0, 0),
    [](UnioAnalyzer& analyzer) { analyzer.Settings()->channel = ChannelId(0, 0); },
    [](UnioAnalyzer& analyzer) { analyzer.PrepareResults(); },
    [](UnioAnalyzer& analyzer) -> AnalyzerResults* { return analyzer.Results(); },
};

FaultSession RunSession(uint64_t failingAllocation) {
    return RunFaultSession(failingAllocation, Steps, [](UnioAnalyzer&) {});
}

TEST(UnioFaultInjection, EveryFailedAllocationFromCreateToDestroyIsSurvived) {
    const uint64_t start = platform::AllocationCount();
    const FaultSession clean = RunSession(0);
    const uint64_t allocations = platform::AllocationCount() - start;
    ASSERT_TRUE(clean.created && clean.parked);
    ASSERT_FALSE(clean.outOfMemory);
    ASSERT_GE(clean.frames.size(), 8u) << "the simulated traffic should decode into frames";
    ASSERT_NE(clean.exported.find('\n'), std::string::npos);

    for (uint64_t n = 1; n <= allocations + 1; ++n) {
        const FaultSession s = RunSession(n);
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
        for (size_t i = 0; i < s.frames.size(); ++i) {
            EXPECT_TRUE(s.frames[i].SameFrame(clean.frames[i])) << n << " frame " << i;
            EXPECT_EQ(s.frames[i].bubble, clean.frames[i].bubble) << n << " frame " << i;
        }
        if (!s.outOfMemory && !s.frames.empty()) {
            EXPECT_EQ(s.frames.size(), clean.frames.size()) << n;
            EXPECT_EQ(s.exported, clean.exported) << n;
        }
    }
}

}  // namespace
