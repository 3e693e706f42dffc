#include "capture/capture_cut.h"

#include <algorithm>

#include "contract/run_store_view.h"

namespace capture {
namespace {

// The number of the word that holds the position (a word ending exactly there is passed,
// as a cursor passes it), found by the chunk table and the position index; runCount when
// the position is at or past the end.
uint32_t WordAt(const contract::RunStoreSnapshot& store, uint64_t position, uint64_t& wordStart) {
    wordStart = 0;
    if (store.runCount == 0 || position >= store.endPosition) return store.runCount;
    uint32_t chunk = 0;
    for (uint32_t low = 0, high = store.chunkCount; low < high;) {
        const uint32_t middle = low + (high - low) / 2;
        if (store.chunkTable[middle].startPosition <= position) chunk = middle, low = middle + 1;
        else high = middle;
    }
    const uint32_t first = chunk * contract::WordsPerChunk;
    const uint32_t words = std::min(store.runCount - first, contract::WordsPerChunk);
    const uint32_t entries = (words + contract::WordsPerIndexEntry - 1) / contract::WordsPerIndexEntry;
    const uint64_t* index = store.chunkTable[chunk].positionIndex;
    uint32_t entry = 0;
    for (uint32_t low = 0, high = entries; low < high;) {
        const uint32_t middle = low + (high - low) / 2;
        if (index[middle] <= position) entry = middle, low = middle + 1;
        else high = middle;
    }
    uint32_t n = first + entry * contract::WordsPerIndexEntry;
    uint64_t start = index[entry];
    for (; n < store.runCount; ++n) {
        const uint64_t end = start + (contract::RunWordAt(store, n) & contract::RunLengthMask);
        if (end > position) break;
        start = end;
    }
    wordStart = start;
    return n;
}

}  // namespace

std::unique_ptr<CaptureSet> CutCapture(CaptureSet& source, uint64_t from, uint64_t to) {
    auto cut = std::make_unique<CaptureSet>(source.HasRate() ? source.SampleRate() : 0);
    cut->SetAnalyzerRate(source.SampleRate());
    const contract::CaptureInfo& info = source.Info();
    for (uint32_t channel = 0; channel < contract::ChannelCount; ++channel) {
        if (!source.HasChannel(channel)) continue;
        const contract::RunStoreSnapshot store = contract::SnapshotOf(info, channel);
        RunStoreWriter& writer = cut->Writer(channel);
        const uint64_t end = std::min(to, store.endPosition);
        if (store.runCount == 0) continue;
        uint64_t wordStart = 0;
        uint32_t n = WordAt(store, std::min(from, store.endPosition), wordStart);
        if (n >= store.runCount) {
            // Past the channel's end: its last level, for as long as it lasted.
            writer.LevelTo((contract::RunWordAt(store, store.runCount - 1) & contract::RunLevelBit) != 0);
            writer.ExtendTo(store.endPosition);
            continue;
        }
        uint64_t at = std::max(from, wordStart);
        writer.LevelTo((contract::RunWordAt(store, n) & contract::RunLevelBit) != 0);
        writer.ExtendTo(std::min(at, end));
        for (; n < store.runCount && at < end; ++n) {
            const uint32_t word = contract::RunWordAt(store, n);
            const uint64_t wordEnd = wordStart + (word & contract::RunLengthMask);
            writer.LevelTo((word & contract::RunLevelBit) != 0);
            writer.ExtendTo(std::min(wordEnd, end));
            at = std::max(at, std::min(wordEnd, end));
            wordStart = wordEnd;
        }
    }
    return cut;
}

bool WholeSampleRuns(CaptureSet& source) {
    const contract::CaptureInfo& info = source.Info();
    for (uint32_t channel = 0; channel < contract::ChannelCount; ++channel) {
        const contract::RunStoreSnapshot store = contract::SnapshotOf(info, channel);
        if (!store.chunkTable) continue;
        // The position modulo 100 at every level change (a long run is split into words
        // of any length, so the words themselves may be fractional).
        uint32_t fraction = 0;
        uint32_t level = store.runCount ? contract::RunWordAt(store, 0) & contract::RunLevelBit : 0;
        for (uint32_t chunk = 0; chunk < store.chunkCount; ++chunk) {
            const uint32_t* words = store.chunkTable[chunk].runWords;
            const uint32_t count = std::min(store.runCount - chunk * contract::WordsPerChunk, contract::WordsPerChunk);
            for (uint32_t k = 0; k < count; ++k) {
                const uint32_t word = words[k];
                if ((word & contract::RunLevelBit) != level) {
                    if (fraction != 0) return false;
                    level = word & contract::RunLevelBit;
                }
                fraction = (fraction + (word & contract::RunLengthMask) % 100) % 100;
            }
        }
    }
    return true;
}

}  // namespace capture
