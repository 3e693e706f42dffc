// A host thread walks the frame and marker lists, builds bubble texts and runs exports
// while the worker is still decoding, round after round: it meets only whole nodes,
// counts never ahead of the lists, and every text it saw is the one the finished decode
// gives.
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

#include "unio_decode_run.h"

namespace {

// An unset variable, text that is no number, zero and negative values all give 12 rounds, since
// atoi returns 0 for text without a number.
int Rounds() {
    const char* text = std::getenv("UNIO_READER_ROUNDS");
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 12;
}

TEST(UnioConcurrentReaders, ListsTextsAndExportsReadDuringTheDecodeAgreeWithTheFinishedOne) {
    const std::string path = ProcessTempPath("unio_concurrent_readers.csv");
    for (int round = 0; round < Rounds(); ++round) {
        UnioDecodeRun run(1000000);
        UnioWaveform w(run.Scio(), 24);
        w.High(700);
        for (uint32_t t = 0; t < 1500; ++t) {
            w.Header();
            w.Byte(0xA0, UnioSlot::One, UnioSlot::One);
            // One to four bytes, shifted by the round: transaction 0 has one byte in round 0 and
            // two in round 1, so the rounds do not repeat the same traffic.
            for (uint32_t b = 0; b < 1 + (t + round) % 4; ++b)
                w.Byte(static_cast<uint8_t>(t * 31 + b), UnioSlot::One, UnioSlot::One);
            w.Byte(static_cast<uint8_t>(t), UnioSlot::Zero, UnioSlot::One);
            w.High(30);
        }
        w.High(700);
        CaptureInfo& info = run.capture.Info();
        // Called once per round before the worker starts, so the results pointer stays valid for
        // all reads below.
        run.analyzer->PrepareResults();
        UnioAnalyzerResults* results = run.analyzer->Results();
        ASSERT_NE(results, nullptr);

        // The capture is handed over here, before the worker starts and the reads begin.
        StartWorker(*run.analyzer, info);
        // Bounds the reading if the worker never stops; the parked check after the loop then
        // reports it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
        std::map<uint64_t, std::string> bubbles;
        std::vector<ResultFrame> seenFrames;
        std::string midExport;
        // The first pass runs even if the worker has already stopped, so there is always a
        // snapshot and an export to compare.
        for (int pass = 0; pass == 0 || (!WorkerStopped(*run.analyzer) && std::chrono::steady_clock::now() < deadline);
             ++pass) {
            seenFrames = WalkFrames(results->HostBlock(), FrameJoin::Later);
            CheckMarkers(results->HostBlock()->markerLists[0]);
            const uint64_t count = results->FrameCount();
            // Only the newest eight frames, closest to where the worker appends. With five frames
            // the start is 0, as the unsigned subtraction would wrap.
            for (uint64_t i = count > 8 ? count - 8 : 0; i < count; ++i) {
                results->BuildBubbleText(i, ChannelId(0, 0), NumberBase::Hex);
                // Copied into a string, because the next text built overwrites the area in the
                // block.
                if (results->HostBlock()->textCount > 0) bubbles[i] = results->HostBlock()->textArea;
                results->BuildFrameTableText(i, NumberBase::Hex);
            }
            // Passes 0, 16, 32 and so on export, as each export writes the list out anew.
            if (pass % 16 == 0) {
                results->ExportToFile(path.c_str(), NumberBase::Hex, 0);
                midExport = ReadWholeFile(path);
            }
        }
        ASSERT_TRUE(WaitUntilParked(*run.analyzer, 1000)) << "round " << round;

        const std::vector<ResultFrame> finalFrames = WalkFrames(results->HostBlock(), FrameJoin::Later);
        // The shortest transaction gives four frames: header, address, one data byte and the last
        // byte.
        ASSERT_GE(finalFrames.size(), 1500u * 4);
        ASSERT_LE(seenFrames.size(), finalFrames.size());
        // Frames are only appended, so the last snapshot must equal the start of the finished
        // list.
        for (size_t i = 0; i < seenFrames.size(); ++i) {
            EXPECT_EQ(uint64_t(seenFrames[i].firstSample), uint64_t(finalFrames[i].firstSample));
            EXPECT_EQ(uint64_t(seenFrames[i].lastSample), uint64_t(finalFrames[i].lastSample));
            EXPECT_EQ(uint64_t(seenFrames[i].value1), uint64_t(finalFrames[i].value1));
            EXPECT_EQ(int{seenFrames[i].kind}, int{finalFrames[i].kind});
        }
        for (const auto& [index, text] : bubbles) {
            results->BuildBubbleText(index, ChannelId(0, 0), NumberBase::Hex);
            EXPECT_EQ(text, results->HostBlock()->textArea) << "round " << round << " frame " << index;
        }
        results->ExportToFile(path.c_str(), NumberBase::Hex, 0);
        // The export made during the decode must be a prefix of the final one; a shorter final
        // file fails the comparison too.
        EXPECT_EQ(ReadWholeFile(path).compare(0, midExport.size(), midExport), 0) << "round " << round;
    }
    std::remove(path.c_str());
}

}  // namespace
