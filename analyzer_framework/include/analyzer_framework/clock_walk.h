// The rising edges of a clock with other lines sampled there, for clocked buses (worker
// thread only). A decoder states the lines and writes what one edge means once, as a
// function of the edge; ClockWalk delivers every edge, in bulk on edge walks where it can
// and through the cursors, the reference, where not, and posts progress after each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "analyzer.h"
#include "capacities.h"
#include "channel_cursor.h"
#include "edge_walk.h"
#include "walk_hooks.h"

constexpr uint32_t ClockSampledLines = 3;

// Absent lines are null. A change of the watched line at or before the clock's next change
// ends a wait before that change (JTAG's TRST).
struct ClockLines {
    ChannelCursor* clock = nullptr;
    ChannelCursor* sampled[ClockSampledLines] = {};
    ChannelCursor* watched = nullptr;
    // Bit i: sampled line i is also read just before each edge, for a line the other side
    // changes on the edge (SWD's SWDIO).
    uint32_t readBefore = 0;
};

struct ClockEdge {
    uint64_t sample;
    bool high[ClockSampledLines];
    // Sampled line i in the sample before the edge (the edge's own sample when the previous
    // edge was in it too), for the lines in readBefore; false for the others.
    bool highBefore[ClockSampledLines];
    // The clock fell since the previous rising edge the walk delivered, at `fall` (0 when not).
    bool fell;
    uint64_t fall;
    uint32_t ended;  // bit i: sampled line i's data ended before the edge, at ends[i]
    uint64_t ends[ClockSampledLines];

    // Where sampled line i was read: the edge's sample, or the line's own last sample where
    // its data ended before the edge.
    uint64_t ReadAt(uint32_t i) const { return (ended >> i & 1u) != 0 ? ends[i] : sample; }
};

enum class ClockWaitEnd {
    WatchedChange,  // the watched line changes next; its cursor is at its place before that change
    DataEnd,        // the clock has no further rising edge in the data
};

class ClockWalk {
public:
    explicit ClockWalk(const ClockLines& lines) : lines_(lines) {}

    // Whether the clock fell after the last rising edge delivered (before the end of its
    // data, after DataEnd), and where.
    bool FellSinceLastRise(uint64_t& sample) const {
        sample = fell_ ? fall_ : 0;
        return fell_;
    }

    // Calls onRise(edge) for each rising edge of the clock, every line moved to its sample
    // first and progress posted after it, until the watched line changes first or the
    // clock's data ends. After a WatchedChange the caller moves the lines as it needs to
    // (its next change is looked up again) and calls Run again.
    template <class OnRise>
    ClockWaitEnd Run(ProgressReport progress, OnRise&& onRise) {
        for (;;) {
            uint64_t sample = 0;
            if (RunBulk(progress, onRise, sample)) {
                progress.Post(sample);  // may park: the cursors hold this edge
                continue;
            }
            ClockEdge edge;
            const bool rose = NextRise(edge);
            if (!rose) return end_;
            onRise(static_cast<const ClockEdge&>(edge));
            progress.Post(edge.sample);
        }
    }

private:
    // The reference: the clock's cursor edge by edge to its next rising edge, the watched
    // line's next change checked before each.
    bool NextRise(ClockEdge& edge) {
        ChannelCursor& clock = *lines_.clock;
        Level before = clock.Level();
        for (;;) {
            if (WatchedComesFirst()) {
                watchedKnown_ = false;  // the caller moves it
                end_ = ClockWaitEnd::WatchedChange;
                return false;
            }
            clock.SkipToNextEdge();
            const Level now = clock.Level();
            // The end of the data is no edge, but a change stored right at the end is one.
            if (now == before && clock.AtEndOfData()) {
                end_ = ClockWaitEnd::DataEnd;
                return false;
            }
            if (before == Level::Low && now == Level::High) break;
            if (now == Level::Low) {
                fell_ = true;
                fall_ = clock.Position();
            }
            before = now;
        }
        const uint64_t sample = clock.Position();
        edge.sample = sample;
        edge.ended = 0;
        edge.fell = fell_;
        edge.fall = fell_ ? fall_ : 0;
        fell_ = false;
        clock.MoveTo(sample);
        for (uint32_t i = 0; i < ClockSampledLines; ++i) {
            ChannelCursor* line = lines_.sampled[i];
            edge.high[i] = false;
            edge.highBefore[i] = false;
            if (line == nullptr) continue;
            if ((lines_.readBefore >> i & 1u) != 0) {
                // The line's cursor stands at the previous edge's sample: unless that is this
                // edge's too, the sample before this edge.
                if (sample > line->Position()) line->MoveTo(sample - 1);
                edge.highBefore[i] = line->Level() == Level::High;
            }
            line->MoveTo(sample);
            edge.high[i] = line->Level() == Level::High;
            if (line->AtEndOfData()) {
                edge.ended |= 1u << i;
                edge.ends[i] = line->Position();
            }
        }
        if (lines_.watched != nullptr) lines_.watched->MoveTo(sample);
        return true;
    }

