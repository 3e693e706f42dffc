#include "analyzer_framework/analyzer.h"

#include <cstring>

#include "platform/platform.h"

namespace {

// stopFlag is shared with a host thread without a lock.
uint32_t StopRequested(const AnalyzerHostBlock& block) { return __atomic_load_n(&block.stopFlag, __ATOMIC_ACQUIRE); }

// Copies channel i's entries of the CaptureInfo into the analyzer's header; a missing
// CaptureInfo reads as a channel without data.
void FillChannelRecord(RunStoreHeader& record, const CaptureInfo* info, uint32_t i) {
    // All fields that the capture would supply are cleared, so no chunk pointer from an earlier
    // capture stays behind.
    if (info == nullptr) {
        std::memset(record.captureWords, 0, sizeof record.captureWords);
        record.chunkTable = nullptr;
        record.chunkCount = 0;
        record.runCount = 0;
        record.endPosition = 0;
        return;
    }
    static_assert(sizeof record.captureWords == CaptureHeaderBytes);
    std::memcpy(record.captureWords, info, CaptureHeaderBytes);
    record.chunkTable = info->chunkTables[i];
    record.chunkCount = info->chunkCounts[i];
    record.runCount = info->runCounts[i];
    record.endPosition = info->endPositions[i];
}

}  // namespace

Analyzer::Analyzer()
    : block_(static_cast<AnalyzerHostBlock*>(platform::HeapAllocateZeroed(sizeof(AnalyzerHostBlock)))) {}

Analyzer::~Analyzer() {
    if (block_ == nullptr) return;
    for (uint32_t i = 0; i < ChannelSlots; ++i) {
        // The cursor was created over the record, so it goes first.
        ChannelCursor::Destroy(block_->channelCursors[i]);
        platform::HeapFree(block_->channelRecords[i]);
    }
    platform::HeapFree(block_);
}

void Analyzer::BindSettings(AnalyzerSettings* settings) {
    if (block_ != nullptr) __atomic_store_n(&block_->settingsObject, settings, __ATOMIC_RELEASE);
}

// The host may read resultsObject while the worker binds it.
void Analyzer::BindResults(AnalyzerResults* results) {
    if (block_ != nullptr) __atomic_store_n(&block_->resultsObject, results, __ATOMIC_RELEASE);
}

uint32_t Analyzer::SampleRateHz() const {
    const CaptureInfo* info = block_ != nullptr ? block_->captureInfo : nullptr;
    return info != nullptr ? info->sampleRate : 0;
}

int64_t Analyzer::ReferenceSample() const {
    const CaptureInfo* info = block_ != nullptr ? block_->captureInfo : nullptr;
    if (info == nullptr) return 0;
    for (uint32_t i = 0; i < ChannelSlots; ++i) {
        if (info->endPositions[i] != 0) return info->referencePosition / HundredthsPerSample;
    }
    return 0;
}

ChannelCursor* Analyzer::CursorFor(const ChannelId& channel) {
    const uint32_t i = channel.channelIndex;
    if (block_ == nullptr || i >= ChannelSlots) return nullptr;  // the tables hold 16 channels
    RunStoreHeader* record = block_->channelRecords[i];
    if (record != nullptr) {
        // The record is refilled in place on each call, so an existing cursor keeps its address
        // and finds the current chunk table and counts.
        FillChannelRecord(*record, block_->captureInfo, i);
        return block_->channelCursors[i];
    }
    record = static_cast<RunStoreHeader*>(platform::HeapAllocateZeroed(sizeof(RunStoreHeader)));
    if (record == nullptr) return nullptr;
    block_->channelRecords[i] = record;
    FillChannelRecord(*record, block_->captureInfo, i);
    ChannelCursor* cursor = ChannelCursor::Create(record);
    block_->channelCursors[i] = cursor;
    return cursor;
}

// The whole case; the header holds the inline fast path.
void Analyzer::PostProgressSlow(uint64_t sample) {
    AnalyzerHostBlock* block = block_;
    if (block == nullptr || StopRequested(*block) != 0) Park();

    if (sample == RewindSample) {
        for (ChannelCursor* cursor : block->channelCursors) {
            if (cursor != nullptr) cursor->MoveTo(RewindSample);
        }
        return;
    }

    // The end of channel 0 is the end of the capture for every analyzer.
    const CaptureInfo* info = block->captureInfo;
    const int64_t end = info != nullptr ? static_cast<int64_t>(info->endPositions[0]) : 0;
    const uint64_t limit = static_cast<uint64_t>(end / HundredthsPerSample);
    if (sample >= limit) {
        __atomic_store_n(&block->stopFlag, 1u, __ATOMIC_RELEASE);
        Park();
    }

    const uint32_t low = static_cast<uint32_t>(sample);
    if (sample <= 0xFFFFFFFFu && low == block->lastProgress) {
        if (++block->repeatCount > ProgressRepeatLimit) {
            __atomic_store_n(&block->stopFlag, 1u, __ATOMIC_RELEASE);
            Park();
        }
    } else {
        block->repeatCount = 0;
    }
    block->lastProgress = low;
}

void Analyzer::ParkIfStopped() {
    if (block_ == nullptr || StopRequested(*block_) != 0) Park();
}

void Analyzer::StopAndPark() {
    if (block_ != nullptr) __atomic_store_n(&block_->stopFlag, 1u, __ATOMIC_SEQ_CST);
    Park();
}

// Reads and writes nothing of the analyzer, which may be destroyed while this thread sleeps.
void Analyzer::Park() {
    // The hook runs before the endless sleep because throwing from it is the one way back to the
    // caller.
    if (platform::ParkHook hook = platform::CurrentParkHook()) hook();
    for (;;) platform::SleepMilliseconds(ParkSleepMilliseconds);
}

Analyzer2::Analyzer2() {
    // The block is null when its allocation failed in the base constructor.
    if (HostBlock() != nullptr) HostBlock()->analyzer2Marker = 1;
}

void Analyzer2::PrepareResults() {}
