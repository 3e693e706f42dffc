// A host thread walks the frame and marker lists, builds bubble texts and runs exports
// while the worker is still decoding, round after round: it meets only whole nodes,
// counts never ahead of the lists, and every text it saw is the one the finished decode
// gives. tools/memcheck.sh runs this under Helgrind (JTAG_READER_ROUNDS sets the rounds).
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/list_readers.h"
#include "support/scratch_folder.h"
#include "support/test_capture.h"

#include "jtag_run.h"

namespace {

int Rounds() {
    // An unset variable, text without a leading number, zero and negative values all fall back to
    // 12 rounds.
    const char* text = std::getenv("JTAG_READER_ROUNDS");
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 12;
}

TEST(JtagConcurrentReaders, ListsTextsAndExportsReadDuringTheDecodeAgreeWithTheFinishedOne) {
    const std::string path = ProcessTempPath("jtag_concurrent_readers.csv");
    for (int round = 0; round < Rounds(); ++round) {
        JtagRun run;
        for (uint32_t scan = 0; scan < 150; ++scan) {
            run.wave.Clocks("100");
            // Widths stay within 20 to 89, and adding round shifts them from one round to the
            // next: scan 9 has 83 bits in round 0 and 84 in round 1.
            const uint32_t width = 20 + (scan * 7 + round) % 70;
            for (uint32_t i = 0; i < width; ++i) run.wave.Clock(i + 1 == width, (scan >> (i % 8)) & 1, (i * scan) & 1);
            run.wave.Clocks("10");
        }
        CaptureInfo& info = run.wave.Finish();
        AnalyzerHostBlock* host = run.analyzer->HostBlock();

        // The capture is handed over here, before the worker starts and the reads begin.
        StartWorker(*run.analyzer, info);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        auto decoding = [&] { return !WorkerStopped(*run.analyzer) && std::chrono::steady_clock::now() < deadline; };
        // The acquire load makes what the worker wrote before publishing the pointer visible here;
        // the loop also ends if the worker stops or the deadline passes.
        while (decoding() && __atomic_load_n(&host->resultsObject, __ATOMIC_ACQUIRE) == nullptr) {
            std::this_thread::yield();
        }
        std::map<uint64_t, std::string> bubbles;
        std::vector<ResultFrame> seenFrames;
        std::string midExport;
        // The first pass runs even when the decode has already finished, so there is always
        // something to compare unless no results object exists.
        for (int pass = 0; pass == 0 || decoding(); ++pass) {
            auto* results = static_cast<JtagAnalyzerResults*>(__atomic_load_n(&host->resultsObject, __ATOMIC_ACQUIRE));
            if (results == nullptr) break;
            // Each pass replaces the previous walk, so the comparison after the decode uses the
            // last one, whereas bubbles gathers texts over all passes.
            seenFrames = WalkFrames(results->HostBlock(), FrameJoin::Adjacent);
            for (uint32_t channel = 0; channel < 4; ++channel) CheckMarkers(results->HostBlock()->markerLists[channel]);
            // Read after the walk, so it can already exceed the number of frames in seenFrames.
            const uint64_t count = results->FrameCount();
            for (uint64_t i = count > 8 ? count - 8 : 0; i < count; ++i) {
                results->BuildBubbleText(i, ChannelId(0, 2), NumberBase::Hex);
                if (results->HostBlock()->textCount > 0) bubbles[i] = results->HostBlock()->textArea;
            }
            // Passes 0, 16, 32 and so on export; pass 0 being among them means even a very short
            // decode leaves a midExport.
            if (pass % 16 == 0) {
                results->ExportToFile(path.c_str(), NumberBase::Hex, 0);
                midExport = ReadWholeFile(path);
            }
        }
        // The lists have to be at rest before they are taken as the reference.
        ASSERT_TRUE(WaitUntilParked(*run.analyzer, 1000)) << "round " << round;

        JtagAnalyzerResults& results = run.Results();
        const std::vector<ResultFrame> finalFrames = WalkFrames(results.HostBlock(), FrameJoin::Adjacent);
        // Stops the test before the loop could index past the end of finalFrames.
        ASSERT_LE(seenFrames.size(), finalFrames.size());
        for (size_t i = 0; i < seenFrames.size(); ++i) {
            EXPECT_EQ(uint64_t(seenFrames[i].firstSample), uint64_t(finalFrames[i].firstSample));
            EXPECT_EQ(uint64_t(seenFrames[i].lastSample), uint64_t(finalFrames[i].lastSample));
            // A frame met during the decode must already have its final bounds and kind; later
            // decoding may add frames but not alter it.
            EXPECT_EQ(int{seenFrames[i].kind}, int{finalFrames[i].kind});
        }
        for (const auto& [index, text] : bubbles) {
            // Rebuilding overwrites the shared text area, which is why the loop above copied each
            // text into a string.
            results.BuildBubbleText(index, ChannelId(0, 2), NumberBase::Hex);
            EXPECT_EQ(text, results.HostBlock()->textArea) << "round " << round << " frame " << index;
        }
        results.ExportToFile(path.c_str(), NumberBase::Hex, 0);
        // The comparison covers only the length of midExport, so rows added later don't matter,
        // but a changed or missing earlier one fails.
        EXPECT_EQ(ReadWholeFile(path).compare(0, midExport.size(), midExport), 0) << "round " << round;
    }
    std::remove(path.c_str());
}

}  // namespace
