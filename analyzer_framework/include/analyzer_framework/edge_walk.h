// The fast form of a ChannelCursor, for decoders' inner loops (worker thread only): the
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
constexpr uint32_t EdgeWalkMostChanges = 3;       // changes one PeekChanges looks ahead

class EdgeWalk {
public:
    // False when the cursor stands where the walk cannot follow it exactly: at the end of the
    // data, on a word passed in full, tracking pulses (the walk keeps no shortest pulse),
    // before the origin or EdgeWalkReach or more beyond it.
    bool Load(const ChannelCursor& cursor, uint64_t origin);
    // Leaves the cursor where the walk stands, as the cursor's own moves would have left it.
    void Store(ChannelCursor& cursor) const;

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

    // Offsets of the next `count` level changes (1 to EdgeWalkMostChanges) when each is a
    // plain one: the word after it lies in the chunk, has the other level and a length, so
    // that one change stands at each place, inside the data. False says nothing of them.
    [[gnu::always_inline]] bool PeekChanges(uint32_t count, uint32_t* changes) const {
        const RunWord* word = word_;
        uint32_t change = wordEnd_;
        for (uint32_t k = 0; k < count; ++k) {
            if (word == last_ || change >= EdgeWalkReach) return false;
            const RunWord next = word[1];
            if (((next ^ *word) & RunLevelBit) == 0 || RunLength(next) == 0) return false;
            changes[k] = change;
            ++word;
            change += RunLength(next);  // change < 2^31 and a length below 2^31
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
