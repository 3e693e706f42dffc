#include <analyzer_framework/channel_cursor.h>
#include <analyzer_framework/edge_walk.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "support/test_capture.h"

namespace {

constexpr RunWord Low(uint32_t length) { return length; }
constexpr RunWord High(uint32_t length) { return RunLevelBit | length; }
constexpr uint64_t NoPulse = ~uint64_t{0};

struct CursorDeleter {
    void operator()(ChannelCursor* cursor) const { ChannelCursor::Destroy(cursor); }
};
using CursorPtr = std::unique_ptr<ChannelCursor, CursorDeleter>;

// A store holding exactly the given words, and a cursor over its header.
struct Fixture {
    explicit Fixture(std::initializer_list<RunWord> words) {
        for (RunWord word : words) store.AppendRawWord(word);
        cursor.reset(ChannelCursor::Create(&store.Header()));
    }
    const CursorState& State() const { return *cursor->State(); }

    TestRunStore store;
    CursorPtr cursor;
};

// Where runIndex and runOffset place the cursor, summed from the words.
uint64_t WalkedPosition(const TestRunStore& store, const CursorState& state) {
    uint64_t position = state.runOffset;
    for (uint32_t n = 0; n < state.runIndex; ++n) position += RunLength(store.Word(n));
    return position;
}

TEST(ChannelCursorTest, CreateStartsAtZeroWithNoShortestPulse) {
    Fixture a{Low(250), High(300)};
    const CursorState& state = a.State();
    EXPECT_EQ(state.header, &a.store.Header());
    EXPECT_EQ(state.runIndex, 0u);
    EXPECT_EQ(state.runOffset, 0u);
    EXPECT_EQ(state.position, 0u);
    EXPECT_EQ(state.trackPulses, 0u);
    EXPECT_EQ(state.shortestPulse, NoPulse);
    EXPECT_EQ(state.pulseLength, 0u);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&state);
    const std::pair<size_t, size_t> unnamed[] = {{4, 16}, {20, 24}, {28, 32}, {36, 40}, {56, 64}, {72, 96}};
    for (auto [from, to] : unnamed) {
        for (size_t i = from; i < to; ++i) EXPECT_EQ(bytes[i], 0) << "byte " << i;
    }
    EXPECT_EQ(ChannelCursor::Create(nullptr), nullptr);
    ChannelCursor::Destroy(nullptr);
}

TEST(ChannelCursorTest, CreateFailsCleanlyWhenMemoryRunsOut) {
    TestRunStore store;
    for (uint64_t n : {1, 2}) {
        platform::FailAllocationAfter(n);
        EXPECT_EQ(ChannelCursor::Create(&store.Header()), nullptr) << "allocation " << n;
    }
    platform::FailAllocationAfter(0);
}

TEST(ChannelCursorTest, QueriesOnStoreAAtZero) {
    Fixture a{Low(250), High(300)};
    ChannelCursor& c = *a.cursor;
    EXPECT_EQ(c.Level(), Level::Low);
    EXPECT_EQ(c.NextEdgeAt(), 2u);
    EXPECT_FALSE(c.EdgeWithin(1));
    EXPECT_TRUE(c.EdgeWithin(2));
    EXPECT_FALSE(c.EdgeBefore(1));
    EXPECT_TRUE(c.EdgeBefore(2));
    EXPECT_EQ(a.State().position, 0u);  // queries move nothing
}

TEST(ChannelCursorTest, SkipToNextEdgeOnStoreAStopsOnTheEdgeThenAtTheEnd) {
    Fixture a{Low(250), High(300)};
    ChannelCursor& c = *a.cursor;
    c.SkipToNextEdge();
    EXPECT_EQ(a.State().position, 250u);
    EXPECT_EQ(c.Position(), 2u);
    EXPECT_EQ(c.Level(), Level::High);
    EXPECT_EQ(c.NextEdgeAt(), 0u);  // no level change follows
    c.SkipToNextEdge();
    EXPECT_EQ(a.State().position, 550u);
    EXPECT_EQ(c.Level(), Level::High);
    // At the end every query reports a change at the current sample, and nothing moves.
    EXPECT_EQ(c.NextEdgeAt(), 5u);
    EXPECT_TRUE(c.EdgeWithin(0));
    EXPECT_TRUE(c.EdgeBefore(5));
    EXPECT_FALSE(c.EdgeBefore(4));
    c.SkipToNextEdge();
    EXPECT_EQ(c.MoveTo(100), 0u);
    EXPECT_EQ(a.State().position, 550u);
}

