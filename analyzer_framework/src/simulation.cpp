// Simulated channels written in the run-store format, and the small helpers the
// generators draw with.
#include "analyzer_framework/simulation.h"

#include <cmath>
#include <cstring>

#include "platform/platform.h"

namespace {

constexpr uint32_t MergeLimit = 0x7FFFFFFF;  // a merged run stays below this
constexpr size_t RunWordBytes = RunWordsPerChunk * sizeof(RunWord);
constexpr size_t PositionIndexBytes = PositionIndexEntries * sizeof(uint64_t);
static_assert(RunWordBytes == 65536 && PositionIndexBytes == 4096);
static_assert(ChunkTableEntries * sizeof(ChunkEntry) == 1024 * 1024);

// The header the host reads comes first; the writer's own flag follows it, outside the
// 72 bytes of the contract. Once set (a chunk could not be had), the channel stops
// growing so that what was written stays a consistent store.
struct SimRunStore {
    RunStoreHeader header;
    uint32_t stopped;
};
static_assert(offsetof(SimRunStore, header) == 0);

SimRunStore* StoreOf(SimChannelBlock* block) { return reinterpret_cast<SimRunStore*>(block->store); }

// Block, header and chunk table; null when the block or the header cannot be had. A
// missing chunk table leaves a valid empty store that never grows.
SimChannelBlock* CreateChannelBlock() {
    auto* block = static_cast<SimChannelBlock*>(platform::HeapAllocateZeroed(sizeof(SimChannelBlock)));
    if (block == nullptr) return nullptr;
    auto* store = static_cast<SimRunStore*>(platform::HeapAllocateZeroed(sizeof(SimRunStore)));
    if (store == nullptr) {
        platform::HeapFree(block);
        return nullptr;
    }
    store->header.chunkTable = static_cast<ChunkEntry*>(platform::HeapAllocate(ChunkTableEntries * sizeof(ChunkEntry)));
    if (store->header.chunkTable == nullptr) store->stopped = 1;
    block->store = &store->header;
    return block;
}

void DestroyChannelBlock(SimChannelBlock* block) {
    if (block == nullptr) return;
    SimRunStore* store = StoreOf(block);
    RunStoreHeader& header = store->header;
    if (header.chunkTable != nullptr) {
        for (uint32_t i = 0; i < header.chunkCount; ++i) {
            platform::ProcessHeapFree(header.chunkTable[i].runWords);
            platform::ProcessHeapFree(header.chunkTable[i].positionIndex);
        }
        platform::HeapFree(header.chunkTable);
    }
    platform::HeapFree(store);
    if (block->channel != nullptr) platform::HeapFree(block->channel);
    platform::HeapFree(block);
}

// Starts chunk chunkCount at the current end; false (and the channel stopped) when the
// table is full or the arrays cannot be had.
bool StartChunk(SimRunStore& store) {
    RunStoreHeader& header = store.header;
    if (header.chunkCount >= ChunkTableEntries) {
        store.stopped = 1;
        return false;
    }
    auto* words = static_cast<RunWord*>(platform::ProcessHeapAllocate(RunWordBytes));
    auto* index = words ? static_cast<uint64_t*>(platform::ProcessHeapAllocate(PositionIndexBytes)) : nullptr;
    if (index == nullptr) {
        if (words != nullptr) platform::ProcessHeapFree(words);
        store.stopped = 1;
        return false;
    }
    ChunkEntry& chunk = header.chunkTable[header.chunkCount];
    chunk.startPosition = header.endPosition;
    chunk.runWords = words;
    chunk.positionIndex = index;
    ++header.chunkCount;
    return true;
}

// The append rule: merge into the last word when it has the same level and stays below
// the limit, else store a new word. False when the channel cannot grow.
bool AppendWord(SimRunStore& store, RunWord word) {
    RunStoreHeader& header = store.header;
    uint32_t lastSlot = (header.runCount - 1) % RunWordsPerChunk;
    RunWord& last = header.chunkTable[header.chunkCount - 1].runWords[lastSlot];
    if (((last ^ word) & RunLevelBit) == 0 && uint64_t(RunLength(last)) + RunLength(word) < MergeLimit) {
        last += RunLength(word);
        return true;
    }
    uint32_t slot = lastSlot + 1;
    if (slot == RunWordsPerChunk) {
        if (!StartChunk(store)) return false;
        slot = 0;
    }
    ChunkEntry& chunk = header.chunkTable[header.chunkCount - 1];
    if (slot % PositionIndexStride == 0) chunk.positionIndex[slot / PositionIndexStride] = header.endPosition;
    chunk.runWords[slot] = word;
    ++header.runCount;
    return true;
}

void HoldChannel(SimChannelBlock* block, uint32_t samples) {
    if (block == nullptr) return;
    SimRunStore& store = *StoreOf(block);
    RunStoreHeader& header = store.header;
    const RunWord levelBit = block->currentLevel ? RunLevelBit : 0;
    uint64_t remaining = uint64_t(samples) * HundredthsPerSample;
    while (remaining != 0 && store.stopped == 0) {
        uint32_t piece = remaining < SimHoldPiece ? uint32_t(remaining) : SimHoldPiece;
        if (header.runCount == 0) {
            if (!StartChunk(store)) return;
            ChunkEntry& chunk = header.chunkTable[0];
            chunk.positionIndex[0] = 0;
            chunk.runWords[0] = piece | levelBit;
            header.runCount = 1;
            header.endPosition = piece;
        } else {
            if (!AppendWord(store, piece | levelBit)) return;
            header.endPosition += piece;
        }
        remaining -= piece;
    }
}

// Any non-zero level is High, as for SetInitialLevel.
void LevelChannelTo(SimChannelBlock* block, uint32_t level) {
    if (block == nullptr) return;
    uint32_t wanted = level != 0 ? 1u : 0u;
    if (wanted == block->currentLevel) return;
    block->currentLevel = wanted;
    SimRunStore& store = *StoreOf(block);
    if (store.header.runCount == 0 || store.stopped != 0) return;
    AppendWord(store, wanted ? RunLevelBit : 0);  // zero length; the next Hold merges into it
}

bool AttachChannel(SimChannelBlock* block, const ChannelId& channel) {
    if (block == nullptr) return false;
    if (block->channel == nullptr) {
        block->channel = static_cast<ChannelId*>(platform::HeapAllocateZeroed(sizeof(ChannelId)));
        if (block->channel == nullptr) return false;
    }
    *block->channel = channel;
    return true;
}

// Low 32 bits of a double truncated toward zero. Infinity saturates and NaN gives the
// given fallback, where a plain conversion would be undefined.
uint32_t LowBits32(double x, uint32_t nanValue) {
    if (std::isnan(x)) return nanValue;
    if (std::isinf(x)) return x > 0 ? 0xFFFFFFFFu : 0u;
    double t = std::fmod(std::trunc(x), 4294967296.0);
    if (t < 0) t += 4294967296.0;
    return static_cast<uint32_t>(t);
}

}  // namespace

