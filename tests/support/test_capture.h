// Test-side writers of run stores and captures, independent of the plug-ins' simulators:
// they follow the store's writer rules directly, so tests can build any waveform.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <analyzer_framework/analyzer.h>
#include <analyzer_framework/run_store.h>
#include <analyzer_framework/simulation.h>

// One channel's store, grown with the writer rules (merging, zero-length words on level
// changes, pieces of at most 2147483647 hundredths, chunks of 16384 words).
class TestRunStore {
public:
    TestRunStore();
    TestRunStore(const TestRunStore&) = delete;
    TestRunStore& operator=(const TestRunStore&) = delete;

    // Extends the current level by a length in hundredths of a sample.
    void Extend(uint64_t hundredths);
    void ExtendSamples(uint64_t samples) { Extend(samples * 100); }
    // Changes the current level (no time passes).
    void LevelTo(Level level);
    // Appends a word exactly as given, for crafted stores.
    void AppendRawWord(RunWord word);

    Level CurrentLevel() const { return level_; }
    uint64_t EndPosition() const { return header_.endPosition; }
    uint64_t EndSample() const { return header_.endPosition / 100; }
    RunStoreHeader& Header() { return header_; }
    uint32_t RunCount() const { return header_.runCount; }
    RunWord Word(uint32_t n) const;

private:
    void AppendWord(RunWord word);

    std::vector<std::unique_ptr<RunWord[]>> words_;
    std::vector<std::unique_ptr<uint64_t[]>> indexes_;
    std::vector<ChunkEntry> table_;
    RunStoreHeader header_{};
    Level level_ = Level::Low;
};

// A waveform drawn in samples on one store: the level holds until the next change.
class Waveform {
public:
    explicit Waveform(TestRunStore& store, Level initial = Level::Low);
    void Hold(uint64_t samples) { store_.ExtendSamples(samples); }
    void LevelTo(Level level) { store_.LevelTo(level); }
    void Toggle() { store_.LevelTo(store_.CurrentLevel() == Level::High ? Level::Low : Level::High); }
    // Holds the current level until the given sample (no-op when already there or past).
    void HoldUntil(uint64_t sample);
    uint64_t Now() const { return store_.EndSample(); }
    Level CurrentLevel() const { return store_.CurrentLevel(); }

private:
    TestRunStore& store_;
};

// Sixteen channel stores and the CaptureInfo a host would hand over for them.
class TestCapture {
public:
    explicit TestCapture(uint32_t sampleRate);
    TestCapture(const TestCapture&) = delete;
    TestCapture& operator=(const TestCapture&) = delete;

    TestRunStore& Channel(uint32_t index) { return *stores_.at(index); }
    // Fills the CaptureInfo from the stores as they stand now (call again after growing them).
    CaptureInfo& Info();
    void SetReferencePosition(int64_t position) { info_.referencePosition = position; }
    // Extends every channel with its current level up to the given sample, so that
    // channel 0 (whose end is the end of the capture) is at least that long.
    void PadAllTo(uint64_t sample);

private:
    std::vector<std::unique_ptr<TestRunStore>> stores_;
    CaptureInfo info_{};
};

// Hands the capture to the analyzer and starts RunAnalysis on a detached worker thread.
// Every write to the host block is made here, on the caller's thread, before the worker
// starts: a test that reads results meanwhile sees the capture already in place.
void StartWorker(Analyzer& analyzer, CaptureInfo& capture);
// True once the worker has set stopFlag (it parks right after); no waiting.
bool WorkerStopped(const Analyzer& analyzer);
// Waits until the worker parks; false when it did not within the time-out.
bool WaitUntilParked(const Analyzer& analyzer, uint32_t timeoutMilliseconds = 20000);
// StartWorker, then WaitUntilParked. The parked thread sleeps forever and touches nothing
// of the analyzer, which may then be destroyed.
bool RunUntilParked(Analyzer& analyzer, CaptureInfo& capture, uint32_t timeoutMilliseconds = 20000);

// Runs RunAnalysis on the calling thread and returns when the worker parks: the park hook
// unwinds it instead of letting it sleep. For harnesses that run many decodes in one
// process (fuzzing, fault injection, benchmarks); stopFlag is left as the worker set it.
void RunToParkHere(Analyzer& analyzer, CaptureInfo& capture);

// The CaptureInfo a host builds from the simulated channels it was handed: each store at
// its channel's index; channels without a block, store or channel record are left out.
CaptureInfo CaptureOfSimulation(SimChannel* channels, uint32_t count, uint32_t sampleRate);

// Every channel's run words, channel after channel, each channel led by its word count.
std::vector<uint32_t> RunWordsOf(const CaptureInfo& info);

// A whole file's bytes; empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);
