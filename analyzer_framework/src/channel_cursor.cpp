#include "analyzer_framework/channel_cursor.h"

#include <new>

#include "platform/platform.h"

// Cursor state invariant: runIndex and runOffset name the exact place `position` stands on.
// When the walk reaches the end of the stored words it stays on the last word with runOffset
// equal to its length ("passed in full") instead of stepping past it, so a last word that the
// writer lengthens later is followed from where the cursor stopped.

namespace {

constexpr uint32_t ChunkShift = 14;
static_assert((1u << ChunkShift) == RunWordsPerChunk);
constexpr uint32_t SlotMask = RunWordsPerChunk - 1;
constexpr uint64_t NoPulse = ~uint64_t{0};

// Reads words in store order, touching the chunk table only when a chunk boundary is crossed.
// Advance() must only be called while a further word exists.
class WordWalk {
public:
    WordWalk(const ChunkEntry* table, uint32_t index)
        : table_(table), words_(table[index >> ChunkShift].runWords), index_(index) {}
    uint32_t Index() const { return index_; }
    RunWord Current() const { return words_[index_ & SlotMask]; }
    void Advance() {
        ++index_;
        if ((index_ & SlotMask) == 0) words_ = table_[index_ >> ChunkShift].runWords;
    }

private:
    const ChunkEntry* table_;
    const RunWord* words_;
    uint32_t index_;
};

bool LevelsDiffer(RunWord a, RunWord b) { return ((a ^ b) & RunLevelBit) != 0; }

enum class ScanEnd { Edge, EdgeHere, DataEnd, Limit };

struct EdgeScan {
    uint32_t index;     // word the scan stopped on
    uint32_t offset;    // hundredths into that word
    uint64_t distance;  // hundredths from the cursor's position
    ScanEnd end;
};

// Walks from the cursor to the next level change, looking at no more than CursorWalkLimit runs.
// Needs position below endPosition and runIndex below runCount. Kept out of line so that the
// callers' fast path (ChangeAfterCurrentWord) keeps its values in registers.
[[gnu::noinline]] EdgeScan ScanToEdge(const CursorState& state, const RunStoreHeader& header) {
    const uint32_t last = header.runCount - 1;
    WordWalk walk(header.chunkTable, state.runIndex);
    RunWord word = walk.Current();
    uint32_t offset = state.runOffset;
    if (offset >= RunLength(word)) {
        // A zero-length word (or one passed in full): the change after it lies right here.
        if (walk.Index() == last) return {walk.Index(), offset, 0, ScanEnd::DataEnd};
        walk.Advance();
        RunWord next = walk.Current();
        if (LevelsDiffer(next, word)) return {walk.Index(), 0, 0, ScanEnd::EdgeHere};
        word = next;  // the same level goes on in a further word: keep walking
        offset = 0;
    }
    uint64_t distance = 0;
    for (uint32_t looked = 0; looked < CursorWalkLimit; ++looked) {
        distance += RunLength(word) - offset;
        offset = 0;
        if (walk.Index() == last) return {walk.Index(), RunLength(word), distance, ScanEnd::DataEnd};
        walk.Advance();
        RunWord next = walk.Current();
        if (LevelsDiffer(next, word)) return {walk.Index(), 0, distance, ScanEnd::Edge};
        word = next;
    }
    return {walk.Index(), 0, distance, ScanEnd::Limit};
}

// Walks `remaining` hundredths forward from the cursor's word, counting level changes. Every
// word ending at or before the goal is passed, zero-length words at the goal included, so
// the level read afterwards is the one that holds there. Leaves `position` to the caller.
[[gnu::noinline]] uint32_t WalkRuns(CursorState& state, const RunStoreHeader& header, uint64_t remaining) {
    const uint32_t last = header.runCount - 1;
    const bool track = state.trackPulses != 0;
    uint64_t pulse = state.pulseLength;
    uint64_t shortest = state.shortestPulse;
    uint32_t offset = state.runOffset;
    uint32_t changes = 0;
    WordWalk walk(header.chunkTable, state.runIndex);
    RunWord word = walk.Current();
    for (;;) {
        const uint32_t length = RunLength(word);
        const uint32_t rest = offset < length ? length - offset : 0;
        if (rest > remaining) {
            offset += static_cast<uint32_t>(remaining);
            pulse += remaining;
            break;
        }
        remaining -= rest;
        pulse += rest;
        if (walk.Index() == last) {
            offset = length;  // the end of the data: passed in full
            break;
        }
        walk.Advance();
        offset = 0;
        const RunWord next = walk.Current();
        if (LevelsDiffer(next, word)) {
            ++changes;
            if (track && shortest > pulse) shortest = pulse;
            pulse = 0;
        }
        word = next;
    }
    state.runIndex = walk.Index();
    state.runOffset = offset;
    state.pulseLength = pulse;
    state.shortestPulse = shortest;
    return changes;
}

void Rewind(CursorState& state) {
    state.runIndex = 0;
    state.runOffset = 0;
    state.position = 0;
    state.pulseLength = 0;
    state.shortestPulse = NoPulse;
}

}  // namespace

