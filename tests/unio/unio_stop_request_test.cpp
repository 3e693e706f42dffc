// The worker parks when asked to stop while it hunts for a standby pulse, and when nothing
// follows to decode, also past sample 2^32, where repeated reports of one position are not
// counted. (A stop in a long decode is a contract test of every plug-in.)
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "support/park_watch.h"
#include "support/test_capture.h"
#include "unio_decode_run.h"

namespace {

constexpr uint32_t MHz = 1000000;
constexpr uint32_t T = 24;
TEST(UnioStopRequest, StopWhileHuntingForStandbyParksBeforeTheEnd) {
    UnioDecodeRun run(MHz);
    UnioWaveform w(run.Scio(), T);
    // Pulses far shorter than a standby pulse: the hunt never ends before the data does.
    for (int i = 0; i < 1000000; ++i) {
        w.High(3);
        w.Low(3);
    }
    CaptureInfo& info = run.capture.Info();
    run.analyzer->PrepareResults();
    __atomic_store_n(&run.analyzer->HostBlock()->stopFlag, 1u, __ATOMIC_SEQ_CST);
    ParkWatch watch;
    run.analyzer->HostBlock()->captureInfo = &info;
    std::thread([&] { run.analyzer->RunAnalysis(); }).detach();
    ASSERT_TRUE(watch.WaitForPark());
    const ChannelCursor* cursor = run.analyzer->HostBlock()->channelCursors[0];
    ASSERT_NE(cursor, nullptr);
    EXPECT_LT(cursor->Position(), w.Now() / 2);
}

// SCIO ends before channel 0, its last edge above sample 2^32: once no edge follows, the
// worker parks by itself instead of reporting the same position for ever.
TEST(UnioStopRequest, NothingLeftToDecodePastSample2Pow32Parks) {
    UnioDecodeRun run(MHz, 1);
    TestRunStore& scio = run.Scio();
    scio.ExtendSamples((uint64_t{1} << 32) + 100);
    scio.LevelTo(Level::High);
    scio.ExtendSamples(100);
    run.capture.Channel(0).ExtendSamples((uint64_t{1} << 32) + 100000);
    ASSERT_TRUE(run.Run());
    EXPECT_EQ(run.Results().FrameCount(), 0u);
}

}  // namespace