TEST(ChannelCursorTest, MoveToOnStoreAWalksForwardAndRewindsForEarlierTargets) {
    Fixture a{Low(250), High(300)};
    ChannelCursor& c = *a.cursor;
    EXPECT_EQ(c.MoveTo(5), 1u);
    EXPECT_EQ(a.State().runIndex, 1u);
    EXPECT_EQ(a.State().runOffset, 250u);
    EXPECT_EQ(a.State().position, 500u);
    EXPECT_EQ(c.Level(), Level::High);
    EXPECT_EQ(c.MoveTo(1), 0u);
    EXPECT_EQ(a.State().runIndex, 0u);
    EXPECT_EQ(a.State().runOffset, 100u);
    EXPECT_EQ(a.State().position, 100u);
    EXPECT_EQ(c.Level(), Level::Low);
    EXPECT_EQ(c.MoveTo(2), 0u);  // stops short of the change at 250
    EXPECT_EQ(c.MoveTo(3), 1u);
    EXPECT_EQ(a.State().runOffset, 50u);
}

TEST(ChannelCursorTest, MoveBeyondTheEndCountsTheWayAndThenHolds) {
    Fixture a{Low(250), High(300)};
    ChannelCursor& c = *a.cursor;
    EXPECT_EQ(c.MoveTo(9), 1u);
    EXPECT_EQ(a.State().position, 900u);
    EXPECT_EQ(c.Position(), 9u);
    EXPECT_EQ(c.Level(), Level::High);
    EXPECT_EQ(c.MoveTo(2), 0u);
    EXPECT_EQ(a.State().position, 900u);
    c.SkipToNextEdge();
    EXPECT_EQ(a.State().position, 900u);
    EXPECT_EQ(c.NextEdgeAt(), 9u);
}

TEST(ChannelCursorTest, RewindResetsPositionAndPulses) {
    Fixture a{Low(250), High(300)};
    ChannelCursor& c = *a.cursor;
    a.cursor->State()->trackPulses = 1;
    c.MoveTo(9);  // at the end: only a rewind brings it back
    ASSERT_EQ(a.State().shortestPulse, 250u);
    EXPECT_EQ(c.MoveTo(RewindSample), 0u);
    EXPECT_EQ(a.State().position, 0u);
    EXPECT_EQ(a.State().runIndex, 0u);
    EXPECT_EQ(a.State().runOffset, 0u);
    EXPECT_EQ(a.State().pulseLength, 0u);
    EXPECT_EQ(a.State().shortestPulse, NoPulse);
    EXPECT_EQ(c.Level(), Level::Low);
    EXPECT_EQ(c.NextEdgeAt(), 2u);
}

TEST(ChannelCursorTest, StoreBHasNoLevelChange) {
    Fixture b{High(1000)};
    ChannelCursor& c = *b.cursor;
    EXPECT_EQ(c.NextEdgeAt(), 0u);
    EXPECT_TRUE(c.EdgeBefore(0));
    EXPECT_TRUE(c.EdgeWithin(0));  // only at position 0
    c.SkipToNextEdge();
    EXPECT_EQ(c.Position(), 10u);
    EXPECT_EQ(c.Level(), Level::High);
    EXPECT_EQ(c.NextEdgeAt(), 10u);
    Fixture b2{High(1000)};
    b2.cursor->MoveTo(3);
    EXPECT_FALSE(b2.cursor->EdgeWithin(100));  // NextEdgeAt 0 lies below the position
    EXPECT_TRUE(b2.cursor->EdgeBefore(0));
}

TEST(ChannelCursorTest, StoreCShowsBothChangesAtOnePositionOneAfterTheOther) {
    Fixture cc{Low(100), High(0), Low(100)};
    ChannelCursor& c = *cc.cursor;
    c.SkipToNextEdge();
    EXPECT_EQ(cc.State().position, 100u);
    EXPECT_EQ(c.Level(), Level::High);
    EXPECT_EQ(c.NextEdgeAt(), 1u);
    EXPECT_TRUE(c.EdgeWithin(0));
    EXPECT_EQ(c.MoveTo(1), 0u);  // a move to where it stands changes nothing
    EXPECT_EQ(c.Level(), Level::High);
    c.SkipToNextEdge();
    EXPECT_EQ(cc.State().position, 100u);
    EXPECT_EQ(cc.State().runIndex, 2u);
    EXPECT_EQ(c.Level(), Level::Low);
    c.SkipToNextEdge();
    EXPECT_EQ(cc.State().position, 200u);
}

