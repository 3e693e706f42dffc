// One channel as a decoder's step reads it, edge by edge (worker thread only): the sample it
// stands on, its level and the sample of its next level change. A protocol writes its step
// once, as a template over the line, and hands it to RunLineSteps, which runs it on a
// BulkLine where it can and on the CursorLine, the reference, where not.
#pragma once

#include <cstdint>

#include "analyzer.h"
#include "capacities.h"
#include "channel_cursor.h"
#include "edge_walk.h"
#include "walk_hooks.h"

class BulkLine;

// A step sees samples in the line's own coordinates (Sample): it turns the samples it
// compares with into them by Local and what it reports back by Absolute.

// The reference: every answer read from the cursor, in absolute samples.
class CursorLine {
public:
    using Sample = uint64_t;

    CursorLine() = default;
    explicit CursorLine(ChannelCursor& cursor) { Follow(cursor); }

    // Takes the cursor's place anew (after it was moved by other means).
    void Follow(ChannelCursor& cursor) {
        cursor_ = &cursor;
        position_ = cursor.Position();
        high_ = cursor.Level() == Level::High;
        next_ = cursor.NextChange();
    }
    ChannelCursor& Cursor() const { return *cursor_; }

    Sample Local(uint64_t sample) { return sample; }
    uint64_t Absolute(Sample sample) const { return sample; }
    Sample Position() const { return position_; }
    bool High() const { return high_; }
    // The sample of the next level change; NoFurtherChange when none follows in the data.
    Sample NextEdge() const { return next_; }
    bool HasEdge() const { return next_ != NoFurtherChange; }
    // Samples stay below 2^58 (positions are 64-bit hundredths), so NoFurtherChange is never
    // within 2^32 samples of the position nor at or before any sample: no separate test.
    bool EdgeWithin(uint32_t samples) const { return next_ - position_ <= samples; }
    bool EdgeBy(Sample sample) const { return next_ <= sample; }
    // The level lasts at least `samples` from the place (up to the end of the data, for ever).
    bool HeldFor(uint32_t samples) const { return next_ - position_ >= samples; }
    // To the next level change; false when none was there (the line then stands at the end
    // of the data). NextChange named the sample, so only a skip to the end needs the
    // cursor's position.
    bool Skip() {
        const bool hadEdge = next_ != NoFurtherChange;
        cursor_->SkipToNextEdge();
        position_ = hadEdge ? next_ : cursor_->Position();
        high_ = cursor_->Level() == Level::High;
        next_ = cursor_->NextChangeFrom(position_);
        return hadEdge;
    }
    // The reference answers everything.
    bool Failed() const { return false; }

private:
    friend class BulkLine;
    ChannelCursor* cursor_ = nullptr;
    uint64_t position_ = 0;
    uint64_t next_ = NoFurtherChange;
    bool high_ = false;
};

// The CursorLine's answers from an EdgeWalk over the words of the cursor's chunk, in 32-bit
// samples from the sample the walk was loaded at, as long as each next change is a plain
// one (see EdgeWalk::PeekChange). Where one is not, or a step asks for a sample before the
// origin, the line fails: from then on it answers as at the end of the data, so that any
// step ends, and the step is taken again on the reference. The line holds only the place
// that moves (four words, copied per step and kept in registers); the loaded walk holds
// the rest.
class BulkLine {
public:
    using Sample = uint32_t;

    // Loads the walk from the line's cursor; false when the walk cannot follow it from there.
    bool Load(EdgeWalk& walk, const CursorLine& line) {
        walk_ = &walk;
        originSample_ = line.position_;
        if (!walk.Load(*line.cursor_, originSample_ * HundredthsPerSample)) return false;
        word_ = walk.word_;
        last_ = walk.last_;
        place_ = walk.place_;
        wordEnd_ = walk.wordEnd_;
        Peek();
        return next_ != NoEdge;
    }
    // Leaves the line and its cursor where the reference's own steps would have left them.
    void Store(CursorLine& line) const {
        EdgeWalk& walk = *walk_;
        // Every skip passes a word and puts the last change taken at the place.
        if (word_ != walk.word_) walk.changeBase_ = place_;
        walk.word_ = word_;
        walk.place_ = place_;
        walk.wordEnd_ = wordEnd_;
        walk.Store(*line.cursor_);
        line.position_ = Absolute(Position());
        line.high_ = High();
        line.next_ = Absolute(next_);
    }