ChannelCursor* ChannelCursor::Create(RunStoreHeader* header) {
    if (header == nullptr) return nullptr;
    void* memory = platform::HeapAllocate(sizeof(ChannelCursor));
    if (memory == nullptr) return nullptr;
    auto* state = static_cast<CursorState*>(platform::HeapAllocateZeroed(sizeof(CursorState)));
    if (state == nullptr) {
        platform::HeapFree(memory);
        return nullptr;
    }
    state->header = header;
    state->shortestPulse = NoPulse;
    return new (memory) ChannelCursor(state);
}

void ChannelCursor::Destroy(ChannelCursor* cursor) {
    if (cursor == nullptr) return;
    platform::HeapFree(cursor->state_);
    cursor->~ChannelCursor();
    platform::HeapFree(cursor);
}

// The header holds the inline fast paths of the operations below; these are the whole cases.
uint32_t ChannelCursor::MoveToSlow(uint64_t sample) {
    CursorState& state = *state_;
    if (sample == RewindSample) {
        Rewind(state);
        return 0;
    }
    const RunStoreHeader& header = *state.header;
    if (state.position >= header.endPosition) return 0;  // stays at the end until rewound

    const uint64_t target =
        sample <= LastAddressableSample ? sample * HundredthsPerSample : LastAddressableSample * HundredthsPerSample;
    if (target < state.position) {
        // Already inside the target sample (between two sample boundaries): going back would
        // undo a level change the decoder has already seen, so the cursor stays.
        if (sample >= SampleOfPosition(state.position)) return 0;
        Rewind(state);
    }
    const uint64_t remaining = target - state.position;
    if (remaining == 0 || state.runIndex >= header.runCount) {
        state.position = target;
        return 0;
    }
    // Most moves end inside the current word and need no walk.
    const uint32_t index = state.runIndex;
    const uint32_t length = RunLength(header.chunkTable[index >> ChunkShift].runWords[index & SlotMask]);
    const uint32_t offset = state.runOffset;
    uint32_t changes = 0;
    if (offset < length && remaining < length - offset) {
        state.runOffset = offset + static_cast<uint32_t>(remaining);
        state.pulseLength += remaining;
    } else {
        changes = WalkRuns(state, header, remaining);
    }
    state.position = target;
    return changes;
}

