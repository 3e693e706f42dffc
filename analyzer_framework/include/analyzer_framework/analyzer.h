// The analyzer object the host drives through its slots, and its host block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "channel_cursor.h"
#include "run_store.h"
#include "types.h"

class AnalyzerSettings;
class AnalyzerResults;
class SimChannel;

#pragma pack(push, 4)

// Supplied and owned by the host; the framework only reads it.
struct CaptureInfo {
    int64_t referencePosition;  // time zero, hundredths of a sample
    uint8_t notInterpreted0[32];
    uint32_t sampleRate;  // Hz
    uint8_t notInterpreted1[4];
    ChunkEntry* chunkTables[ChannelSlots];
    uint32_t chunkCounts[ChannelSlots];
    uint32_t runCounts[ChannelSlots];
    uint64_t endPositions[ChannelSlots];  // hundredths; 0 for a channel without data
};
static_assert(sizeof(CaptureInfo) == 368);
static_assert(offsetof(CaptureInfo, referencePosition) == 0);
static_assert(offsetof(CaptureInfo, sampleRate) == 40);
static_assert(offsetof(CaptureInfo, chunkTables) == 48);
static_assert(offsetof(CaptureInfo, chunkCounts) == 112);
static_assert(offsetof(CaptureInfo, runCounts) == 176);
static_assert(offsetof(CaptureInfo, endPositions) == 240);

struct AnalyzerHostBlock {
    RunStoreHeader* channelRecords[ChannelSlots];
    uint8_t reserved0[64];
    ChannelCursor* channelCursors[ChannelSlots];
    uint8_t reserved1[64];
    CaptureInfo* captureInfo;
    AnalyzerSettings* settingsObject;
    AnalyzerResults* resultsObject;
    uint32_t reserved2;
    uint32_t stopFlag;
    uint32_t repeatCount;
    uint32_t lastProgress;
    uint8_t reserved3[20];
    uint32_t analyzer2Marker;
    uint8_t reserved4[204];
};
static_assert(sizeof(AnalyzerHostBlock) == 512);
static_assert(offsetof(AnalyzerHostBlock, channelRecords) == 0);
static_assert(offsetof(AnalyzerHostBlock, channelCursors) == 128);
static_assert(offsetof(AnalyzerHostBlock, captureInfo) == 256);
static_assert(offsetof(AnalyzerHostBlock, settingsObject) == 260);
static_assert(offsetof(AnalyzerHostBlock, resultsObject) == 264);
static_assert(offsetof(AnalyzerHostBlock, stopFlag) == 272);
static_assert(offsetof(AnalyzerHostBlock, repeatCount) == 276);
static_assert(offsetof(AnalyzerHostBlock, lastProgress) == 280);
static_assert(offsetof(AnalyzerHostBlock, analyzer2Marker) == 304);

#pragma pack(pop)

constexpr uint32_t ProgressRepeatLimit = 1000;  // more repeats than this park the worker
constexpr uint32_t ParkSleepMilliseconds = 100;

class Analyzer;

// What the framework's walks post progress through, on the analyzer's behalf (worker
// thread): PostProgress, and its routine form for loops that read RoutineEnd once.
class ProgressReport {
public:
    explicit ProgressReport(Analyzer& analyzer) : analyzer_(analyzer) {}
    inline void Post(uint64_t sample);
    inline uint64_t RoutineEnd() const;
    inline bool PostRoutineBefore(uint32_t sample);

private:
    Analyzer& analyzer_;
};

// Slots 0..5. Every slot is pure; ~Analyzer is the body that derived destructors run.
class Analyzer {
public:
    Analyzer();

    virtual void* DeletingDestructor(uint32_t flags) = 0;  // slot 0, host thread
    virtual void RunAnalysis() = 0;                        // slot 1, worker thread
    virtual uint32_t GenerateSimulation(uint64_t newestSample, uint32_t sampleRate,
                                        SimChannel** channels) = 0;  // slot 2, host thread
    virtual uint32_t MinimumSampleRate() = 0;                        // slot 3, host thread
    virtual const char* GetAnalyzerName() = 0;                       // slot 4, host thread
    virtual bool WantsRerun() = 0;                                   // slot 5, host thread

