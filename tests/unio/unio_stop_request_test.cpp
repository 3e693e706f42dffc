// The worker parks when asked to stop in the middle of a long decode, within the
// transaction it is reading; the analyzer may then be destroyed while it sleeps. And it
// parks when nothing follows to decode, also past sample 2^32, where repeated reports of
// one position are not counted.
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "support/park_watch.h"
#include "support/test_capture.h"
#include "unio_decode_run.h"

namespace {

constexpr uint32_t MHz = 1000000;
constexpr uint32_t T = 24;
constexpr uint64_t FramesPerTransaction = 4;  // header, address, two data bytes

uint64_t VisibleFrames(const ResultsHostBlock* block) { return __atomic_load_n(&block->frameCount, __ATOMIC_ACQUIRE); }

TEST(UnioStopRequest, StopInALongDecodeParksWithinTheTransactionThenTheAnalyzerCanGo) {
    UnioDecodeRun run(MHz);
    UnioWaveform w(run.Scio(), T);
    w.High(700);
    for (int i = 0; i < 40000; ++i) {
        w.Header();
        w.Byte(0xA0, UnioSlot::One, UnioSlot::One);
        w.Byte(static_cast<uint8_t>(i), UnioSlot::One, UnioSlot::One);
        w.Byte(static_cast<uint8_t>(i >> 8), UnioSlot::Zero, UnioSlot::One);
        w.High(50);
    }
    w.High(700);
    CaptureInfo& info = run.capture.Info();
    run.analyzer->PrepareResults();
    ResultsHostBlock* block = run.Results().HostBlock();

    ParkWatch watch;
    StartWorker(*run.analyzer, info);
    while (VisibleFrames(block) < 400) std::this_thread::yield();
    __atomic_store_n(&run.analyzer->HostBlock()->stopFlag, 1u, __ATOMIC_SEQ_CST);
    const uint64_t atStop = VisibleFrames(block);
    ASSERT_TRUE(watch.WaitForPark());
    const uint64_t final = run.Results().FrameCount();
    EXPECT_LE(final - atStop, FramesPerTransaction);
    EXPECT_LT(final, 40000 * FramesPerTransaction);
    // The sleeping worker touches nothing of the analyzer (the sanitizers would see it).
    run.analyzer.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
}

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
