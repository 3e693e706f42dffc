// The bulk form of a ChannelCursor, for the framework's walks (worker thread only): the
// cursor's place held in locals as 32-bit offsets in hundredths from an origin, over the
// words of the chunk it stands in. Load takes the place from the cursor and Store gives it
// back. In between, every move that succeeds is exactly what the cursor's own operation
// would do; a move the walk cannot make exactly (into the next chunk, to the end of the
// data, over a word without length, beyond the reach) fails and moves nothing, so that the
// caller stores and goes on with the cursor itself. Offsets stay below EdgeWalkReach, so
// sums of an offset and a run length never leave 32 bits.
#pragma once

#include <cstdint>

#include "channel_cursor.h"
#include "run_store.h"

constexpr uint32_t EdgeWalkReach = 0x80000000u;  // places, targets and changes stay below this
constexpr uint32_t EdgeWalkMostChanges = 3;      // changes one PeekChanges looks ahead

class EdgeWalk {
public:
    // False when the cursor stands where the walk cannot follow it exactly: at the end of the
    // data, on a word passed in full, tracking pulses (the walk keeps no shortest pulse),
    // before the origin or EdgeWalkReach or more beyond it, or on a store without words. Load and Store are inline so
    // that a walk's fields can live in registers: passed out of line, the walk would be
    // read back from memory after every call a decoder makes.
    bool Load(const ChannelCursor& cursor, uint64_t origin) {
        const CursorState& state = *cursor.State();
        const RunStoreHeader& header = *state.header;
        // At or beyond the end of the data the cursor stands on its last word passed in full,
        // which the runOffset check below refuses; an origin past the place makes the
        // distance wrap beyond the reach.
        if (state.trackPulses != 0 || state.runIndex >= header.runCount || state.position - origin >= EdgeWalkReach) {
            return false;
        }
        const uint32_t slot = state.runIndex % RunWordsPerChunk;
        const RunWord* words = header.chunkTable[state.runIndex / RunWordsPerChunk].runWords;
        const uint32_t length = RunLength(words[slot]);
        if (state.runOffset >= length) return false;
        const uint32_t wordsLeft = header.runCount - 1 - state.runIndex;
        const uint32_t lastSlot = RunWordsPerChunk - 1 - slot < wordsLeft ? RunWordsPerChunk - 1 : slot + wordsLeft;
        word_ = words + slot;
        last_ = words + lastSlot;
        origin_ = origin;
        firstWordEnd_ = state.position + (length - state.runOffset);
        const uint64_t endOffset = firstWordEnd_ - origin;
        wordEnd_ = endOffset < 0xFFFFFFFFull ? static_cast<uint32_t>(endOffset) : 0xFFFFFFFFu;
        place_ = static_cast<uint32_t>(state.position - origin);
        changeBase_ = NoChangeYet;
        firstWord_ = word_;
        firstIndex_ = state.runIndex;
        firstChangeBase_ = state.position - state.pulseLength;
        return true;
    }
    // Leaves the cursor where the walk stands, as the cursor's own moves would have left it.
    void Store(ChannelCursor& cursor) const {
        CursorState& state = *cursor.State();
        const uint64_t position = origin_ + place_;
        const uint64_t wordEnd = word_ == firstWord_ ? firstWordEnd_ : origin_ + wordEnd_;
        const uint64_t changeBase = changeBase_ == NoChangeYet ? firstChangeBase_ : origin_ + changeBase_;
        state.runIndex = firstIndex_ + static_cast<uint32_t>(word_ - firstWord_);
        state.runOffset = static_cast<uint32_t>(position - (wordEnd - RunLength(*word_)));
        state.position = position;
        state.pulseLength = position - changeBase;
    }

    uint64_t Origin() const { return origin_; }
    uint32_t Place() const { return place_; }
    bool High() const { return (*word_ & RunLevelBit) != 0; }

    // MoveTo for a target offset at or after the place: true when the walk is there, false
    // (nothing moved) when the target lies past the words of the chunk (the end of the data
    // included) or, outside the current word, beyond the reach. Words ending at or before
    // the target are passed.
    [[gnu::always_inline]] bool MoveTo(uint32_t target) {
        if (target < wordEnd_) {
            place_ = target;  // the usual case: within the current word
            return true;
        }
        if (target >= EdgeWalkReach) return false;
        const RunWord* word = word_;
        uint32_t end = wordEnd_;
        uint32_t base = changeBase_;
        while (end <= target) {  // end <= target < 2^31: the sum below stays in 32 bits
            if (word == last_) return false;
            const RunWord before = *word++;
            if (((*word ^ before) & RunLevelBit) != 0) base = end;
            end += RunLength(*word);
        }
        word_ = word;
        wordEnd_ = end;
        changeBase_ = base;
        place_ = target;
        return true;
    }

    // The k-th level change ahead (k from 0), `before` being the one before it as an earlier
    // call gave it (not read for k 0): `change` gets where the k-th word ahead ends, and the
    // result tells whether a plain change stands there: the word after it lies in the chunk,
    // has the other level and a length, so that one change stands at each place, inside the
    // data. A reader that takes a change or two at a time asks for each one once.
    [[gnu::always_inline]] bool PeekChange(uint32_t k, uint32_t before, uint32_t& change) const {
        const RunWord* word = word_ + k;                         // not past last_, as change k - 1 was plain
        change = k == 0 ? wordEnd_ : before + RunLength(*word);  // before < 2^31, a length too
        if (word == last_ || change >= EdgeWalkReach) return false;
        const RunWord next = word[1];
        return ((next ^ *word) & RunLevelBit) != 0 && RunLength(next) != 0;
    }
    // The next Count changes (1 to EdgeWalkMostChanges) by PeekChange; false unless all are plain.
    template <uint32_t Count>
    [[gnu::always_inline]] bool PeekChanges(uint32_t (&changes)[Count]) const {
        static_assert(Count >= 1 && Count <= EdgeWalkMostChanges);
        for (uint32_t k = 0; k < Count; ++k) {
            if (!PeekChange(k, k == 0 ? 0 : changes[k - 1], changes[k])) return false;
        }
        return true;
    }
    // To the count-th change, `at` being the offset PeekChanges gave for it: where
    // SkipToNextEdge taken count times leaves the cursor.
    [[gnu::always_inline]] void TakeChanges(uint32_t count, uint32_t at) {
        word_ += count;
        place_ = at;
        changeBase_ = at;
        wordEnd_ = at + RunLength(*word_);
    }

private:
    friend class BulkLine;  // moves a copy of the place (word_ to changeBase_) over this walk's words
    static constexpr uint32_t NoChangeYet = 0xFFFFFFFFu;  // changeBase_ before a change is crossed

    const RunWord* word_ = nullptr;
    const RunWord* last_ = nullptr;  // the chunk's last word, or the data's
    uint32_t place_ = 0;
    uint32_t wordEnd_ = 0;  // cut to 2^32 - 1 when the first word ends beyond that
    uint32_t changeBase_ = NoChangeYet;
    // The cursor as loaded, for what the offsets cannot hold.
    const RunWord* firstWord_ = nullptr;
    uint32_t firstIndex_ = 0;
    uint64_t origin_ = 0;
    uint64_t firstWordEnd_ = 0;
    uint64_t firstChangeBase_ = 0;
};
