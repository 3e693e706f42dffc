// Reads one channel's run store edge by edge for a decoder (worker thread only).
#pragma once

#include <cstddef>
#include <cstdint>

#include "run_store.h"
#include "types.h"

#pragma pack(push, 4)

struct CursorState {
    RunStoreHeader* header;
    uint8_t reserved0[12];
    uint32_t runIndex;
    uint8_t reserved1[4];
    uint32_t runOffset;
    uint8_t reserved2[4];
    uint32_t trackPulses;
    uint8_t reserved3[4];
    uint64_t shortestPulse;
    uint64_t position;
    uint8_t reserved4[8];
    uint64_t pulseLength;
    uint8_t reserved5[24];
};
static_assert(sizeof(CursorState) == 96);
static_assert(offsetof(CursorState, header) == 0);
static_assert(offsetof(CursorState, runIndex) == 16);
static_assert(offsetof(CursorState, runOffset) == 24);
static_assert(offsetof(CursorState, trackPulses) == 32);
static_assert(offsetof(CursorState, shortestPulse) == 40);
static_assert(offsetof(CursorState, position) == 48);
static_assert(offsetof(CursorState, pulseLength) == 64);

#pragma pack(pop)

// Hundredths to samples without a 64-bit division, which 32-bit x86 leaves to a library
// call: n / 100 == high64((n >> 2) * ceil(2^66 / 100)) >> 2 for every 64-bit n.
static_assert(HundredthsPerSample == 100, "SampleOfPosition divides by 100");
inline uint64_t SampleOfPosition(uint64_t position) {
    const uint64_t n = position >> 2;
    constexpr uint64_t Magic = 0x28F5C28F5C28F5C3ull;
    const uint32_t a0 = static_cast<uint32_t>(n), a1 = static_cast<uint32_t>(n >> 32);
    constexpr uint32_t b0 = static_cast<uint32_t>(Magic), b1 = static_cast<uint32_t>(Magic >> 32);
    const uint64_t p00 = uint64_t{a0} * b0, p01 = uint64_t{a0} * b1;
    const uint64_t p10 = uint64_t{a1} * b0, p11 = uint64_t{a1} * b1;
    const uint64_t mid = (p00 >> 32) + static_cast<uint32_t>(p01) + static_cast<uint32_t>(p10);
    const uint64_t high = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
    return high >> 2;
}

// NextChange's answer when no level change follows in the stored data.
constexpr uint64_t NoFurtherChange = ~uint64_t{0};

class ChannelCursor {
public:
    // A cursor at position 0 over the header; null when memory runs out.
    static ChannelCursor* Create(RunStoreHeader* header);
    static void Destroy(ChannelCursor* cursor);

    // The common cases are inline (decoders call these once or more per edge); the rest
    // goes to the out-of-line walks.
    uint64_t Position() const { return SampleOfPosition(state_->position); }
    // At or beyond the end of the stored data: the cursor stays there until rewound.
    bool AtEndOfData() const { return state_->position >= state_->header->endPosition; }
    ::Level Level() const;
    uint32_t MoveTo(uint64_t sample);
    void SkipToNextEdge();
    uint64_t NextEdgeAt() const;
    // The sample of the next level change after the place, or NoFurtherChange when none
    // follows in the stored data (also at its end): what NextEdgeAt gives, without its 0
    // that means both "no change" and "a change inside sample 0".
    uint64_t NextChange() const;
    // NextChange for a caller that holds Position() already (given as `here`): the usual
    // case, a change right after the current word, then needs no 64-bit division.
    uint64_t NextChangeFrom(uint64_t here) const;
    // The cursor stands past the start of the sample.
    bool BeyondStartOf(uint64_t sample) const {
        return sample <= LastAddressableSample && state_->position > sample * HundredthsPerSample;
    }
    bool EdgeWithin(uint32_t samples) const;
    bool EdgeBefore(uint64_t sample) const;

    CursorState* State() const { return state_; }

private:
    static constexpr uint32_t ChunkShift = 14;
    static constexpr uint32_t SlotMask = RunWordsPerChunk - 1;
    static_assert((1u << ChunkShift) == RunWordsPerChunk);
    // Largest sample whose position fits in 64 bits.
    static constexpr uint64_t LastAddressableSample = ~uint64_t{0} / HundredthsPerSample;

    explicit ChannelCursor(CursorState* state) : state_(state) {}
    ~ChannelCursor() = default;

