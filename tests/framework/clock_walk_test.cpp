// The clock walk's bulk path against its reference, the cursors edge by edge: on the same
// capture both deliver the same rising edges with the same levels and places read (just
// before the edge too, when asked) and the same falls, stop for the watched line at the
// same places, post the same progress and leave every cursor in the same place. One row per
// guard of the bulk path, each built so that the guard decides, walked without and with the
// reads before the edges.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <analyzer_framework/clock_walk.h>

#include "support/bulk_walks.h"
#include "walk_harness.h"

namespace {

// Channel 0 sets the capture's end; the clock, three sampled lines and the watched one follow.
constexpr uint32_t Clock = 1, FirstSampled = 2, Watched = 5, Lines = 6;
constexpr uint32_t None = 99;

struct Rise {
    uint64_t sample;
    bool high[ClockSampledLines];
    bool highBefore[ClockSampledLines];
    uint64_t readAt[ClockSampledLines];
    bool fell;
    uint64_t fall;
    uint32_t lastProgress;  // as the edge before left it
    uint32_t repeatCount;
    bool operator==(const Rise&) const = default;
};

struct Trace {
    std::vector<Rise> rises;
    std::vector<uint64_t> watchedStops;  // the clock's sample at each stop for the watched line
    std::vector<CursorPlace> cursors;
    bool fellAtEnd = false;  // the clock fell after its last rising edge, at fallAtEnd
    uint64_t fallAtEnd = 0;
    uint64_t bulkEdges = 0;
    bool operator==(const Trace& o) const {
        return rises == o.rises && watchedStops == o.watchedStops && cursors == o.cursors && fellAtEnd == o.fellAtEnd &&
               fallAtEnd == o.fallAtEnd;
    }
};

struct Row {
    const char* what;
    void (*draw)(TestCapture& capture);
    uint32_t sampled[ClockSampledLines];  // channels, or None
    bool watched;
    bool trackPulses;  // the clock's cursor keeps its shortest pulse
    bool bulkTakes;    // the bulk path takes some edges
};

// readBefore: the sampled lines also read just before each edge, as ClockLines has it.
Trace Walk(TestCapture& capture, const Row& row, bool bulk, uint32_t readBefore) {
    Trace trace;
    WalkHarness harness([&](WalkHarness& h) {
        ClockLines lines;
        lines.clock = h.Cursor(Clock);
        for (uint32_t i = 0; i < ClockSampledLines; ++i)
            lines.sampled[i] = row.sampled[i] == None ? nullptr : h.Cursor(row.sampled[i]);
        if (row.watched) lines.watched = h.Cursor(Watched);
        lines.readBefore = readBefore;
        for (ChannelCursor* cursor : {lines.clock, lines.sampled[0], lines.sampled[1], lines.sampled[2], lines.watched})
            if (cursor) cursor->MoveTo(RewindSample);
        if (row.trackPulses) lines.clock->State()->trackPulses = 1;
        ClockWalk walk(lines);
        const AnalyzerHostBlock& block = *h.HostBlock();
        auto onRise = [&](const ClockEdge& edge) {
            Rise rise{edge.sample, {}, {}, {}, edge.fell, edge.fall, block.lastProgress, block.repeatCount};
            for (uint32_t i = 0; i < ClockSampledLines; ++i) {
                if (lines.sampled[i] == nullptr) continue;
                rise.high[i] = edge.high[i];
                if ((readBefore >> i & 1u) != 0) rise.highBefore[i] = edge.highBefore[i];
                rise.readAt[i] = edge.ReadAt(i);
            }
            trace.rises.push_back(rise);
        };
        while (walk.Run(h.Report(), onRise) == ClockWaitEnd::WatchedChange) {
            trace.watchedStops.push_back(lines.clock->Position());
            // As a reset would: past the change (and past the release after a low pulse),
            // the clock moved up to it.
            lines.watched->SkipToNextEdge();
            if (lines.watched->Level() == Level::Low) lines.watched->SkipToNextEdge();
            if (lines.watched->Position() >= lines.clock->Position()) lines.clock->MoveTo(lines.watched->Position());
        }
        trace.fellAtEnd = walk.FellSinceLastRise(trace.fallAtEnd);
    });
    BulkWalks walks(bulk);
    RunToParkHere(harness, capture.Info());
    trace.bulkEdges = walks.Steps();
    for (uint32_t channel = 1; channel < Lines; ++channel)
        trace.cursors.push_back(PlaceOf(harness.HostBlock()->channelCursors[channel]));
    return trace;
}

// Random clocked traffic in hundredths: phases of 0.3 to 3.7 samples (several edges in one
// sample), random levels on the sampled lines, now and then a glitch pair of no length and
// a watched pulse; tens of thousands of words a line, across chunk seams.
void Traffic(TestCapture& capture, uint32_t seed, uint32_t clocks, bool watchedPulses) {
    std::mt19937 random(seed);
    const uint32_t phases[] = {30, 100, 100, 150, 200, 250, 370};
    auto level = [](bool high) { return high ? Level::High : Level::Low; };
    auto extendAll = [&](uint64_t hundredths) {
        for (uint32_t line = 1; line < Lines; ++line) capture.Channel(line).Extend(hundredths);
    };
    capture.Channel(Watched).LevelTo(Level::High);
    extendAll(350);
    for (uint32_t n = 0; n < clocks; ++n) {
        capture.Channel(Clock).LevelTo(Level::Low);
        for (uint32_t line = FirstSampled; line < Watched; ++line) capture.Channel(line).LevelTo(level(random() & 1));
        if (random() % 100 == 0) {
            TestRunStore& line = capture.Channel(1 + random() % (Lines - 1));
            const Level was = line.CurrentLevel();
            line.LevelTo(was == Level::High ? Level::Low : Level::High);
            line.LevelTo(was);
        }
        if (watchedPulses && random() % 200 == 0) capture.Channel(Watched).LevelTo(Level::Low);
        extendAll(phases[random() % 7]);
        capture.Channel(Clock).LevelTo(Level::High);
        if (watchedPulses) capture.Channel(Watched).LevelTo(Level::High);
        extendAll(phases[random() % 7]);
    }
    extendAll(500);
}

// Whole samples only: a clock of four samples a period, the other lines changing with it,
// on every line but those in `skip`.
void Clocks(TestCapture& capture, uint32_t clocks, uint32_t skip = 0) {
    for (uint32_t n = 0; n < clocks; ++n) {
        for (uint32_t line = 1; line < Lines; ++line) {
            if (skip >> line & 1u) continue;
            TestRunStore& store = capture.Channel(line);
            store.LevelTo(line == Clock ? Level::Low : (n >> (line - 1) & 1) ? Level::High : Level::Low);
            store.ExtendSamples(2);
            if (line == Clock) store.LevelTo(Level::High);
            store.ExtendSamples(2);
        }
    }
}

// The clock on whole samples, channel 0 ending at 7001, and a watched low pulse from 6990
// to 7100: after the caller's move past it, the clock stands beyond the end of channel 0.
void WatchedPulseAcrossTheEnd(TestCapture& c) {
    Clocks(c, 4000, 1u << Watched);
    c.Channel(0).ExtendSamples(7001);
    TestRunStore& watched = c.Channel(Watched);
    watched.LevelTo(Level::High);
    watched.ExtendSamples(6990);
    watched.LevelTo(Level::Low);
    watched.ExtendSamples(110);
    watched.LevelTo(Level::High);
    watched.ExtendSamples(9000);
}

const Row Rows[] = {
    {"random traffic across chunk seams, zero-length glitches",
     [](TestCapture& c) { Traffic(c, 1, 30000, false); },
     {2, 3, 4},
     false,
     false,
     true},
    {"random traffic with watched pulses",
     [](TestCapture& c) { Traffic(c, 2, 30000, true); },
     {2, 3, 4},
     true,
     false,
     true},
    {"only the second sampled line",
     [](TestCapture& c) { Traffic(c, 3, 5000, false); },
     {None, 3, None},
     false,
     false,
     true},
    {"no sampled line", [](TestCapture& c) { Traffic(c, 4, 5000, false); }, {None, None, None}, false, false, true},
    // A channel given to two lines has one cursor, which only the reference moves right.
    {"a sampled line on the clock's channel",
     [](TestCapture& c) { Clocks(c, 3000); },
     {Clock, 3, 4},
     false,
     false,
     false},
    {"two sampled lines on one channel", [](TestCapture& c) { Clocks(c, 3000); }, {2, 2, 4}, false, false, false},
    {"the watched line on a sampled line's channel",
     [](TestCapture& c) { Clocks(c, 3000); },
     {2, 3, Watched},
     true,
     false,
     false},
    // The watched line changes inside a sample: after the caller moves it there, the
    // reference takes the next edge.
    {"the watched line changing inside samples",
     [](TestCapture& c) {
         Clocks(c, 2000, 1u << Watched);
         TestRunStore& watched = c.Channel(Watched);
         watched.LevelTo(Level::High);
         for (int n = 0; n < 200; ++n) {
             watched.Extend(3950);
             watched.LevelTo(watched.CurrentLevel() == Level::High ? Level::Low : Level::High);
         }
     },
     {2, 3, 4},
     true,
     false,
     true},
    // Progress is routine only before the end of channel 0: beyond it the reference parks.
    {"channel 0 ending inside the clocks",
     [](TestCapture& c) {
         Clocks(c, 4000);
         c.Channel(0).ExtendSamples(7001);
     },
     {2, 3, 4},
     false,
     false,
     true},
    // The caller's move after a watched change can put the clock past the end of channel 0.
    {"a watched pulse across the end of channel 0", WatchedPulseAcrossTheEnd, {2, 3, 4}, true, false, true},
    {"a watched pulse across the end of channel 0, no sampled line",
     WatchedPulseAcrossTheEnd,
     {None, None, None},
     true,
     false,
     true},
    // The watched line's data ends before the clock's: the walks cannot move it there.
    {"the watched line ending before the clock",
     [](TestCapture& c) {
         Clocks(c, 3000, 1u << Watched);
         c.Channel(Watched).LevelTo(Level::High);
         c.Channel(Watched).ExtendSamples(5001);
     },
     {2, 3, 4},
     true,
     false,
     true},
    // Offsets of the walks stay below 2^31 hundredths: a quiet clock of 25M samples.
    {"a clock pause longer than the walks' reach",
     [](TestCapture& c) {
         Clocks(c, 500);
         for (uint32_t line = 1; line < Lines; ++line) c.Channel(line).ExtendSamples(25000000);
         Clocks(c, 500);
     },
     {2, 3, 4},
     false,
     false,
     true},
    // Without sampled lines only the clock's own offsets keep the walk within its reach:
    // slow clocks, 8000 periods of 6000 samples in one chunk of words, 48M samples.
    {"slow clocks past the walks' reach, no sampled line",
     [](TestCapture& c) {
         for (int n = 0; n < 8000; ++n) {
             c.Channel(Clock).LevelTo(Level::Low);
             c.Channel(Clock).ExtendSamples(3000);
             c.Channel(Clock).LevelTo(Level::High);
             c.Channel(Clock).ExtendSamples(3000);
         }
     },
     {None, None, None},
     false,
     false,
     true},
    // Words of one level side by side, and words of no length: no plain change.
    {"clock words split at one level and of no length",
     [](TestCapture& c) {
         for (int n = 0; n < 3000; ++n) {
             TestRunStore& clock = c.Channel(Clock);
             clock.AppendRawWord(200);
             if (n % 7 == 0) clock.AppendRawWord(100);                      // the low level goes on in a second word
             clock.AppendRawWord(RunLevelBit | (n % 11 == 0 ? 0u : 300u));  // no length: no rising edge
             for (uint32_t line = FirstSampled; line < Lines; ++line) {
                 c.Channel(line).LevelTo(n & 1 ? Level::High : Level::Low);
                 c.Channel(line).Extend(n % 11 == 0 ? 200 : n % 7 == 0 ? 600 : 500);
             }
         }
     },
     {2, 3, 4},
     false,
     false,
     true},
    // A sampled line's data ends before the clock's: it is read at its end from there on.
    {"a sampled line ending before the clock",
     [](TestCapture& c) {
         Clocks(c, 3000, 1u << 3);
         c.Channel(3).LevelTo(Level::High);
         c.Channel(3).ExtendSamples(5001);
     },
     {2, 3, 4},
     false,
     false,
     true},
    // Two rising edges in one sample report the same progress sample twice, which only
    // PostProgress counts.
    {"several rising edges in one sample",
     [](TestCapture& c) {
         for (int n = 0; n < 3000; ++n) {
             for (uint32_t line = 1; line < Lines; ++line) {
                 TestRunStore& store = c.Channel(line);
                 store.LevelTo(line == Clock ? Level::Low : (n & 1) ? Level::High : Level::Low);
                 store.Extend(n % 5 == 0 ? 30 : 150);
             }
             c.Channel(Clock).LevelTo(Level::High);
             for (uint32_t line = 1; line < Lines; ++line) c.Channel(line).Extend(n % 5 == 0 ? 30 : 150);
         }
     },
     {2, 3, 4},
     false,
     false,
     true},
    // The walks keep no shortest pulse.
    {"a clock cursor that tracks pulses",
     [](TestCapture& c) { Traffic(c, 5, 3000, false); },
     {2, 3, 4},
     false,
     true,
     false},
};

TEST(ClockWalk, BulkEdgesAreTheReferenceEdgesForEveryGuard) {
    for (const Row& row : Rows) {
        for (const uint32_t readBefore : {0u, 7u}) {
            SCOPED_TRACE(std::string(row.what) + (readBefore != 0 ? ", read before the edges" : ""));
            TestCapture capture(1000000);
            row.draw(capture);
            if (capture.Channel(0).EndSample() == 0)
                capture.Channel(0).ExtendSamples(capture.Channel(Clock).EndSample() + 10);
            const Trace bulk = Walk(capture, row, true, readBefore);
            const Trace reference = Walk(capture, row, false, readBefore);
            EXPECT_EQ(reference.bulkEdges, 0u);
            ASSERT_GT(reference.rises.size(), 100u);
            EXPECT_EQ(row.bulkTakes, bulk.bulkEdges > 0) << bulk.bulkEdges << " of " << bulk.rises.size();
            EXPECT_EQ(bulk.rises.size(), reference.rises.size());
            EXPECT_EQ(bulk.watchedStops, reference.watchedStops);
            EXPECT_EQ(bulk.cursors, reference.cursors);
            EXPECT_EQ(bulk.fellAtEnd, reference.fellAtEnd);
            EXPECT_EQ(bulk.fallAtEnd, reference.fallAtEnd);
            for (size_t i = 0; i < std::min(bulk.rises.size(), reference.rises.size()); ++i) {
                if (bulk.rises[i] == reference.rises[i]) continue;
                ADD_FAILURE() << "rise " << i << " at " << reference.rises[i].sample << " differs";
                break;
            }
        }
    }
}

// A line that changes on each rising edge, as a target drives SWDIO: read at the edge it
// has the new level, just before it the old one; each fall is delivered with the rise after
// it and the last one after the walk. Both paths give the levels and samples drawn.
TEST(ClockWalk, ReadsJustBeforeTheEdgeAndTheFalls) {
    constexpr uint32_t Periods = 3000;
    auto bit = [](uint32_t n) { return (n * 7 / 3) % 2 != 0; };
    TestCapture capture(1000000);
    // Period n: the clock low for 2 samples from 4n, then high with the line at bit(n).
    for (uint32_t n = 0; n < Periods; ++n) {
        capture.Channel(Clock).LevelTo(Level::Low);
        capture.Channel(Clock).ExtendSamples(2);
        capture.Channel(Clock).LevelTo(Level::High);
        capture.Channel(Clock).ExtendSamples(2);
        capture.Channel(FirstSampled).ExtendSamples(2);
        capture.Channel(FirstSampled).LevelTo(bit(n) ? Level::High : Level::Low);
        capture.Channel(FirstSampled).ExtendSamples(2);
    }
    capture.Channel(Clock).LevelTo(Level::Low);
    capture.Channel(Clock).ExtendSamples(3);
    capture.Channel(FirstSampled).ExtendSamples(3);
    capture.Channel(0).ExtendSamples(4 * Periods + 10);
    const Row row{"a line changing on the edges", nullptr, {FirstSampled, None, None}, false, false, true};
    for (const bool bulk : {true, false}) {
        SCOPED_TRACE(bulk ? "bulk" : "reference");
        const Trace trace = Walk(capture, row, bulk, 1u);
        EXPECT_EQ(bulk, trace.bulkEdges > 0);
        ASSERT_EQ(trace.rises.size(), Periods);
        for (uint32_t n = 0; n < Periods; ++n) {
            const Rise& rise = trace.rises[n];
            ASSERT_EQ(rise.sample, 4 * n + 2);
            ASSERT_EQ(rise.high[0], bit(n)) << n;
            ASSERT_EQ(rise.highBefore[0], n != 0 && bit(n - 1)) << n;
            // The clock starts low: no fall before the first rise.
            ASSERT_EQ(rise.fell, n != 0) << n;
            ASSERT_EQ(rise.fall, n != 0 ? 4 * n : 0) << n;
        }
        EXPECT_TRUE(trace.fellAtEnd);
        EXPECT_EQ(trace.fallAtEnd, 4 * Periods);
    }
}

}  // namespace
