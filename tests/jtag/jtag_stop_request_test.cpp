// The worker parks when asked to stop in the middle of a long decode, within one clock
// edge; the analyzer may then be destroyed while it sleeps. And it parks when the clock
// ends before channel 0 past sample 2^32, where repeated reports are not counted.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "jtag_run.h"
#include "support/park_watch.h"
#include "tap_state.h"

namespace {

uint64_t Listed(const MarkerList& list) { return __atomic_load_n(&list.markerCount, __ATOMIC_ACQUIRE); }

TEST(JtagStopRequest, StopInALongDecodeParksWithinOneClockThenTheAnalyzerCanGo) {
    JtagRun run;
    // Short DR scans from Run-Test/Idle and back, over and over.
    for (int i = 0; i < 60000; ++i) run.wave.Clocks("1000110", "0101010");
    CaptureInfo& info = run.wave.Finish();
    AnalyzerHostBlock* host = run.analyzer->HostBlock();
    ParkWatch watch;
    StartWorker(*run.analyzer, info);
    AnalyzerResults* results = nullptr;
    while ((results = __atomic_load_n(&host->resultsObject, __ATOMIC_ACQUIRE)) == nullptr) std::this_thread::yield();
    const MarkerList& clock = results->HostBlock()->markerLists[1];
    while (Listed(clock) < 1000) std::this_thread::yield();
    __atomic_store_n(&host->stopFlag, 1u, __ATOMIC_SEQ_CST);
    const uint64_t atStop = Listed(clock);
    ASSERT_TRUE(watch.WaitForPark());
    // One rising edge is one marker on TCK: at most the edge in progress is finished.
    EXPECT_LE(clock.markerCount - atStop, 1u);
    EXPECT_LT(clock.markerCount, run.wave.RisingEdges().size());
    // The stop is no end of the data: the last frame ends at a rising edge, none where
    // the worker stopped.
    const FrameNode* last = results->HostBlock()->frameTail;
    ASSERT_NE(last, nullptr);
    const auto& edges = run.wave.RisingEdges();
    EXPECT_TRUE(std::binary_search(edges.begin(), edges.end(), static_cast<uint64_t>(last->frame.lastSample)))
        << last->frame.lastSample;
    // The sleeping worker touches nothing of the analyzer (the sanitizers would see it).
    run.analyzer.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
}

// A capture without a clock edge: run to its end, its one visit is a frame; asked to stop
// first, the worker parks without one.
TEST(JtagStopRequest, StopAskedBeforeTheEndMakesNoFrameThere) {
    for (bool stop : {false, true}) {
        SCOPED_TRACE(stop);
        JtagRun run;
        run.wave.Hold(300);
        CaptureInfo& info = run.wave.Finish();
        AnalyzerHostBlock* host = run.analyzer->HostBlock();
        host->captureInfo = &info;
        host->stopFlag = stop ? 1u : 0u;
        ParkWatch watch;
        JtagAnalyzer* analyzer = run.analyzer.get();
        std::thread([analyzer] { analyzer->RunAnalysis(); }).detach();
        ASSERT_TRUE(watch.WaitForPark());
        const std::vector<FrameSpan> expected = {{0, run.End(), RunTestIdle}};
        EXPECT_EQ(run.Frames(), stop ? std::vector<FrameSpan>{} : expected);
    }
}

// TCK's last edge lies above sample 2^32 and its data ends before channel 0's.
TEST(JtagStopRequest, ClockEndingBeforeChannelZeroPastSample2Pow32Parks) {
    JtagRun run(JtagChannels{1, 2, 3, 4, JtagChannels::None});
    TestRunStore& tck = run.capture.Channel(2);
    tck.ExtendSamples((uint64_t{1} << 32) + 100);
    tck.LevelTo(Level::High);
    tck.ExtendSamples(100);
    run.capture.PadAllTo(0);
    for (uint32_t c : {0u, 1u, 3u, 4u}) run.capture.Channel(c).ExtendSamples((uint64_t{1} << 32) + 100000);
    ASSERT_TRUE(RunUntilParked(*run.analyzer, run.capture.Info()));
    EXPECT_EQ(run.Markers(2), (std::vector<MarkerAt>{{(uint64_t{1} << 32) + 100, MarkerClockRise}}));
}

}  // namespace