    [[gnu::always_inline]] Sample Local(uint64_t sample) {
        if (sample < originSample_) {
            next_ = NoEdge;  // fails
            return 0;
        }
        const uint64_t local = sample - originSample_;
        return local < FarSample ? static_cast<Sample>(local) : FarSample;
    }
    [[gnu::always_inline]] uint64_t Absolute(Sample sample) const { return originSample_ + sample; }
    [[gnu::always_inline]] Sample Position() const { return place_ / HundredthsPerSample; }
    [[gnu::always_inline]] bool High() const { return (*word_ & RunLevelBit) != 0; }
    [[gnu::always_inline]] Sample NextEdge() const { return next_; }
    [[gnu::always_inline]] bool HasEdge() const { return next_ != NoEdge; }
    [[gnu::always_inline]] bool EdgeWithin(uint32_t samples) const { return next_ - Position() <= samples; }
    [[gnu::always_inline]] bool EdgeBy(Sample sample) const { return next_ <= sample; }
    [[gnu::always_inline]] bool HeldFor(uint32_t samples) const { return next_ - Position() >= samples; }
    // EdgeWalk::TakeChanges(1, change) on the moving place.
    [[gnu::always_inline]] bool Skip() {
        if (next_ == NoEdge) return false;
        ++word_;
        place_ = wordEnd_;
        wordEnd_ += RunLength(*word_);
        Peek();
        return true;
    }
    [[gnu::always_inline]] bool Failed() const { return next_ == NoEdge; }
    // Half the walk's reach used: time to load it afresh from the cursor.
    bool FarFromOrigin() const { return place_ >= EdgeWalkReach / 2; }

private:
    // Places stay below EdgeWalkReach, so a plain change's sample is below FarSample, and a
    // sample farther than that compares with them as FarSample does.
    static constexpr Sample FarSample = EdgeWalkReach / HundredthsPerSample + 1;
    static constexpr Sample NoEdge = 0xFFFFFFFFu;

    // EdgeWalk::PeekChange(0): the change where the current word ends, when plain.
    [[gnu::always_inline]] void Peek() {
        const bool plain = word_ != last_ && wordEnd_ < EdgeWalkReach && ((word_[1] ^ *word_) & RunLevelBit) != 0 &&
                           RunLength(word_[1]) != 0;
        next_ = plain ? wordEnd_ / HundredthsPerSample : NoEdge;
    }

    EdgeWalk* walk_ = nullptr;
    uint64_t originSample_ = 0;
    const RunWord* word_ = nullptr;
    const RunWord* last_ = nullptr;
    uint32_t place_ = 0;
    uint32_t wordEnd_ = 0;
    Sample next_ = NoEdge;
};

// The step on the reference, out of line: the bulk loop around it keeps its registers.
template <class Step>
[[gnu::noinline]] auto StepOnReference(Step& step, CursorLine& line) {
    return step(line);
}

// Runs result = step(line), then more = effect(result), until effect returns false. Each
// step runs on a BulkLine where the line's cursor allows it, else (and whenever the bulk
// line failed during the step, whose result is then dropped) on the reference. So a step
// must be a function of the line alone: what it does to the results belongs in effect,
// which must leave the cursor alone and must not park. With a progress report, progress
// is posted at the line's position after each effect; where that may park, the cursor
// already holds the step.
template <class Step, class Effect>
[[gnu::always_inline]] inline void RunLineSteps(CursorLine& line, Step&& step, Effect&& effect,
                                                ProgressReport* progress = nullptr) {
    const bool bulkWalks = walk_hooks::bulkWalks;
    uint64_t bulkSteps = 0;
    uint64_t routineEnd = 0;
    EdgeWalk walk;
    BulkLine bulk;
    bool loaded = false;
    auto load = [&] {
        loaded = bulkWalks && bulk.Load(walk, line);
        if (loaded && progress != nullptr) routineEnd = progress->RoutineEnd();
    };
    load();
    for (;;) {
        if (loaded) {
            BulkLine trial = bulk;
            auto result = step(trial);
            if (!trial.Failed()) {
                bulk = trial;
                ++bulkSteps;
                const bool more = effect(result);
                const uint64_t at = bulk.Absolute(bulk.Position());
                if (progress != nullptr &&
                    !(at < routineEnd && progress->PostRoutineBefore(static_cast<uint32_t>(at)))) {
                    bulk.Store(line);
                    walk_hooks::bulkSteps += bulkSteps;  // before a park
                    bulkSteps = 0;
                    progress->Post(at);
                    if (!more) break;
                    load();
                    continue;
                }
                if (!more) {
                    bulk.Store(line);
                    break;
                }
                if (bulk.FarFromOrigin()) {
                    bulk.Store(line);
                    load();
                }
                continue;
            }
            bulk.Store(line);  // where the step began
        }
        auto result = StepOnReference(step, line);
        const bool more = effect(result);
        if (progress != nullptr) {
            walk_hooks::bulkSteps += bulkSteps;  // before a park
            bulkSteps = 0;
            progress->Post(line.Position());
        }
        if (!more) break;
        load();
    }
    walk_hooks::bulkSteps += bulkSteps;
}
