/*
 * Copies a cursor's place into 32-bit offsets from a chosen origin, and writes such a place back.
 * Load reads the cursor without changing it and returns false where this form cannot be used;
 * Store rebuilds run index, run offset, position and pulse length from the offsets.
 */
#include "analyzer_framework/edge_walk.h"

namespace {

uint32_t OffsetFrom(uint64_t origin, uint64_t position) {
    const uint64_t offset = position - origin;
    return offset < 0xFFFFFFFFull ? static_cast<uint32_t>(offset) : 0xFFFFFFFFu;
}

}  // namespace

bool EdgeWalk::Load(const ChannelCursor& cursor, uint64_t origin) {
    const CursorState& state = *cursor.State();
    const RunStoreHeader& header = *state.header;
    // Store writes no shortestPulse, so a cursor that tracks pulses is refused.
    if (state.trackPulses != 0 || state.position >= header.endPosition || state.runIndex >= header.runCount ||
        state.position < origin || state.position - origin >= EdgeWalkReach) {
        return false;
    }
    const uint32_t slot = state.runIndex % RunWordsPerChunk;
    const RunWord* words = header.chunkTable[state.runIndex / RunWordsPerChunk].runWords;
    const uint32_t length = RunLength(words[slot]);
    if (state.runOffset >= length) return false;
    const uint32_t wordsLeft = header.runCount - 1 - state.runIndex;
    // The range stays inside one chunk: from slot 16380 with 10 words left it ends at slot 16383,
    // with 2 left at 16382.
    const uint32_t lastSlot = RunWordsPerChunk - 1 - slot < wordsLeft ? RunWordsPerChunk - 1 : slot + wordsLeft;
    word_ = words + slot;
    last_ = words + lastSlot;
    origin_ = origin;
    firstWordEnd_ = state.position + (length - state.runOffset);
    wordEnd_ = OffsetFrom(origin, firstWordEnd_);
    place_ = static_cast<uint32_t>(state.position - origin);
    changeBase_ = NoChangeYet;
    firstWord_ = word_;
    firstIndex_ = state.runIndex;
    // The last level change may lie before origin, so it is kept as a full 64-bit position.
    firstChangeBase_ = state.position - state.pulseLength;
    return true;
}

void EdgeWalk::Store(ChannelCursor& cursor) const {
    CursorState& state = *cursor.State();
    const uint64_t position = origin_ + place_;
    // wordEnd_ saturates for a far end, so the first word uses its exact 64-bit end.
    const uint64_t wordEnd = word_ == firstWord_ ? firstWordEnd_ : origin_ + wordEnd_;
    const uint64_t changeBase = changeBase_ == NoChangeYet ? firstChangeBase_ : origin_ + changeBase_;
    state.runIndex = firstIndex_ + static_cast<uint32_t>(word_ - firstWord_);
    state.runOffset = static_cast<uint32_t>(position - (wordEnd - RunLength(*word_)));
    state.position = position;
    state.pulseLength = position - changeBase;
}