void ChannelCursor::SkipToNextEdgeSlow() {
    CursorState& state = *state_;
    const RunStoreHeader& header = *state.header;
    if (state.position >= header.endPosition) return;
    uint32_t rest;
    if (ChangeAfterCurrentWord(state, header, rest)) {
        state.runIndex += 1;
        state.runOffset = 0;
        state.position += rest;
        const uint64_t pulse = state.pulseLength + rest;
        if (state.trackPulses != 0 && state.shortestPulse > pulse) state.shortestPulse = pulse;
        state.pulseLength = 0;
        return;
    }
    if (state.runIndex >= header.runCount) return;
    const EdgeScan scan = ScanToEdge(state, header);
    state.runIndex = scan.index;
    state.runOffset = scan.offset;
    state.position += scan.distance;
    if (scan.end == ScanEnd::EdgeHere) return;  // stepped over a word without moving
    state.pulseLength += scan.distance;
    if (scan.end == ScanEnd::Edge) {
        if (state.trackPulses != 0 && state.shortestPulse > state.pulseLength) state.shortestPulse = state.pulseLength;
        state.pulseLength = 0;
    }
}

uint64_t ChannelCursor::NextEdgeAtSlow() const {
    const CursorState& state = *state_;
    const RunStoreHeader& header = *state.header;
    if (state.position >= header.endPosition) return SampleOfPosition(state.position);
    uint32_t rest;
    if (ChangeAfterCurrentWord(state, header, rest)) return SampleOfPosition(state.position + rest);
    if (state.runIndex >= header.runCount) return 0;
    const EdgeScan scan = ScanToEdge(state, header);
    if (scan.end == ScanEnd::DataEnd) return 0;  // no level change follows in the stored data
    return SampleOfPosition(state.position + scan.distance);
}

uint64_t ChannelCursor::NextChangeSlow() const {
    const CursorState& state = *state_;
    const RunStoreHeader& header = *state.header;
    if (state.position >= header.endPosition || state.runIndex >= header.runCount) return NoFurtherChange;
    uint32_t rest;
    if (ChangeAfterCurrentWord(state, header, rest)) return SampleOfPosition(state.position + rest);
    const EdgeScan scan = ScanToEdge(state, header);
    if (scan.end == ScanEnd::DataEnd) return NoFurtherChange;
    // A change, or where SkipToNextEdge stops after CursorWalkLimit runs of one level.
    return SampleOfPosition(state.position + scan.distance);
}

// EdgeWithin and EdgeBefore give what comparing NextEdgeAt would give, but compare in
// hundredths so that the usual case needs no 64-bit division.
bool ChannelCursor::EdgeWithin(uint32_t samples) const {
    const CursorState& state = *state_;
    const RunStoreHeader& header = *state.header;
    const uint64_t position = state.position;
    if (position >= header.endPosition) return true;  // the change reported at the current sample
    uint64_t distance;
    uint32_t rest;
    if (ChangeAfterCurrentWord(state, header, rest)) {
        distance = rest;
    } else {
        if (state.runIndex >= header.runCount) return position < HundredthsPerSample;
        const EdgeScan scan = ScanToEdge(state, header);
        if (scan.end == ScanEnd::DataEnd) return position < HundredthsPerSample;  // reported at sample 0
        distance = scan.distance;
    }
    // The change lies in sample (position + distance) / 100, never before the current one.
    const uint64_t window = (uint64_t{samples} + 1) * HundredthsPerSample;
    if (distance >= window) return false;
    if (distance + 99 < window) return true;
    return distance < window - position % HundredthsPerSample;
}

bool ChannelCursor::EdgeBefore(uint64_t sample) const {
    const CursorState& state = *state_;
    const RunStoreHeader& header = *state.header;
    if (sample >= LastAddressableSample) return true;           // every sample number we can report is at most this
    const uint64_t limit = (sample + 1) * HundredthsPerSample;  // changes in samples up to `sample` lie below it
    const uint64_t position = state.position;
    if (position >= header.endPosition) return position < limit;
    uint32_t rest;
    if (ChangeAfterCurrentWord(state, header, rest)) return position + rest < limit;
    if (state.runIndex >= header.runCount) return true;
    const EdgeScan scan = ScanToEdge(state, header);
    if (scan.end == ScanEnd::DataEnd) return true;
    return position + scan.distance < limit;
}
