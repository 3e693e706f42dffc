// The decoder steps over SCIO changes on its own copy of the cursor state and reads plain
// bits in one step. With pulse tracking switched on in the cursor, every step goes through
// the cursor's own SkipToNextEdge instead: both runs must give the same frames and markers.
#include <cstdint>
#include <random>

#include <gtest/gtest.h>

#include "unio_decode_run.h"

namespace {

constexpr uint32_t Rate = 10000000;     // 100 samples per bit at 100 kbps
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
            Bit(1);             // MAK
            Idle();             // NoSAK
            const uint32_t bytes = Draw(1, 12);
            for (uint32_t b = 0; b < bytes; ++b) {
                const uint32_t value = Draw(0, 255);
                for (int bit = 7; bit >= 0; --bit) Bit((value >> bit) & 1u);
                Bit(b + 1 < bytes ? 1 : 0);  // MAK, NoMAK on the last byte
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

TEST(UnioAnalyzerWalk, OwnWalkDecodesAsTheCursorDoes) {
    for (const uint32_t seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        UnioDecodeRun run(Rate);
        JitteryTraffic(run.Scio(), seed).Transactions(300);
        ASSERT_TRUE(run.Run());
        const std::vector<Frame> frames = run.Frames(false);
        const std::vector<Marker> markers = run.Markers();
        ASSERT_GT(frames.size(), 300u);
        ASSERT_GT(markers.size(), 5000u);

        ChannelCursor* cursor = run.analyzer->HostBlock()->channelCursors[0];
        ASSERT_NE(cursor, nullptr);
        const CursorState parked = *cursor->State();
        cursor->State()->trackPulses = 1;
        ASSERT_TRUE(run.Run());
        EXPECT_EQ(run.Frames(false), frames);
        EXPECT_EQ(run.Markers(), markers);
        // The cursor is left where the cursor's own steps leave it.
        EXPECT_EQ(cursor->State()->position, parked.position);
        EXPECT_EQ(cursor->State()->runIndex, parked.runIndex);
        EXPECT_EQ(cursor->State()->runOffset, parked.runOffset);
        EXPECT_EQ(cursor->State()->pulseLength, parked.pulseLength);
    }
}

}  // namespace