    AnalyzerHostBlock* HostBlock() const { return block_; }
    // False when the host block could not be allocated; CreateAnalyzer then gives null.
    bool IsUsable() const { return block_ != nullptr; }

    // Both threads: read anew from the current CaptureInfo on every call.
    uint32_t SampleRateHz() const;
    int64_t ReferenceSample() const;

protected:
    ~Analyzer();

    void BindSettings(AnalyzerSettings* settings);
    void BindResults(AnalyzerResults* results);

    // Worker thread.
    ChannelCursor* CursorFor(const ChannelId& channel);
    // Called once per decoded unit: the common case, which only records the sample, is
    // inline (RecordRoutineProgress); everything else goes to PostProgressSlow.
    void PostProgress(uint64_t sample) {
        if (!RecordRoutineProgress(sample)) PostProgressSlow(sample);
    }
    // For decoders' inner loops, which check the end once: every sample below this one
    // lies before the end of channel 0 and below 2^32, by the end as it is now (0 when
    // there is none). A later, grown end only ends such a loop early.
    uint64_t RoutineProgressEnd() const {
        const AnalyzerHostBlock* block = block_;
        const CaptureInfo* info = block != nullptr ? block->captureInfo : nullptr;
        if (info == nullptr || static_cast<int64_t>(info->endPositions[0]) < 0) return 0;
        const uint64_t end = info->endPositions[0] / HundredthsPerSample;
        return end < 0x100000000ull ? end : 0x100000000ull;
    }
    // PostProgress for a sample below RoutineProgressEnd() when it only records it: true
    // then; false, having done nothing, on a stop request or a repeated sample, which the
    // caller hands to PostProgress (it may park).
    bool PostRoutineProgressBefore(uint32_t sample) {
        AnalyzerHostBlock* block = block_;
        if (__atomic_load_n(&block->stopFlag, __ATOMIC_ACQUIRE) != 0 || sample == block->lastProgress) return false;
        block->repeatCount = 0;
        block->lastProgress = sample;
        return true;
    }
    ProgressReport Progress() { return ProgressReport(*this); }
    void ParkIfStopped();
    [[noreturn]] void Park();
    // Sets stopFlag, which tells the host the worker is done, then parks.
    [[noreturn]] void StopAndPark();

private:
    // What PostProgress does when it only records the sample: no stop request, before the
    // end of channel 0 (compared without dividing), a new sample below 2^32. False, having
    // done nothing, in every other case.
    bool RecordRoutineProgress(uint64_t sample) {
        AnalyzerHostBlock* block = block_;
        if (block == nullptr || sample > 0xFFFFFFFFu || __atomic_load_n(&block->stopFlag, __ATOMIC_ACQUIRE) != 0) {
            return false;
        }
        const CaptureInfo* info = block->captureInfo;
        const uint32_t low = static_cast<uint32_t>(sample);
        if (info == nullptr || static_cast<int64_t>(info->endPositions[0]) < 0 ||
            info->endPositions[0] < (sample + 1) * HundredthsPerSample || low == block->lastProgress) {
            return false;
        }
        block->repeatCount = 0;
        block->lastProgress = low;
        return true;
    }
    void PostProgressSlow(uint64_t sample);

    friend class ProgressReport;
    AnalyzerHostBlock* block_;
};
static_assert(sizeof(Analyzer) == 8);

inline void ProgressReport::Post(uint64_t sample) { analyzer_.PostProgress(sample); }
inline uint64_t ProgressReport::RoutineEnd() const { return analyzer_.RoutineProgressEnd(); }
inline bool ProgressReport::PostRoutineBefore(uint32_t sample) { return analyzer_.PostRoutineProgressBefore(sample); }

// Adds slot 6, PrepareResults, and marks itself in the host block.
class Analyzer2 : public Analyzer {
public:
    Analyzer2();
    virtual void PrepareResults();  // slot 6, host thread

protected:
    ~Analyzer2() = default;
};
static_assert(sizeof(Analyzer2) == 8);