// ---- SimChannel ----

SimChannel::SimChannel() : block_(CreateChannelBlock()) {}

SimChannel::~SimChannel() { DestroyChannelBlock(block_); }

void SimChannel::Attach(const ChannelId& channel) { AttachChannel(block_, channel); }

void SimChannel::SetSimRate(uint32_t sampleRate) {
    if (block_ != nullptr) block_->sampleRate = sampleRate;
}

void SimChannel::SetInitialLevel(uint32_t level) {
    if (block_ == nullptr) return;
    block_->initialLevel = level;
    block_->currentLevel = level != 0 ? 1u : 0u;
}

void SimChannel::LevelTo(uint32_t level) { LevelChannelTo(block_, level); }

void SimChannel::Toggle() {
    if (block_ != nullptr) LevelChannelTo(block_, block_->currentLevel == 0 ? 1u : 0u);
}

void SimChannel::Hold(uint32_t samples) { HoldChannel(block_, samples); }

uint32_t SimChannel::Level() const { return block_ != nullptr ? block_->currentLevel : 0u; }

int64_t SimChannel::Position() const {
    return block_ != nullptr ? static_cast<int64_t>(block_->store->endPosition) / HundredthsPerSample : 0;
}

// ---- SimChannelGroup ----
// The group's objects live in its block at byte 128; each is one SimChannel word, so the
// slot table and ChannelList point straight into the block.