    bool WatchedComesFirst() {
        if (lines_.watched == nullptr) return false;
        if (!watchedKnown_) {
            watchedChange_ = lines_.watched->NextChange();
            watchedKnown_ = true;
        }
        // A change after the clock's last edge (NoFurtherChange on the clock) still comes first.
        return watchedChange_ != NoFurtherChange && watchedChange_ <= lines_.clock->NextChange();
    }

    // The bulk path: whole edges (the reference's NextRise, onRise and the progress) on edge
    // walks instead of cursors, as long as every line's next words lie in its current
    // chunk, the watched line's next change is later, and progress only records the sample.
    // Gives the cursors back what the reference would have left there and returns at the
    // first edge it cannot take whole, which the reference then takes. True when the last
    // edge taken still needs its progress posted (which may park) at `pending`.
    template <class OnRise>
    bool RunBulk(ProgressReport& progress, OnRise& onRise, uint64_t& pending) {
        if (!walk_hooks::bulkWalks) return false;
        // One loop for each set of sampled lines present, so that an absent one costs nothing.
        uint32_t present = 0;
        for (uint32_t i = 0; i < ClockSampledLines; ++i) present |= lines_.sampled[i] != nullptr ? 1u << i : 0u;
        static_assert(ClockSampledLines == 3);
        switch (present) {
            case 0: return RunBulkWith<0>(progress, onRise, pending);
            case 1: return RunBulkWith<1>(progress, onRise, pending);
            case 2: return RunBulkWith<2>(progress, onRise, pending);
            case 3: return RunBulkWith<3>(progress, onRise, pending);
            case 4: return RunBulkWith<4>(progress, onRise, pending);
            case 5: return RunBulkWith<5>(progress, onRise, pending);
            case 6: return RunBulkWith<6>(progress, onRise, pending);
            default: return RunBulkWith<7>(progress, onRise, pending);
        }
    }