    static const RunWord* WordsAt(const RunStoreHeader& header, uint32_t index) {
        return header.chunkTable[index >> ChunkShift].runWords + (index & SlotMask);
    }
    // The cursor is inside a word and the next word, in the same chunk, has the other
    // level: the hundredths left to that change. The caller has checked position < endPosition.
    static bool ChangeAfterCurrentWord(const CursorState& state, const RunStoreHeader& header, uint32_t& rest) {
        const uint32_t index = state.runIndex;
        const uint32_t next = index + 1;
        if (next >= header.runCount || (next & SlotMask) == 0) return false;
        const RunWord* words = WordsAt(header, index);
        const RunWord word = words[0];
        const uint32_t offset = state.runOffset;
        if (offset >= RunLength(word) || ((words[1] ^ word) & RunLevelBit) == 0) return false;
        rest = RunLength(word) - offset;
        return true;
    }

    uint32_t MoveToSlow(uint64_t sample);
    void SkipToNextEdgeSlow();
    uint64_t NextEdgeAtSlow() const;
    uint64_t NextChangeSlow() const;

    CursorState* state_;
};
static_assert(sizeof(ChannelCursor) == 4);

inline ::Level ChannelCursor::Level() const {
    const RunStoreHeader& header = *state_->header;
    const uint32_t count = header.runCount;
    if (count == 0) return ::Level::Low;
    const uint32_t index = state_->runIndex < count ? state_->runIndex : count - 1;
    return RunLevel(*WordsAt(header, index));
}

// Inline: a move that ends in the current word or in the next one of the same chunk.
inline uint32_t ChannelCursor::MoveTo(uint64_t sample) {
    CursorState& state = *state_;
    const RunStoreHeader& header = *state.header;
    const uint64_t position = state.position;
    if (sample > LastAddressableSample || position >= header.endPosition) return MoveToSlow(sample);
    const uint64_t target = sample * HundredthsPerSample;
    if (target < position) return MoveToSlow(sample);
    const uint64_t remaining = target - position;
    if (remaining == 0) return 0;
    const uint32_t index = state.runIndex;
    if (index >= header.runCount) return MoveToSlow(sample);
    const RunWord* words = WordsAt(header, index);
    const uint32_t length = RunLength(words[0]);
    const uint32_t offset = state.runOffset;
    const uint32_t rest = offset < length ? length - offset : 0;
    if (remaining < rest) {
        state.runOffset = offset + static_cast<uint32_t>(remaining);
        state.pulseLength += remaining;
        state.position = target;
        return 0;
    }
    const uint32_t next = index + 1;
    if (next >= header.runCount || (next & SlotMask) == 0) return MoveToSlow(sample);
    const uint64_t beyond = remaining - rest;
    if (beyond >= RunLength(words[1])) return MoveToSlow(sample);
    // Passes the rest of this word and stops inside the next one.
    uint32_t changes = 0;
    if (((words[1] ^ words[0]) & RunLevelBit) != 0) {
        const uint64_t pulse = state.pulseLength + rest;
        if (state.trackPulses != 0 && state.shortestPulse > pulse) state.shortestPulse = pulse;
        state.pulseLength = beyond;
        changes = 1;
    } else {
        state.pulseLength += remaining;
    }
    state.runIndex = next;
    state.runOffset = static_cast<uint32_t>(beyond);
    state.position = target;
    return changes;
}

inline void ChannelCursor::SkipToNextEdge() {
    CursorState& state = *state_;
    const RunStoreHeader& header = *state.header;
    uint32_t rest;
    if (state.position >= header.endPosition || !ChangeAfterCurrentWord(state, header, rest)) {
        SkipToNextEdgeSlow();
        return;
    }
    state.runIndex += 1;
    state.runOffset = 0;
    state.position += rest;
    const uint64_t pulse = state.pulseLength + rest;
    if (state.trackPulses != 0 && state.shortestPulse > pulse) state.shortestPulse = pulse;
    state.pulseLength = 0;
}

inline uint64_t ChannelCursor::NextEdgeAt() const {
    const CursorState& state = *state_;
    const RunStoreHeader& header = *state.header;
    uint32_t rest;
    if (state.position >= header.endPosition || !ChangeAfterCurrentWord(state, header, rest)) return NextEdgeAtSlow();
    return SampleOfPosition(state.position + rest);
}

inline uint64_t ChannelCursor::NextChange() const {
    const CursorState& state = *state_;
    const RunStoreHeader& header = *state.header;
    uint32_t rest;
    if (state.position >= header.endPosition || !ChangeAfterCurrentWord(state, header, rest)) return NextChangeSlow();
    return SampleOfPosition(state.position + rest);
}

inline uint64_t ChannelCursor::NextChangeFrom(uint64_t here) const {
    const CursorState& state = *state_;
    const RunStoreHeader& header = *state.header;
    uint32_t rest;
    if (state.position >= header.endPosition || !ChangeAfterCurrentWord(state, header, rest)) return NextChangeSlow();
    // position - here * 100 is below 100, so its low 32 bits are all of it; rest is below 2^31.
    const uint32_t fraction = static_cast<uint32_t>(state.position) - static_cast<uint32_t>(here) * HundredthsPerSample;
    return here + (fraction + rest) / HundredthsPerSample;
}
