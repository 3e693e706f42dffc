// The line walk's bulk line against the reference, the cursor edge by edge: the same steps
// on the same capture give the same results, post the same progress and leave the cursor
// in the same place. Two steps, a pulse and a window of clean edges as a decoder reads
// them; one row per guard of the bulk line, each built so that the guard decides.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include <analyzer_framework/channel_line.h>

#include "support/bulk_walks.h"
#include "walk_harness.h"

namespace {

constexpr uint32_t Line = 1;

struct StepResult {
    bool whole;
    uint64_t first;   // the rise, or the window's start
    uint64_t second;  // the fall, or where the line stands after the window
    uint32_t edges;   // clean edges counted in the window
    bool high;
    uint32_t lastProgress;  // as the step before left it
    uint32_t repeatCount;
    bool operator==(const StepResult&) const = default;
};

// One high pulse, the line standing low: its rising and falling edge.
template <class OnLine>
StepResult PulseStep(OnLine& line) {
    if (!line.Skip()) return {};
    const uint64_t rise = line.Absolute(line.Position());
    if (!line.Skip()) return {};
    return {true, rise, line.Absolute(line.Position()), 0, line.High()};
}

// The clean edges (pulses longer than `glitch`) from `back` samples before the line's place
// up to `span` samples after that, eight at most, then one edge more where one follows.
template <class OnLine>
StepResult WindowStep(OnLine& line, uint32_t back, uint64_t span, uint32_t glitch) {
    const uint64_t here = line.Absolute(line.Position());
    const uint64_t start = here > back ? here - back : 0;
    const auto limit = line.Local(start + span);
    uint32_t edges = 0;
    while (edges < 8 && line.EdgeBy(limit)) {
        line.Skip();
        if (line.EdgeWithin(glitch)) {
            line.Skip();
            if (line.Position() >= limit) break;
        } else {
            ++edges;
        }
    }
    const bool more = line.HasEdge() && line.Skip();
    return {more, start, line.Absolute(line.Position()), edges, line.High()};
}

struct Row {
    const char* what;
    void (*draw)(TestRunStore& line);
    bool pulses;    // PulseStep, else WindowStep
    uint32_t back;  // WindowStep's samples before the place
    uint64_t span;  // and after the start
    bool progress;  // progress posted after each step
    bool trackPulses;
    bool bulkTakes;  // the bulk line takes some steps
    bool allBulk;    // the bulk line takes every step but the two that meet the end of the data
};

struct Trace {
    std::vector<StepResult> steps;
    CursorPlace cursor{};
    uint64_t bulkSteps = 0;
};

Trace Walk(TestCapture& capture, const Row& row, bool bulk) {
    Trace trace;
    WalkHarness harness([&](WalkHarness& h) {
        ChannelCursor* cursor = h.Cursor(Line);
        cursor->MoveTo(RewindSample);
        if (row.trackPulses) cursor->State()->trackPulses = 1;
        CursorLine line(*cursor);
        if (line.High() && !line.Skip()) return;
        ProgressReport progress = h.Report();
        const AnalyzerHostBlock& block = *h.HostBlock();
        auto effect = [&](StepResult result) {
            result.lastProgress = block.lastProgress;
            result.repeatCount = block.repeatCount;
            trace.steps.push_back(result);
            return result.whole && trace.steps.size() < 100000;
        };
        if (row.pulses) {
            RunLineSteps(
                line, [](auto& on) { return PulseStep(on); }, effect, row.progress ? &progress : nullptr);
        } else {
            RunLineSteps(
                line, [&row](auto& on) { return WindowStep(on, row.back, row.span, 3); }, effect,
                row.progress ? &progress : nullptr);
        }
    });
    BulkWalks walks(bulk);
    RunToParkHere(harness, capture.Info());
    trace.bulkSteps = walks.Steps();
    trace.cursor = PlaceOf(harness.HostBlock()->channelCursors[Line]);
    return trace;
}

// Pulses and gaps of 1 to 60 samples in hundredths, now and then a glitch under a sample
// or of a few samples.
void RandomPulses(TestRunStore& line, uint32_t seed, uint32_t count) {
    std::mt19937 random(seed);
    for (uint32_t n = 0; n < count; ++n) {
        line.LevelTo(Level::Low);
        line.Extend(100 + random() % 6000);
        line.LevelTo(Level::High);
        if (random() % 20 == 0) {
            line.Extend(150);
            line.LevelTo(Level::Low);
            line.Extend(random() % 2 ? 40 : 250);
            line.LevelTo(Level::High);
        }
        line.Extend(100 + random() % 6000);
    }
    line.LevelTo(Level::Low);
    line.Extend(1000);
}

// Pulses of `half` samples high and low, the one at `longAt` of the longest words instead,
// in one chunk of words (8000 pulses at most), then a short low level.
void EvenPulses(TestRunStore& line, int count, uint64_t half, int longAt = -1) {
    for (int n = 0; n < count; ++n) {
        line.LevelTo(Level::Low);
        line.ExtendSamples(n == longAt ? 21474836 : half);
        line.LevelTo(Level::High);
        line.ExtendSamples(n == longAt ? 21474836 : half);
    }
    line.LevelTo(Level::Low);
    line.ExtendSamples(10);
}

const Row Rows[] = {
    {"random pulses across chunk seams", [](TestRunStore& l) { RandomPulses(l, 1, 30000); }, true, 0, 0, true, false,
     true},
    {"random windows across chunk seams", [](TestRunStore& l) { RandomPulses(l, 2, 30000); }, false, 0, 40, false,
     false, true},
    // The data ends inside a pulse: the reference meets the end.
    {"pulses up to a pulse the data cuts off",
     [](TestRunStore& l) {
         RandomPulses(l, 3, 2000);
         l.LevelTo(Level::High);
         l.Extend(5000);
     },
     true, 0, 0, false, false, true},
    // A level that goes on in a second word is no change.
    {"pulses of split words",
     [](TestRunStore& l) {
         for (int n = 0; n < 3000; ++n) {
             l.AppendRawWord(500);
             if (n % 5 == 0) l.AppendRawWord(300);
             l.AppendRawWord(RunLevelBit | 700);
             if (n % 7 == 0) l.AppendRawWord(RunLevelBit | 200);
         }
         l.AppendRawWord(1000);
     },
     true, 0, 0, false, false, true},
    // Words of no length: two changes at one place.
    {"windows over words of no length",
     [](TestRunStore& l) {
         for (int n = 0; n < 3000; ++n) {
             l.AppendRawWord(500);
             l.AppendRawWord(RunLevelBit | (n % 6 == 0 ? 0u : 700u));
             if (n % 6 == 0) l.AppendRawWord(600);
         }
         l.AppendRawWord(1000);
     },
     false, 0, 20, false, false, true},
    // A window that begins before the line's place reaches back past the bulk line's origin.
    {"windows beginning before the place", [](TestRunStore& l) { RandomPulses(l, 4, 3000); }, false, 30, 40, false,
     false, true},
    // A window that ends before the bulk line's origin (right after it was loaded afresh,
    // here at half its reach): the bulk line cannot name the sample.
    {"windows ending before the place", [](TestRunStore& l) { EvenPulses(l, 8000, 3000); }, false, 30, 20, false, false,
     true},
    // A window's end 2^32 samples and more beyond the walk's origin: the reference takes it.
    {"a window reaching 2^32 samples ahead",
     [](TestRunStore& l) {
         for (int n = 0; n < 2000; ++n) {
             l.LevelTo(n & 1 ? Level::High : Level::Low);
             l.ExtendSamples(7);
         }
     },
     false, 0, 4294967301ull, false, false, true},
    // 8000 pulses of 6000 samples in one chunk of words: 48M samples, past the reach of a
    // walk's offsets, which the line loads afresh as it goes: every step in bulk but the
    // last pulse (the change after it is the end of the data) and the step that meets the end.
    {"pulses past the walk's reach", [](TestRunStore& l) { EvenPulses(l, 8000, 3000); }, true, 0, 0, true, false, true,
     true},
    // A pulse of two longest words just before the line would load afresh: its changes lie
    // beyond the walk's reach.
    {"a pulse beyond the walk's reach", [](TestRunStore& l) { EvenPulses(l, 3000, 3000, 1789); }, true, 0, 0, false,
     false, true},
    // Pulses within one sample post the same progress sample again.
    {"pulses inside one sample",
     [](TestRunStore& l) {
         for (int n = 0; n < 5000; ++n) {
             l.LevelTo(Level::Low);
             l.Extend(n % 3 == 0 ? 20 : 300);
             l.LevelTo(Level::High);
             l.Extend(n % 3 == 0 ? 20 : 300);
         }
         l.LevelTo(Level::Low);
         l.Extend(1000);
     },
     true, 0, 0, true, false, true},
    // The walk keeps no shortest pulse.
    {"a cursor that tracks pulses", [](TestRunStore& l) { RandomPulses(l, 5, 3000); }, true, 0, 0, true, true, false},
};

TEST(LineWalk, BulkStepsAreTheReferenceStepsForEveryGuard) {
    for (const Row& row : Rows) {
        SCOPED_TRACE(row.what);
        TestCapture capture(1000000);
        row.draw(capture.Channel(Line));
        capture.Channel(0).ExtendSamples(capture.Channel(Line).EndSample() + 10);
        const Trace bulk = Walk(capture, row, true);
        const Trace reference = Walk(capture, row, false);
        EXPECT_EQ(reference.bulkSteps, 0u);
        ASSERT_GT(reference.steps.size(), 0u);
        EXPECT_EQ(row.bulkTakes, bulk.bulkSteps > 0) << bulk.bulkSteps << " of " << bulk.steps.size();
        if (row.allBulk) {
            EXPECT_EQ(bulk.bulkSteps + 2, bulk.steps.size());
        }
        EXPECT_EQ(bulk.steps.size(), reference.steps.size());
        EXPECT_EQ(bulk.cursor, reference.cursor);
        for (size_t i = 0; i < std::min(bulk.steps.size(), reference.steps.size()); ++i) {
            if (bulk.steps[i] == reference.steps[i]) continue;
            ADD_FAILURE() << "step " << i << " from " << reference.steps[i].first << " differs";
            break;
        }
    }
}

// Progress is routine only before the end of channel 0; the reference parks beyond it,
// and the bulk line must have handed the cursor back by then.
TEST(LineWalk, ProgressPastTheEndOfChannelZeroParksWhereTheReferenceDoes) {
    TestCapture capture(1000000);
    RandomPulses(capture.Channel(Line), 6, 5000);
    capture.Channel(0).ExtendSamples(capture.Channel(Line).EndSample() / 2);
    const Row row{"", nullptr, true, 0, 0, true, false, true};
    const Trace bulk = Walk(capture, row, true);
    const Trace reference = Walk(capture, row, false);
    ASSERT_GT(bulk.bulkSteps, 100u);
    EXPECT_EQ(bulk.steps, reference.steps);
    EXPECT_EQ(bulk.cursor, reference.cursor);
    EXPECT_LT(reference.steps.size(), 4000u);
}

}  // namespace