    template <uint32_t Present, class OnRise>
    bool RunBulkWith(ProgressReport& progress, OnRise& onRise, uint64_t& pending) {
        constexpr bool with[ClockSampledLines] = {(Present & 1u) != 0, (Present & 2u) != 0, (Present & 4u) != 0};
        ChannelCursor* const all[] = {lines_.clock, lines_.sampled[0], lines_.sampled[1], lines_.sampled[2],
                                      lines_.watched};
        // Each walk stands for a cursor of its own: a channel given to two lines has one
        // cursor for both, which only the reference moves right.
        for (size_t i = 0; i < std::size(all); ++i) {
            for (size_t j = i + 1; j < std::size(all); ++j) {
                if (all[i] != nullptr && all[i] == all[j]) return false;
            }
        }
        const bool watched = lines_.watched != nullptr;
        if (watched && !watchedKnown_) {
            watchedChange_ = lines_.watched->NextChange();
            watchedKnown_ = true;
        }
        // The origin is the start of the clock's current sample, where the sampled lines
        // stand (their cursors only ever move to the sample of an edge), and every edge's
        // target is at least that. The watched line's cursor stands inside a sample after
        // the caller moved it: then the reference takes an edge first.
        const uint64_t originSample = lines_.clock->Position();
        const uint64_t origin = originSample * HundredthsPerSample;
        EdgeWalk clock, sampled[ClockSampledLines], watch;
        if (!clock.Load(*lines_.clock, origin)) return false;
        for (uint32_t i = 0; i < ClockSampledLines; ++i) {
            if (with[i] && !sampled[i].Load(*lines_.sampled[i], origin)) return false;
        }
        if (watched && (!watch.Load(*lines_.watched, origin) || watch.Place() != 0)) return false;

        // One limit for the rising edges: before the watched line's next change, within the
        // samples whose progress is routine, and within the walks' reach.
        uint64_t limit = progress.RoutineEnd() * HundredthsPerSample;
        if (watched && watchedChange_ != NoFurtherChange && watchedChange_ * HundredthsPerSample < limit) {
            limit = watchedChange_ * HundredthsPerSample;
        }
        if (limit <= origin) return false;
        const uint32_t edgeLimit =
            limit - origin < EdgeWalkReach ? static_cast<uint32_t>(limit - origin) : EdgeWalkReach;

        const uint32_t readBefore = lines_.readBefore;
        bool pendingProgress = false;
        uint32_t edges = 0;
        ClockEdge edge;
        for (;;) {
            // The clock to its next rising edge: one change from low, two from high, each a
            // plain one; from high the first is its fall. From low (only where the walk
            // starts) the fall, if any, was passed before.
            uint32_t rise;
            uint32_t count;
            bool fell = fell_;
            uint64_t fall = fell_ ? fall_ : 0;
            if (clock.High()) {
                uint32_t changes[2];
                if (!clock.PeekChanges(changes)) break;
                rise = changes[1];
                count = 2;
                fell = true;
                fall = originSample + changes[0] / HundredthsPerSample;
            } else {
                uint32_t changes[1];
                if (!clock.PeekChanges(changes)) break;
                rise = changes[0];
                count = 1;
            }
            if (rise >= edgeLimit) break;
            const uint32_t offsetSample = rise / HundredthsPerSample;
            const uint32_t target = offsetSample * HundredthsPerSample;
            // A bail after some walks moved is harmless: the reference then moves their
            // cursors to the same sample, which leaves them where they are.
            bool moved = true;
            for (uint32_t i = 0; i < ClockSampledLines && moved; ++i) {
                edge.highBefore[i] = false;
                if (!with[i]) continue;
                if ((readBefore >> i & 1u) != 0) {
                    // As the reference: to the sample before the edge unless the walk stands
                    // in the edge's sample already; within the sample before, it stays.
                    const uint32_t place = sampled[i].Place();
                    if (place < target) {
                        const uint32_t prior = target - HundredthsPerSample;
                        moved = prior <= place || sampled[i].MoveTo(prior);
                    }
                    edge.highBefore[i] = sampled[i].High();
                }
                moved = moved && sampled[i].MoveTo(target);
            }
            if (!moved || (watched && !watch.MoveTo(target))) break;
            clock.TakeChanges(count, rise);
            ++edges;
            fell_ = false;

            const uint64_t sample = originSample + offsetSample;
            edge.sample = sample;
            edge.ended = 0;
            edge.fell = fell;
            edge.fall = fall;
            for (uint32_t i = 0; i < ClockSampledLines; ++i) edge.high[i] = with[i] && sampled[i].High();
            onRise(static_cast<const ClockEdge&>(edge));
            // sample < limit / 100: within the routine samples, below 2^32.
            if (!progress.PostRoutineBefore(static_cast<uint32_t>(sample))) {
                pending = sample;
                pendingProgress = true;
                break;
            }
        }
        if (edges == 0) return false;
        walk_hooks::bulkSteps += edges;
        clock.Store(*lines_.clock);
        for (uint32_t i = 0; i < ClockSampledLines; ++i) {
            if (with[i]) sampled[i].Store(*lines_.sampled[i]);
        }
        if (watched) watch.Store(*lines_.watched);
        return pendingProgress;
    }

    ClockLines lines_;
    // The watched line's next change (or NoFurtherChange), looked up once: the walk never
    // moves its cursor past it, only the caller does, after which it is looked up again.
    bool watchedKnown_ = false;
    uint64_t watchedChange_ = NoFurtherChange;
    ClockWaitEnd end_ = ClockWaitEnd::DataEnd;
    // The clock's fall the walk passed since the last rising edge it delivered.
    bool fell_ = false;
    uint64_t fall_ = 0;
};
