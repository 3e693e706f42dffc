#include "capture/capture_set.h"

#include <algorithm>

#include "contract/run_store_view.h"

namespace capture {

CaptureSet::CaptureSet(uint32_t sampleRate) : hasRate_(sampleRate != 0) { info_.sampleRate = sampleRate; }

// On a borrowed channel this drops the borrow and starts an empty store; the borrowed data is not
// copied. An index out of range throws.
RunStoreWriter& CaptureSet::Writer(uint32_t channelIndex) {
    auto& writer = writers_.at(channelIndex);
    if (!writer) {
        writer = std::make_unique<RunStoreWriter>();
        borrowed_[channelIndex] = nullptr;
    }
    return *writer;
}

// Destroys the channel's own store, so references from an earlier Writer call dangle.
void CaptureSet::Borrow(uint32_t channelIndex, const contract::RunStoreHeader& header) {
    writers_.at(channelIndex).reset();
    borrowed_[channelIndex] = &header;
}

bool CaptureSet::HasChannel(uint32_t channelIndex) const { return HeaderOf(channelIndex) != nullptr; }

const contract::RunStoreHeader* CaptureSet::HeaderOf(uint32_t channelIndex) const {
    if (writers_[channelIndex]) return &writers_[channelIndex]->Header();
    return borrowed_[channelIndex];
}

uint64_t CaptureSet::EndPosition() const {
    uint64_t end = 0;
    for (uint32_t i = 0; i < contract::ChannelCount; ++i)
        if (const auto* header = HeaderOf(i)) end = std::max(end, header->endPosition);
    return end;
}

void CaptureSet::PadChannelZeroTo(uint64_t position) {
    if (const contract::RunStoreHeader* borrowed = borrowed_[0]) {
        if (borrowed->endPosition >= position) return;
        // A borrowed store belongs to its writer: copy it into a store of our own.
        contract::RunStoreSnapshot store = contract::SnapshotOf(*borrowed);
        auto copy = std::make_unique<RunStoreWriter>();
        copy->LevelTo(contract::InitialLevel(store));
        uint64_t at = 0;
        contract::ForEachLevelChange(store, [&](uint64_t changeAt, bool level) {
            // Each change first closes the run before it: changes at 300 and 500 extend the copy
            // by 300, then by 200.
            copy->Extend(changeAt - at);
            at = changeAt;
            copy->LevelTo(level);
        });
        // The last run has no change after it to close it.
        copy->ExtendTo(store.endPosition);
        borrowed_[0] = nullptr;
        // The copy must be in place before Writer(0) below, which would otherwise create an empty
        // store.
        writers_[0] = std::move(copy);
    }
    Writer(0).ExtendTo(position);
}

contract::CaptureInfo& CaptureSet::Info() {
    for (uint32_t i = 0; i < contract::ChannelCount; ++i) {
        const contract::RunStoreHeader* header = HeaderOf(i);
        // Absent channels are reset too, so nothing stays from a store since replaced.
        info_.chunkTables[i] = header ? header->chunkTable : nullptr;
        info_.chunkCounts[i] = header ? header->chunkCount : 0;
        info_.runCounts[i] = header ? header->runCount : 0;
        info_.endPositions[i] = header ? header->endPosition : 0;
    }
    return info_;
}

}  // namespace capture
