// The decoder reads its bytes and header slots as steps of the framework's line walk, in
// bulk where the walk can. With the bulk walks switched off every step reads the cursor
// edge by edge: both decodes must give the same frames and markers and leave the cursor in
// the same place, also on the marks where the walk's guards decide and at the end of the data.
#include <cstdint>
#include <algorithm>
#include <initializer_list>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "support/bulk_walks.h"
#include "unio_decode_run.h"

namespace {

constexpr uint32_t Rate = 10000000;  // 100 samples per bit at 100 kbps
constexpr uint32_t BitHundredths = 10000;

// Traffic drawn in hundredths of a sample: jittered edges, glitches of under a sample and of
// a few samples, missing and extra mid-bit edges, zero-length words, cut transactions.
class JitteryTraffic {
public:
    JitteryTraffic(TestRunStore& store, uint32_t seed) : store_(store), rng_(seed) {}

    void Transactions(uint32_t count) {
        for (uint32_t t = 0; t < count; ++t) {
            Hold(Level::High, 60000 * 100 + Draw(0, 500000));  // standby
            Hold(Level::Low, 500 + Draw(0, 300));              // start of the header
            for (int bit = 7; bit >= 0; --bit) Bit((0x55u >> bit) & 1u);
            Bit(1);  // MAK
            Idle();  // NoSAK
            const uint32_t bytes = Draw(1, 12);
            for (uint32_t b = 0; b < bytes; ++b) {
                const uint32_t value = Draw(0, 255);
                for (int bit = 7; bit >= 0; --bit) Bit((value >> bit) & 1u);
                Bit(b + 1 < bytes ? 1 : 0);     // MAK, NoMAK on the last byte
                Bit(Draw(0, 15) != 0 ? 1 : 0);  // SAK, now and then NoSAK
            }
            if (Draw(0, 9) == 0) Hold(store_.CurrentLevel(), Draw(0, 3 * BitHundredths));  // stray level
        }
        Hold(Level::High, 70000 * 100);
    }

private:
    uint32_t Draw(uint32_t low, uint32_t high) { return std::uniform_int_distribution<uint32_t>(low, high)(rng_); }

    void Hold(Level level, uint64_t hundredths) {
        store_.LevelTo(level);
        store_.Extend(hundredths);
    }

    void Toggle() { store_.LevelTo(store_.CurrentLevel() == Level::High ? Level::Low : Level::High); }

    // A level held for `hundredths`, now and then broken by a glitch pair.
    void Half(Level level, uint32_t hundredths) {
        store_.LevelTo(level);
        const uint32_t kind = Draw(0, 149);
        if (kind > 2 || hundredths < 1300) {
            store_.Extend(hundredths);
            return;
        }
        // 0: under a sample; 1: a few samples (an extra change pair); 2: zero-length words.
        const uint32_t width = kind == 0 ? Draw(10, 95) : kind == 1 ? Draw(200, 900) : 0;
        const uint32_t before = Draw(100, hundredths - width - 100);
        store_.Extend(before);
        Toggle();
        store_.Extend(width);
        Toggle();
        store_.Extend(hundredths - before - width);
    }

    void Bit(uint32_t one) {
        const uint32_t kind = Draw(0, 199);
        if (kind == 0) {
            Idle();  // no mid-bit change
            return;
        }
        const uint32_t half = BitHundredths / 2 + Draw(0, 600) - 300;
        Half(one ? Level::Low : Level::High, half);
        Half(one ? Level::High : Level::Low, BitHundredths - half);
    }

    void Idle() { store_.Extend(BitHundredths); }