// MoveTo passes zero-length words on its way and at its target, counting each change, so
// the level read afterwards is the one that holds at the target.
TEST(ChannelCursorTest, MoveToCountsZeroLengthWordsItCrosses) {
    struct Case {
        uint64_t target;
        uint32_t changes;
        uint32_t runIndex;
        uint32_t runOffset;
        Level level;
    };
    const Case cases[] = {
        {0, 0, 0, 0, Level::Low},  {1, 2, 2, 0, Level::Low},    {2, 4, 4, 0, Level::Low},
        {3, 5, 5, 0, Level::High}, {4, 5, 5, 100, Level::High}, {6, 5, 5, 100, Level::High},
    };
    for (const Case& k : cases) {
        // Low 100 | glitch | Low 100 | glitch | Low 100 | High 100 (ends on a last-word edge).
        Fixture f{Low(100), High(0), Low(100), High(0), Low(100), High(100)};
        EXPECT_EQ(f.cursor->MoveTo(k.target), k.changes) << "target " << k.target;
        EXPECT_EQ(f.State().runIndex, k.runIndex) << "target " << k.target;
        EXPECT_EQ(f.State().runOffset, k.runOffset) << "target " << k.target;
        EXPECT_EQ(f.cursor->Level(), k.level) << "target " << k.target;
        EXPECT_EQ(f.State().position, k.target * 100);
    }
}

TEST(ChannelCursorTest, ZeroLengthWordAtTheEndOfTheData) {
    Fixture f{Low(100), High(0)};
    EXPECT_EQ(f.cursor->NextEdgeAt(), 1u);
    EXPECT_EQ(f.cursor->MoveTo(1), 1u);
    EXPECT_EQ(f.cursor->Level(), Level::High);
    Fixture g{Low(100), High(0)};
    g.cursor->SkipToNextEdge();
    EXPECT_EQ(g.State().position, 100u);
    EXPECT_EQ(g.cursor->Level(), Level::High);
}

TEST(ChannelCursorTest, EmptyStoreIsAtTheEndFromTheStart) {
    Fixture e{};
    ChannelCursor& c = *e.cursor;
    EXPECT_EQ(c.Position(), 0u);
    EXPECT_EQ(c.Level(), Level::Low);
    EXPECT_EQ(c.NextEdgeAt(), 0u);
    EXPECT_TRUE(c.EdgeWithin(0));
    EXPECT_TRUE(c.EdgeBefore(0));
    EXPECT_EQ(c.MoveTo(7), 0u);
    EXPECT_EQ(e.State().position, 0u);
    c.SkipToNextEdge();
    EXPECT_EQ(e.State().position, 0u);
}

TEST(ChannelCursorTest, TrackedPulsesRecordTheShortestCompletedPulse) {
    Fixture a{Low(250), High(300), Low(120), High(500)};
    a.cursor->State()->trackPulses = 1;
    a.cursor->SkipToNextEdge();
    EXPECT_EQ(a.State().shortestPulse, 250u);
    EXPECT_EQ(a.State().pulseLength, 0u);
    // Part of a pulse passed by MoveTo counts towards it.
    a.cursor->MoveTo(4);
    EXPECT_EQ(a.State().pulseLength, 150u);
    a.cursor->SkipToNextEdge();
    EXPECT_EQ(a.State().shortestPulse, 250u);  // the High pulse was 300
    EXPECT_EQ(a.cursor->MoveTo(7), 1u);
    EXPECT_EQ(a.State().shortestPulse, 120u);

    Fixture quiet{Low(250), High(300)};
    quiet.cursor->SkipToNextEdge();
    EXPECT_EQ(quiet.State().shortestPulse, NoPulse);  // not tracked
}

TEST(ChannelCursorTest, RunsSplitAtTheWordLimitCountAsOneRun) {
    TestRunStore store;
    Waveform wave(store, Level::High);
    store.Extend(2147483647ull + 100);
    ASSERT_EQ(store.RunCount(), 2u);
    ASSERT_EQ(store.Word(0), High(2147483647));
    wave.LevelTo(Level::Low);
    store.Extend(100);
    CursorPtr skip(ChannelCursor::Create(&store.Header()));
    skip->SkipToNextEdge();
    EXPECT_EQ(skip->State()->position, 2147483747ull);
    EXPECT_EQ(skip->Level(), Level::Low);
    CursorPtr from(ChannelCursor::Create(&store.Header()));
    EXPECT_EQ(from->NextEdgeAt(), 21474837u);
    EXPECT_EQ(from->MoveTo(21474837), 0u);  // across the seam between the two High words
    EXPECT_EQ(from->State()->runIndex, 1u);
    EXPECT_EQ(from->State()->runOffset, 53u);
    EXPECT_EQ(from->Level(), Level::High);
    EXPECT_EQ(from->MoveTo(21474838), 1u);
    EXPECT_EQ(from->Level(), Level::Low);
}

