// Host threads read texts and export files while the worker is still decoding, and the
// decoder survives running out of memory at any allocation.
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/scratch_folder.h"
#include "support/test_capture.h"
#include <platform/platform.h>

#include "jtag_run.h"
#include "tap_state.h"

namespace {

// From Run-Test/Idle: a DR scan of `width` bits with a pattern taken from seed, back to idle.
void DrScan(JtagWaveform& wave, uint32_t width, uint32_t seed) {
    // From Run-Test/Idle these three edges pass Select-DR-Scan and Capture-DR and enter Shift-DR;
    // none of them carries a shifted bit.
    wave.Clocks("100");
    for (uint32_t i = 0; i < width; ++i) {
        // The edge that leaves Shift-DR still shifts a bit, so TMS goes high on the last of the
        // width clocks, not after it. A width of 24 gives 23 low clocks and one high.
        const bool last = i + 1 == width;
        wave.Clock(last, ((seed >> (i % 16)) & 1u) != 0, ((seed * 7 >> (i % 16)) & 1u) != 0);
    }
    // From Exit1-DR, high then low goes through Update-DR back to Run-Test/Idle, where the next
    // call has to start.
    wave.Clocks("10");
}

TEST(JtagConcurrency, TextsAndExportsReadWhileDecodingMatchTheFinalOnes) {
    JtagRun run;
    // Widths run from 24 to 73, and each scan leaves one shift record, which the count of 4000
    // further down relies on. The unsigned product wraps, so seeds stay well defined.
    for (uint32_t i = 0; i < 4000; ++i) DrScan(run.wave, 24 + i % 50, i * 2654435761u);
    CaptureInfo& info = run.wave.Finish();
    AnalyzerHostBlock* block = run.analyzer->HostBlock();

    StartWorker(*run.analyzer, info);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // The deadline turns a stuck worker into a failed assertion below instead of an endless loop.
    auto decoding = [&] { return !WorkerStopped(*run.analyzer) && std::chrono::steady_clock::now() < deadline; };
    while (!__atomic_load_n(&block->resultsObject, __ATOMIC_ACQUIRE) && decoding()) std::this_thread::yield();
    auto* results = static_cast<JtagAnalyzerResults*>(__atomic_load_n(&block->resultsObject, __ATOMIC_ACQUIRE));

    std::map<uint64_t, std::string> seen;
    std::string midExport;
    const std::string path = ProcessTempPath("jtag_concurrent_export.csv");
    int rounds = 0;
    while (decoding()) {
        const uint64_t count = results->FrameCount();
        // Only the newest 64 frames are read, the ones closest to where the worker is adding. The
        // comparison keeps the unsigned subtraction from wrapping: a count of 10 starts at 0, a
        // count of 200 at 136.
        for (uint64_t i = count > 64 ? count - 64 : 0; i < count; ++i) {
            results->BuildBubbleText(i, ChannelId(0, 2), NumberBase::Hex);
            if (results->HostBlock()->textCount == 1) seen[i] = results->HostBlock()->textArea;
        }
        if (++rounds % 20 == 0) {
            results->ExportToFile(path.c_str(), NumberBase::Binary, 0);
            midExport = ReadWholeFile(path);
        }
    }
    ASSERT_TRUE(WaitUntilParked(*run.analyzer, 1000));
    ASSERT_GE(results->ShiftRecordCount(), 4000u);

    // A record never changes once a reader can find it.
    for (const auto& [index, text] : seen) {
        results->BuildBubbleText(index, ChannelId(0, 2), NumberBase::Hex);
        EXPECT_EQ(text, results->HostBlock()->textArea) << index;
    }
    results->ExportToFile(path.c_str(), NumberBase::Binary, 0);
    const std::string finalExport = ReadWholeFile(path);
    // Rows may only be appended, so the last export taken during decoding has to be a prefix of
    // the final one; an empty one passes.
    EXPECT_EQ(finalExport.compare(0, midExport.size(), midExport), 0);
    std::remove(path.c_str());
}

TEST(JtagConcurrency, RunningOutOfMemoryAtAnyAllocationKeepsWhatFits) {
    auto build = [](JtagRun& run) {
        run.analyzer->settings.initialState = ShiftDr;
        // Starting in Shift-DR, 300 low clocks plus the high one that leaves give 301 bits; the
        // last two clocks go through Update-DR to idle.
        std::string tms(300, '0');
        tms += "110";
        std::string tdi;
        for (size_t i = 0; i < tms.size(); ++i) tdi += i % 3 ? '1' : '0';
        run.wave.Clocks(tms, tdi);
        return &run.wave.Finish();
    };
    JtagRun clean;
    CaptureInfo* cleanInfo = build(clean);
    // Counting starts after the waveform is built, so needed covers the decode alone and bounds
    // the loop below.
    const uint64_t before = platform::AllocationCount();
    RunToParkHere(*clean.analyzer, *cleanInfo);
    const uint64_t needed = platform::AllocationCount() - before;
    const std::string cleanBits = clean.Bits(0);
    ASSERT_EQ(cleanBits.size(), 301u);
    const auto cleanFrames = clean.Frames();

    for (uint64_t n = 1; n <= needed; ++n) {
        JtagRun run;
        CaptureInfo* info = build(run);
        platform::FailAllocationAfter(n);
        RunToParkHere(*run.analyzer, *info);
        // Switched off before the checks, whose own strings and vectors need memory.
        platform::FailAllocationAfter(0);
        EXPECT_NE(run.analyzer->HostBlock()->stopFlag, 0u) << n;
        // The failed allocation can be one the results object itself needed, and then there is
        // nothing to compare.
        if (!run.analyzer->results) continue;
        const auto frames = run.Frames();
        // Must stop the test here, because std::equal reads as many clean frames as this run has.
        ASSERT_LE(frames.size(), cleanFrames.size()) << n;
        EXPECT_TRUE(std::equal(frames.begin(), frames.end(), cleanFrames.begin())) << n;
        // A record cut short holds the first bits, never bits with a gap.
        const std::string bits = run.Bits(0);
        if (bits != "none") {
            EXPECT_EQ(cleanBits.compare(0, bits.size(), bits), 0) << n;
        }
    }
}

}  // namespace