    TestRunStore& store_;
    std::mt19937 rng_;
};

struct Decoded {
    std::vector<Frame> frames;
    std::vector<Marker> markers;
    CursorState cursor;
    uint64_t bulkSteps;
};

Decoded DecodeOnce(UnioDecodeRun& run, bool bulkWalks) {
    BulkWalks walks(bulkWalks);
    EXPECT_TRUE(run.Run());
    const ChannelCursor* cursor =
        run.analyzer->HostBlock()->channelCursors[run.analyzer->Settings()->channel.channelIndex];
    EXPECT_NE(cursor, nullptr);
    Decoded decoded{run.Frames(false), run.Markers(), *cursor->State(), walks.Steps()};
    // The reference really read every bit edge by edge.
    if (!bulkWalks) {
        EXPECT_EQ(decoded.bulkSteps, 0u);
    }
    return decoded;
}

void ExpectSameDecodes(const Decoded& runs, const Decoded& general) {
    EXPECT_EQ(runs.frames, general.frames);
    EXPECT_EQ(runs.markers, general.markers);
    // The cursor is left where the cursor's own steps leave it.
    EXPECT_EQ(runs.cursor.position, general.cursor.position);
    EXPECT_EQ(runs.cursor.runIndex, general.cursor.runIndex);
    EXPECT_EQ(runs.cursor.runOffset, general.cursor.runOffset);
    EXPECT_EQ(runs.cursor.pulseLength, general.cursor.pulseLength);
}

TEST(UnioAnalyzerWalk, BulkStepsDecodeAsTheReferenceDoes) {
    for (const uint32_t seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        UnioDecodeRun run(Rate);
        JitteryTraffic(run.Scio(), seed).Transactions(300);
        const Decoded runs = DecodeOnce(run, true);
        ASSERT_GT(runs.frames.size(), 300u);
        ASSERT_GT(runs.markers.size(), 5000u);
        EXPECT_GT(runs.bulkSteps, 1000u);  // bytes and header slots read in bulk, of some 2500
        ExpectSameDecodes(runs, DecodeOnce(run, false));
    }
}

// Bits drawn against the decoder's own slot measures, with every edge on or beside a mark
// where a comparison of the slot reader decides: the quarter and three-quarter marks,
// mid-bit edges followed by pulses one sample shorter than, as long as and one sample
// longer than glitchSamples, boundary edges before and at the slot start. The decoder
// resynchronises at every mid-bit edge it reads; the drawing does the same.
class MarkTraffic {
public:
    static constexpr uint32_t T = 400;  // bit period at 100 MHz: 250 kbps
    static constexpr uint32_t Quarter = T / 4, Half = T / 2, ThreeQuarter = 3 * T / 4;
    static constexpr uint32_t Glitch = 8;      // glitchSamples at 100 MHz: 7.5 + 1, truncated
    static constexpr uint32_t HeaderLow = 50;  // the header's low pulse, well beyond a glitch

    MarkTraffic(TestRunStore& store, uint32_t seed) : store_(store), wave_(store, T), rng_(seed) {}

    void Transactions(uint32_t count) {
        for (uint32_t t = 0; t < count; ++t) {
            wave_.High(60100);
            wave_.Header(HeaderLow);
            slot_ = wave_.Now();
            level_ = Level::High;  // the NoSAK slot of the header left the line high
            const uint32_t bits = 10 * (1 + Draw(0, 4));
            for (uint32_t b = 0; b < bits; ++b) Bit(Draw(0, 1));
            wave_.High(3 * T);
        }
    }
    // Ends the data right at a mid-bit edge of a last, cut byte.
    void CutAtAMidBitEdge() {
        wave_.High(60100);
        wave_.Header(HeaderLow);
        slot_ = wave_.Now();
        level_ = Level::High;
        for (uint32_t b = 0; b < 5; ++b) Bit(b % 2);
        Edge(slot_ + Half);
    }

private:
    uint32_t Draw(uint32_t low, uint32_t high) { return std::uniform_int_distribution<uint32_t>(low, high)(rng_); }
    int64_t Pick(std::initializer_list<int64_t> choices) { return *(choices.begin() + Draw(0, choices.size() - 1)); }

    // A level change at sample `at` (at or after now). Now and then the level before it is
    // stored as a run split over two words of that level, as a writer stores a run longer
    // than one word holds: no change stands between them.
    void Edge(uint64_t at) {
        const uint64_t hold = at - wave_.Now();
        if (hold >= 2 && Draw(0, hold > T ? 3 : 29) == 0) {  // most often in slots without a change
            const RunWord level = level_ == Level::High ? RunLevelBit : 0;
            const uint64_t part = Draw(1, static_cast<uint32_t>(hold - 1));
            store_.AppendRawWord(level | static_cast<RunWord>(part * 100));
            store_.AppendRawWord(level | static_cast<RunWord>((hold - part) * 100));
        }
        wave_.Runs({{level_, at - wave_.Now()}});
        level_ = level_ == Level::High ? Level::Low : Level::High;
        wave_.Runs({{level_, 0}});
    }