// Distances above 2147483647 samples: a Low run of 5000000000 samples, then High.
TEST(ChannelCursorTest, LongMovesAndLongRuns) {
    TestRunStore store;
    Waveform wave(store, Level::Low);
    wave.Hold(5000000000ull);
    wave.LevelTo(Level::High);
    wave.Hold(10);
    CursorPtr c(ChannelCursor::Create(&store.Header()));
    EXPECT_EQ(c->NextEdgeAt(), 5000000000ull);
    EXPECT_TRUE(c->EdgeBefore(5000000000ull));
    EXPECT_FALSE(c->EdgeWithin(4294967295u));
    EXPECT_EQ(c->MoveTo(4999999999ull), 0u);
    EXPECT_EQ(c->Level(), Level::Low);
    EXPECT_EQ(WalkedPosition(store, *c->State()), 499999999900ull);
    EXPECT_EQ(c->MoveTo(5000000005ull), 1u);
    EXPECT_EQ(c->Level(), Level::High);
    EXPECT_EQ(WalkedPosition(store, *c->State()), 500000000500ull);
    EXPECT_EQ(c->MoveTo(RewindSample), 0u);
    c->SkipToNextEdge();
    EXPECT_EQ(c->Position(), 5000000000ull);
    EXPECT_EQ(c->Level(), Level::High);
}

// Words of one level beyond 16777216: one call looks at no more than that many runs.
TEST(ChannelCursorTest, EdgeSearchesStopAfterTheRunLimit) {
    TestRunStore store;
    Waveform wave(store, Level::High);
    store.Extend(uint64_t{CursorWalkLimit + 2} * 2147483647ull);
    ASSERT_EQ(store.RunCount(), CursorWalkLimit + 2);
    wave.LevelTo(Level::Low);
    store.Extend(100);
    CursorPtr c(ChannelCursor::Create(&store.Header()));
    const uint64_t limitPosition = uint64_t{CursorWalkLimit} * 2147483647ull;
    EXPECT_EQ(c->NextEdgeAt(), limitPosition / 100);
    c->SkipToNextEdge();
    EXPECT_EQ(c->State()->position, limitPosition);
    EXPECT_EQ(c->State()->runIndex, CursorWalkLimit);
    EXPECT_EQ(c->State()->runOffset, 0u);
    EXPECT_EQ(c->Level(), Level::High);
    c->SkipToNextEdge();
    EXPECT_EQ(c->State()->position, limitPosition + 2 * 2147483647ull);
    EXPECT_EQ(c->Level(), Level::Low);
}

// 40000 alternating runs of 1, 2 or 3 samples across chunks of 16384 words; the lengths make
// every chunk read differently, so a walk that keeps reading an earlier chunk shows.
TEST(ChannelCursorTest, WalksAcrossChunkBoundaries) {
    TestRunStore store;
    Waveform wave(store, Level::Low);
    std::vector<uint64_t> edges;  // sample where word n + 1 starts
    for (uint32_t n = 0; n < 40000; ++n) {
        wave.Hold(1 + (n * 7 + n / 5) % 3);
        wave.Toggle();
        edges.push_back(wave.Now());
    }
    ASSERT_EQ(store.Header().chunkCount, 3u);
    CursorPtr c(ChannelCursor::Create(&store.Header()));
    EXPECT_EQ(c->MoveTo(edges[16381]), 16382u);
    EXPECT_EQ(c->State()->runIndex, 16382u);
    EXPECT_EQ(c->MoveTo(edges[16384]), 3u);
    EXPECT_EQ(c->State()->runIndex, 16385u);
    EXPECT_EQ(c->Level(), Level::High);
    EXPECT_EQ(c->NextEdgeAt(), edges[16385]);
    for (uint32_t n = 16385; n < 32770; ++n) {
        c->SkipToNextEdge();
        ASSERT_EQ(c->Position(), edges[n]) << "word " << n + 1;
        ASSERT_EQ(c->Level(), n % 2 ? Level::Low : Level::High) << "word " << n + 1;
    }
    EXPECT_EQ(c->MoveTo(RewindSample), 0u);
    EXPECT_EQ(c->MoveTo(edges[39998] + 1), 39999u);
    EXPECT_EQ(c->MoveTo(edges[39999]), 1u);  // the trailing zero-length word at the end
    EXPECT_EQ(c->State()->runIndex, 40000u);
}

