// A stop asked for before the end of the data parks the worker without a frame there, and
// the worker parks when the clock ends before channel 0 past sample 2^32, where repeated
// reports are not counted. (A stop in a long decode is a contract test of every plug-in.)
#include <thread>

#include <gtest/gtest.h>

#include "jtag_run.h"
#include "support/park_watch.h"
#include "tap_state.h"

namespace {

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