SimChannelGroup::SimChannelGroup()
    : block_(static_cast<SimChannelGroupBlock*>(platform::HeapAllocateZeroed(sizeof(SimChannelGroupBlock)))) {}

SimChannelGroup::~SimChannelGroup() {
    Clear();
    if (block_ != nullptr) platform::HeapFree(block_);
}

SimChannel* SimChannelGroup::AddSimChannel(const ChannelId& channel, uint32_t sampleRate, uint32_t initialLevel) {
    if (block_ == nullptr) return nullptr;
    uint32_t i = 0;
    while (i < SimGroupSlots && block_->slots[i] != nullptr) ++i;
    if (i == SimGroupSlots) return nullptr;
    SimChannel* object = ChannelList() + i;
    if (object->block_ == nullptr) object->block_ = CreateChannelBlock();
    // A channel the host cannot name is of no use to it: leave the slot free.
    if (!AttachChannel(object->block_, channel)) {
        DestroyChannelBlock(object->block_);
        object->block_ = nullptr;
        return nullptr;
    }
    object->block_->sampleRate = sampleRate;
    object->block_->initialLevel = initialLevel;
    object->block_->currentLevel = initialLevel != 0 ? 1u : 0u;
    block_->slots[i] = object;
    return object;
}

void SimChannelGroup::Hold(uint32_t samples) {
    if (block_ == nullptr) return;
    // Slots fill from the lowest free one, so the first free slot ends the channels in use.
    for (uint32_t i = 0; i < SimGroupSlots && block_->slots[i] != nullptr; ++i)
        HoldChannel(block_->slots[i]->block_, samples);
}

SimChannel* SimChannelGroup::ChannelList() const {
    return block_ != nullptr ? reinterpret_cast<SimChannel*>(&block_->objects[0]) : nullptr;
}

uint32_t SimChannelGroup::ChannelCount() const {
    if (block_ == nullptr) return 0;
    uint32_t count = 0;
    for (SimChannel* slot : block_->slots) count += slot != nullptr ? 1u : 0u;
    return count;
}

void SimChannelGroup::Clear() {
    if (block_ == nullptr) return;
    for (SimChannel*& slot : block_->slots) {
        if (slot == nullptr) continue;
        DestroyChannelBlock(slot->block_);
        slot->block_ = nullptr;
        slot = nullptr;
    }
}

// ---- SimClock ----

void SimClock::SetRates(double targetHz, uint32_t sampleRate) {
    sampleRate_ = static_cast<double>(sampleRate);
    targetHz_ = LowBits32(targetHz, 0);
}

uint32_t SimClock::SamplesForPeriods(double periods) const {
    double x = sampleRate_ * periods / targetHz_;
    if (x < 1) x = 1;
    return LowBits32(x, 1);
}

uint32_t SimClock::SamplesForSeconds(double seconds) const {
    double x = sampleRate_ * seconds;
    if (x < 1) x = 1;
    return LowBits32(x, 1);
}

// ---- BitSource ----

BitSource::BitSource(uint64_t value, uint32_t order, uint32_t bitCount)
    : value_(value), order_(order), nextIndex_(order == 0 ? bitCount - 1 : 0), bitCount_(bitCount) {}

uint32_t BitSource::NextBit() {
    if (nextIndex_ >= bitCount_) return 0;
    // Counts above 64 read the value as zero-extended, so no shift goes out of range.
    uint32_t bit = nextIndex_ < 64 ? static_cast<uint32_t>((value_ >> nextIndex_) & 1u) : 0u;
    if (order_ == 0) {
        --nextIndex_;
    } else {
        ++nextIndex_;
    }
    return bit;
}

uint64_t MapSimulationTarget(uint64_t requestedSample, uint32_t, uint32_t) { return requestedSample; }