TEST(ChannelCursorTest, FollowsAHeaderThatGrowsBetweenOperations) {
    TestRunStore store;
    Waveform wave(store, Level::Low);
    wave.Hold(1);
    CursorPtr c(ChannelCursor::Create(&store.Header()));
    c->SkipToNextEdge();  // no change stored: to the end
    EXPECT_EQ(c->Position(), 1u);
    wave.Hold(2);  // the last word grows
    EXPECT_EQ(c->NextEdgeAt(), 0u);
    c->SkipToNextEdge();
    EXPECT_EQ(c->Position(), 3u);
    wave.LevelTo(Level::High);
    wave.Hold(4);
    EXPECT_EQ(c->NextEdgeAt(), 3u);  // the change at the old end is still ahead
    EXPECT_EQ(c->MoveTo(5), 1u);
    EXPECT_EQ(c->Level(), Level::High);
    EXPECT_EQ(WalkedPosition(store, *c->State()), 500u);

    // Growing into a new chunk moves the test store's chunk table; the cursor follows it.
    while (store.RunCount() < RunWordsPerChunk) {
        wave.Toggle();
        wave.Hold(1);
    }
    c->MoveTo(wave.Now());
    ASSERT_EQ(c->State()->position, store.EndPosition());
    const ChunkEntry* oldTable = store.Header().chunkTable;
    for (int n = 0; n < 3; ++n) {
        wave.Toggle();
        wave.Hold(1);
    }
    ASSERT_NE(store.Header().chunkTable, oldTable);
    const uint64_t before = c->Position();
    EXPECT_EQ(c->MoveTo(before + 3), 3u);
    EXPECT_EQ(c->Level(), wave.CurrentLevel());
    EXPECT_EQ(WalkedPosition(store, *c->State()), store.EndPosition());
}

// Start position of every word, for checking cursor states on large stores.
class WordStarts {
public:
    void Load(const TestRunStore& store) {
        starts_.assign(1, 0);
        for (uint32_t n = 0; n < store.RunCount(); ++n) starts_.push_back(starts_.back() + RunLength(store.Word(n)));
    }
    uint64_t Walked(const CursorState& state) const { return starts_.at(state.runIndex) + state.runOffset; }

private:
    std::vector<uint64_t> starts_;
};

// What every cursor operation must give, derived from the list of level changes alone.
class ReferenceCursor {
public:
    void Load(const TestRunStore& store) {
        changes_.clear();
        initial_ = store.RunCount() ? RunLevel(store.Word(0)) : Level::Low;
        uint64_t at = 0;
        for (uint32_t n = 0; n < store.RunCount(); ++n) {
            if (n > 0 && RunLevel(store.Word(n)) != RunLevel(store.Word(n - 1)))
                changes_.push_back({at, RunLevel(store.Word(n))});
            at += RunLength(store.Word(n));
        }
        end_ = at;
    }
    uint64_t RawPosition() const { return position_; }
    uint64_t Position() const { return position_ / 100; }
    Level CurrentLevel() const { return passed_ == 0 ? initial_ : changes_[passed_ - 1].second; }
    uint32_t MoveTo(uint64_t sample) {
        if (sample == RewindSample) {
            position_ = passed_ = 0;
            return 0;
        }
        if (position_ >= end_) return 0;
        const uint64_t goal = sample * 100;
        if (goal < position_) {
            if (sample >= position_ / 100) return 0;
            position_ = passed_ = 0;
        }
        if (goal == position_) return 0;
        const size_t before = passed_;
        while (passed_ < changes_.size() && changes_[passed_].first <= goal) ++passed_;
        position_ = goal;
        return static_cast<uint32_t>(passed_ - before);
    }
    void SkipToNextEdge() {
        if (position_ >= end_) return;
        position_ = passed_ < changes_.size() ? changes_[passed_++].first : end_;
    }
    uint64_t NextEdgeAt() const {
        if (position_ >= end_) return position_ / 100;
        return passed_ < changes_.size() ? changes_[passed_].first / 100 : 0;
    }
    uint64_t NextChange() const {
        if (position_ >= end_ || passed_ >= changes_.size()) return NoFurtherChange;
        return changes_[passed_].first / 100;
    }

private:
    std::vector<std::pair<uint64_t, Level>> changes_;
    Level initial_ = Level::Low;
    uint64_t end_ = 0;
    uint64_t position_ = 0;
    size_t passed_ = 0;
};

void GrowRandomly(TestRunStore& store, std::mt19937& random, int steps) {
    for (int i = 0; i < steps; ++i) {
        switch (random() % 6) {
            case 0:
                store.LevelTo(store.CurrentLevel() == Level::High ? Level::Low : Level::High);
                break;                                        // may leave a zero-length word
            case 1: store.Extend(1 + random() % 250); break;  // between sample boundaries
            default: store.ExtendSamples(1 + random() % 5); break;
        }
    }
}