    // Most bits plain, some with an edge on or beside a mark, some with a pulse after the
    // mid-bit edge, now and then a slot without any change; a bit the decoder refuses ends
    // its transaction.
    void Bit(uint32_t one) {
        if (Draw(0, 19) == 0) {
            slot_ += T;  // a slot without a change: the next edge comes a period later
            return;
        }
        const Level before = one ? Level::Low : Level::High;
        const bool odd = Draw(0, 4) == 0;
        if (level_ != before) {
            // The boundary edge: before the slot, at its start, up to and just past the quarter.
            const int64_t offset = odd ? Pick({-3, 0, 1, Quarter - 1, Quarter, Quarter + 1}) : 0;
            Edge(std::max<int64_t>(static_cast<int64_t>(slot_) + offset, static_cast<int64_t>(wave_.Now()) + 1));
        }
        const uint64_t offset =
            odd ? Pick({Quarter, Quarter + 1, Quarter + Glitch, ThreeQuarter - 1, ThreeQuarter, ThreeQuarter + 1})
                : Half;
        const uint64_t mid = std::max<uint64_t>(slot_ + offset, wave_.Now() + 1);
        Edge(mid);
        if (Draw(0, 4) == 0) {
            // A pulse after the mid-bit edge, starting and ending on either side of glitchSamples.
            const uint64_t start = mid + Pick({Glitch - 1, Glitch, Glitch + 1, Half - 1});
            Edge(start);
            Edge(start + Pick({Glitch - 1, Glitch, Glitch + 1, 30}));
        }
        slot_ = mid + Half;
    }

    TestRunStore& store_;
    UnioWaveform wave_;
    std::mt19937 rng_;
    uint64_t slot_ = 0;
    Level level_ = Level::High;
};

TEST(UnioAnalyzerWalk, EdgesOnTheSlotMarksDecodeAsBitsReadEdgeByEdge) {
    for (const uint32_t seed : {11u, 12u, 13u}) {
        SCOPED_TRACE(seed);
        UnioDecodeRun run(100000000);
        MarkTraffic(run.Scio(), seed).Transactions(1500);
        const Decoded runs = DecodeOnce(run, true);
        ASSERT_GT(runs.frames.size(), 1500u);
        EXPECT_GT(runs.bulkSteps, 3000u);
        ExpectSameDecodes(runs, DecodeOnce(run, false));
    }
}

// A run split over two words of one level is one run: no edge stands between the words,
// also where one would make a mid-bit edge (a slot without a change) or a second one.
TEST(UnioAnalyzerWalk, ARunSplitOverTwoWordsIsNoEdge) {
    constexpr uint32_t T = 100;
    for (uint32_t splitAt : {40u, 50u, 60u, 80u, 130u}) {
        SCOPED_TRACE(splitAt);
        UnioDecodeRun run(10000000);
        TestRunStore& store = run.Scio();
        UnioWaveform w(store, T);
        w.High(6100);
        w.Header(10);
        w.Byte(0xA0, UnioSlot::One, UnioSlot::One);
        w.Bits(0x5A);  // plain bits, then a slot with no change whose run is split
        const uint64_t from = w.Now();
        const Level level = store.CurrentLevel();
        const RunWord bit = level == Level::High ? RunLevelBit : 0;
        store.AppendRawWord(bit | splitAt * 100);
        store.AppendRawWord(bit | (2 * T - splitAt) * 100);
        ASSERT_EQ(w.Now(), from + 2 * T);
        w.Bit(1);
        w.Bit(0);
        w.High(700);
        ExpectSameDecodes(DecodeOnce(run, true), DecodeOnce(run, false));
    }
}

TEST(UnioAnalyzerWalk, AChangeAtTheEndOfTheDataDecodesAsBitsReadEdgeByEdge) {
    for (const uint32_t seed : {21u, 22u}) {
        SCOPED_TRACE(seed);
        UnioDecodeRun run(100000000);
        MarkTraffic traffic(run.Scio(), seed);
        traffic.Transactions(20);
        traffic.CutAtAMidBitEdge();
        if (seed == 22) run.Scio().LevelTo(run.Scio().CurrentLevel() == Level::High ? Level::Low : Level::High);
        ExpectSameDecodes(DecodeOnce(run, true), DecodeOnce(run, false));
    }
}

}  // namespace