// Random stores (zero-length words, runs between sample boundaries, several chunks, growth
// between operations) against the reference; after every operation runIndex and runOffset
// must name the place where position stands.
TEST(ChannelCursorTest, AgreesWithAReferenceOnRandomStores) {
    std::mt19937 random(20240611);
    for (int round = 0; round < 6; ++round) {
        TestRunStore store;
        GrowRandomly(store, random, round == 5 ? 150000 : 400);
        if (round == 5) {
            ASSERT_GE(store.Header().chunkCount, 2u);
        }
        CursorPtr cursor(ChannelCursor::Create(&store.Header()));
        ReferenceCursor reference;
        reference.Load(store);
        WordStarts starts;
        starts.Load(store);
        for (int op = 0; op < 5000; ++op) {
            const uint64_t here = reference.Position();
            switch (random() % 10) {
                case 0:
                case 1:
                case 2: cursor->SkipToNextEdge(), reference.SkipToNextEdge(); break;
                case 3:
                case 4: {
                    const uint64_t target = here + random() % 4;
                    ASSERT_EQ(cursor->MoveTo(target), reference.MoveTo(target)) << "round " << round << " op " << op;
                    break;
                }
                case 5: {
                    const uint64_t target = random() % (store.EndSample() + 8);
                    ASSERT_EQ(cursor->MoveTo(target), reference.MoveTo(target)) << "round " << round << " op " << op;
                    break;
                }
                case 6:
                    if (random() % 8 == 0) cursor->MoveTo(RewindSample), reference.MoveTo(RewindSample);
                    break;
                case 7:
                    // Reloading the big store's reference is slow: grow it less often.
                    if (reference.RawPosition() <= store.EndPosition() && (round != 5 || random() % 10 == 0)) {
                        GrowRandomly(store, random, 1 + random() % 4);
                        reference.Load(store);
                        starts.Load(store);
                    }
                    break;
                default: {
                    const uint32_t window = random() % 6;
                    const uint64_t edge = reference.NextEdgeAt();
                    ASSERT_EQ(cursor->EdgeWithin(window), edge >= here && edge - here <= window);
                    ASSERT_EQ(cursor->EdgeBefore(here + window), edge <= here + window);
                    break;
                }
            }
            const CursorState& state = *cursor->State();
            ASSERT_EQ(state.position, reference.RawPosition()) << "round " << round << " op " << op;
            ASSERT_EQ(cursor->Level(), reference.CurrentLevel()) << "round " << round << " op " << op;
            ASSERT_EQ(cursor->NextEdgeAt(), reference.NextEdgeAt()) << "round " << round << " op " << op;
            ASSERT_EQ(cursor->NextChange(), reference.NextChange()) << "round " << round << " op " << op;
            ASSERT_EQ(cursor->NextChangeFrom(cursor->Position()), reference.NextChange())
                << "round " << round << " op " << op;
            if (store.RunCount() != 0) {
                ASSERT_LT(state.runIndex, store.RunCount());
                ASSERT_LE(state.runOffset, RunLength(store.Word(state.runIndex)));
                const uint64_t expected = state.position < store.EndPosition() ? state.position : store.EndPosition();
                ASSERT_EQ(starts.Walked(state), expected) << "round " << round << " op " << op;
            }
        }
    }
}

// NextChange names the two cases NextEdgeAt answers with 0 apart, and the end of the data.
TEST(ChannelCursorTest, NextChangeTellsNoChangeFromAChangeInSampleZero) {
    Fixture early{Low(50), High(300)};  // a change inside sample 0
    EXPECT_EQ(early.cursor->NextEdgeAt(), 0u);
    EXPECT_EQ(early.cursor->NextChange(), 0u);
    Fixture b{High(1000)};  // no change at all
    EXPECT_EQ(b.cursor->NextEdgeAt(), 0u);
    EXPECT_EQ(b.cursor->NextChange(), NoFurtherChange);
    b.cursor->SkipToNextEdge();  // at the end of the data
    EXPECT_EQ(b.cursor->NextEdgeAt(), 10u);
    EXPECT_EQ(b.cursor->NextChange(), NoFurtherChange);
    Fixture c{Low(100), High(0), Low(100)};
    EXPECT_EQ(c.cursor->NextChange(), 1u);
    c.cursor->SkipToNextEdge();
    EXPECT_EQ(c.cursor->NextChange(), 1u);  // the second change at the same place
    c.cursor->SkipToNextEdge();
    EXPECT_EQ(c.cursor->NextChange(), NoFurtherChange);
    Fixture empty{};
    EXPECT_EQ(empty.cursor->NextChange(), NoFurtherChange);
}

// Whether the next changes are ones the walk takes, worked out by the cursor: each right
// after one word (not a run split over words), in the loaded chunk, followed by a word with
// a length, and within reach of the origin.
bool PlainChangesAhead(const TestRunStore& store, const ChannelCursor& from, uint32_t count, uint32_t loadChunk,
                       uint64_t origin) {
    CursorPtr copy(ChannelCursor::Create(const_cast<RunStoreHeader*>(&const_cast<TestRunStore&>(store).Header())));
    *copy->State() = *from.State();
    for (uint32_t k = 0; k < count; ++k) {
        const CursorState& state = *copy->State();
        const Level before = copy->Level();
        const uint32_t index = state.runIndex;
        if (index + 1 >= store.RunCount() || (index + 1) / RunWordsPerChunk != loadChunk) return false;
        if (state.position + (RunLength(store.Word(index)) - state.runOffset) - origin >= EdgeWalkReach) return false;
        copy->SkipToNextEdge();
        if (copy->State()->runIndex != index + 1 || copy->Level() == before ||
            RunLength(store.Word(copy->State()->runIndex)) == 0) {
            return false;
        }
    }
    return true;
}

void ExpectSameState(const CursorState& got, const CursorState& want, const char* what, int op) {
    EXPECT_EQ(got.position, want.position) << what << " op " << op;
    EXPECT_EQ(got.runIndex, want.runIndex) << what << " op " << op;
    EXPECT_EQ(got.runOffset, want.runOffset) << what << " op " << op;
    EXPECT_EQ(got.pulseLength, want.pulseLength) << what << " op " << op;
}

// The fast form against the cursor and its reference: every move the walk makes, stored
// back, leaves the cursor's state exactly as the cursor's own operation does; it makes the
// move exactly when the store allows it (the target or changes in the loaded chunk, inside
// the data, within reach) and otherwise moves nothing.
TEST(EdgeWalkTest, MovesAsTheCursorDoesAndRefusesExactlyWhatItCannotFollow) {
    std::mt19937 random(77);
    int totalMoves = 0, totalRefusals = 0;
    // A short store walked to its end; a longer one; one with runs of the longest word
    // (changes and targets beyond the reach); one of two chunks, walked across the seam.
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        TestRunStore store;
        GrowRandomly(store, random, round == 3 ? 120000 : round == 1 ? 20000 : 2000);
        uint32_t startWord = round == 3 ? RunWordsPerChunk - 40 : 0;
        if (round == 2) {
            // Runs split over words of one level, with and without length, among the longest words.
            startWord = store.RunCount() > 5 ? store.RunCount() - 5 : 0;
            for (RunWord word : {High(250), High(350), Low(120), Low(500), High(RunLengthMask), Low(300),
                                 High(RunLengthMask), High(900), Low(RunLengthMask), Low(200), High(250),
                                 Low(RunLengthMask), High(400), High(0), Low(100), Low(0), High(700)}) {
                store.AppendRawWord(word);
            }
            GrowRandomly(store, random, 300);
        }
        // Every store ends low: a walk that looked past the last word would meet a plain
        // change there, since the words beyond are filled with a high level and a length.
        store.LevelTo(Level::Low);
        store.ExtendSamples(3);
        CursorPtr cursor(ChannelCursor::Create(&store.Header()));
        CursorPtr walked(ChannelCursor::Create(&store.Header()));
        ReferenceCursor reference;
        reference.Load(store);
        uint64_t startPosition = 0;
        for (uint32_t n = 0; n < startWord; ++n) startPosition += RunLength(store.Word(n));
        cursor->MoveTo(startPosition / 100), reference.MoveTo(startPosition / 100);
        int moves = 0, refusals = 0;
        // Back to the start place, and to the last words, again and again: the seam of the
        // chunks, the longest words and the end of the data are met many times.
        uint64_t nearEnd = 0;
        for (uint32_t n = 0; n + 20 < store.RunCount(); ++n) nearEnd += RunLength(store.Word(n));
        for (int op = 0, jumps = 0; op < 6000; ++op) {
            const bool pastSeam = round == 3 && cursor->State()->runIndex > RunWordsPerChunk + 20;
            if (cursor->State()->position >= store.EndPosition() || pastSeam) {
                if (++jumps > 60) break;
                const uint64_t back = jumps % 2 == 0 || round == 3 ? startPosition : nearEnd;
                cursor->MoveTo(RewindSample), reference.MoveTo(RewindSample);
                cursor->MoveTo(back / 100), reference.MoveTo(back / 100);
            }
            // A new origin now and then: the sample the cursor stands in, or a few before.
            const uint64_t here = cursor->Position();
            const uint64_t back = random() % 3;
            const uint64_t origin = (here >= back ? here - back : 0) * 100;
            EdgeWalk walk;
            const bool loadable = cursor->State()->runOffset < RunLength(store.Word(cursor->State()->runIndex));
            ASSERT_EQ(walk.Load(*cursor, origin), loadable) << op;
            // Neither a cursor that tracks pulses nor an origin out of reach behind it loads.
            if (op % 7 == 0 && cursor->State()->position >= EdgeWalkReach) {
                EdgeWalk far;
                EXPECT_FALSE(far.Load(*cursor, cursor->State()->position - EdgeWalkReach)) << op;
                EXPECT_EQ(far.Load(*cursor, cursor->State()->position - EdgeWalkReach + 1), loadable) << op;
            }
            if (op % 5 == 0) {
                EdgeWalk ahead;
                EXPECT_FALSE(ahead.Load(*cursor, cursor->State()->position + 1)) << op;  // the origin past the place
            }
            if (op % 11 == 0) {
                cursor->State()->trackPulses = 1;
                EdgeWalk tracking;
                EXPECT_FALSE(tracking.Load(*cursor, origin)) << op;
                cursor->State()->trackPulses = 0;
            }
            if (!walk.Load(*cursor, origin)) {
                cursor->SkipToNextEdge(), reference.SkipToNextEdge();
                continue;
            }
            const uint32_t loadChunk = cursor->State()->runIndex / RunWordsPerChunk;
            for (int step = 0; step < 20; ++step, ++op) {
                const CursorState before = *cursor->State();
                bool moved;
                if (random() % 2 == 0) {
                    // MoveTo a sample start after the place: near, farther, or beyond the reach.
                    const uint32_t kind = random() % 8;
                    const uint64_t beyond = (origin + EdgeWalkReach + 99) / 100;  // a target at the reach or past it
                    const uint64_t sample = kind == 0   ? beyond + random() % 64
                                            : kind == 1 ? beyond + random() % 21474800
                                                        : cursor->Position() + 1 + random() % (kind < 4 ? 400 : 4);
                    const uint64_t target = sample * 100 - origin;
                    CursorPtr probe(ChannelCursor::Create(&store.Header()));
                    *probe->State() = before;
                    probe->MoveTo(sample);
                    // A target inside the current word is taken even beyond the reach.
                    const bool possible = sample * 100 < store.EndPosition() &&
                                          probe->State()->runIndex / RunWordsPerChunk == loadChunk &&
                                          (target < EdgeWalkReach || probe->State()->runIndex == before.runIndex);
                    moved = walk.MoveTo(static_cast<uint32_t>(target));
                    ASSERT_EQ(moved, possible) << "MoveTo " << sample << " op " << op;
                    if (moved) {
                        cursor->MoveTo(sample), reference.MoveTo(sample);
                        EXPECT_EQ(walk.Place(), target);
                    }
                } else {
                    const uint32_t count = 1 + random() % EdgeWalkMostChanges;
                    uint32_t changes[EdgeWalkMostChanges];
                    const bool possible = PlainChangesAhead(store, *cursor, count, loadChunk, origin);
                    // PeekChanges, and PeekChange one by one, must agree.
                    uint32_t one[1], two[2], three[3];
                    moved = count == 1   ? walk.PeekChanges(one)
                            : count == 2 ? walk.PeekChanges(two)
                                         : walk.PeekChanges(three);
                    const uint32_t* peeked = count == 1 ? one : count == 2 ? two : three;
                    std::copy(peeked, peeked + count, changes);
                    bool stepwise = true;
                    for (uint32_t k = 0; k < count && stepwise; ++k) {
                        uint32_t change = 0;
                        stepwise = walk.PeekChange(k, k == 0 ? 0 : changes[k - 1], change);
                        if (stepwise && moved) {
                            EXPECT_EQ(change, changes[k]) << "change " << k << " op " << op;
                        }
                    }
                    EXPECT_EQ(stepwise, moved) << "op " << op;
                    ASSERT_EQ(moved, possible) << "PeekChanges " << count << " op " << op;
                    if (moved) {
                        EXPECT_EQ(cursor->NextChange(), (origin + changes[0]) / 100);
                        for (uint32_t k = 0; k < count; ++k) {
                            cursor->SkipToNextEdge(), reference.SkipToNextEdge();
                            EXPECT_EQ(cursor->State()->position, origin + changes[k]) << "change " << k << " op " << op;
                        }
                        walk.TakeChanges(count, changes[count - 1]);
                    }
                }
                moves += moved ? 1 : 0;
                refusals += moved ? 0 : 1;
                walk.Store(*walked);
                ExpectSameState(*walked->State(), *cursor->State(), moved ? "moved" : "refused", op);
                EXPECT_EQ(walk.High(), cursor->Level() == Level::High) << op;
                EXPECT_EQ(cursor->State()->position, reference.RawPosition()) << op;
                if (!moved) {
                    // Past what the walk refused, with the cursor itself.
                    cursor->SkipToNextEdge(), reference.SkipToNextEdge();
                    break;
                }
            }
        }
        EdgeWalk atEnd;
        cursor->MoveTo(store.EndSample() + 5);
        EXPECT_FALSE(atEnd.Load(*cursor, 0));  // beyond the end of the data
        totalMoves += moves;
        totalRefusals += refusals;
    }
    TestRunStore empty;
    CursorPtr none(ChannelCursor::Create(&empty.Header()));
    EdgeWalk nothing;
    EXPECT_FALSE(nothing.Load(*none, 0));
    EXPECT_GT(totalMoves, 1500);
    EXPECT_GT(totalRefusals, 200);
}

}  // namespace
