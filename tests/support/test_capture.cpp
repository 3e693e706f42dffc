#include "test_capture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/platform.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <unistd.h>
#endif

TestRunStore::TestRunStore() { header_.chunkTable = nullptr; }

// The check is against runCount, not the chunk size, because the unused tail of a chunk holds
// filler that would read as a real word.
RunWord TestRunStore::Word(uint32_t n) const {
    if (n >= header_.runCount) throw std::out_of_range("run word");
    return words_[n / RunWordsPerChunk][n % RunWordsPerChunk];
}

void TestRunStore::AppendWord(RunWord word) {
    uint32_t slot = header_.runCount % RunWordsPerChunk;
    if (slot == 0) {
        words_.emplace_back(new RunWord[RunWordsPerChunk]);
        // Words beyond the stored ones hold a level and a length, as an uncleared array may:
        // a reader that looks past runCount meets what looks like data.
        std::fill(words_.back().get(), words_.back().get() + RunWordsPerChunk, RunLevelBit | 0x25A5A5A5u);
        indexes_.emplace_back(new uint64_t[PositionIndexEntries]());
        // The chunk's entry records the position where its first word begins, so it is made before
        // that word's length is added to endPosition.
        table_.push_back(ChunkEntry{header_.endPosition, words_.back().get(), indexes_.back().get()});
        header_.chunkTable = table_.data();  // the table may have moved
        header_.chunkCount = static_cast<uint32_t>(table_.size());
    }
    // Every PositionIndexStride-th word gets its start position indexed, which is why this also
    // comes before endPosition grows.
    if (slot % PositionIndexStride == 0) indexes_.back()[slot / PositionIndexStride] = header_.endPosition;
    words_.back()[slot] = word;
    header_.runCount += 1;
    header_.endPosition += RunLength(word);
}

// Never merges with the word before it. Taking over the word's level keeps level_ equal to the
// last stored level, so a later Extend continues from it and may lengthen this very word.
void TestRunStore::AppendRawWord(RunWord word) {
    AppendWord(word);
    level_ = RunLevel(word);
}

// Cuts a long length into pieces that fit one word, and merges a piece into the last word when the
// level matches. A length of zero stores nothing.
void TestRunStore::Extend(uint64_t hundredths) {
    const RunWord levelBit = level_ == Level::High ? RunLevelBit : 0;
    while (hundredths != 0) {
        uint32_t piece = static_cast<uint32_t>(hundredths < RunLengthMask ? hundredths : RunLengthMask);
        hundredths -= piece;
        if (header_.runCount != 0) {
            // With a chunk exactly full, runCount - 1 still falls in its last slot, and the next
            // chunk does not exist yet, so back() is the right chunk.
            RunWord& last = words_.back()[(header_.runCount - 1) % RunWordsPerChunk];
            // A merged word stops at 2147483646: a last word of 2147483600 takes 46 more, but 47
            // more opens a new word of the same level.
            if ((last & RunLevelBit) == levelBit && uint64_t{RunLength(last)} + piece <= 2147483646u) {
                // Only the last word grows, so start positions already written to the table and
                // index stay true.
                last += piece;
                header_.endPosition += piece;
                continue;
            }
        }
        AppendWord(levelBit | piece);
    }
}

void TestRunStore::LevelTo(Level level) {
    if (level == level_) return;
    level_ = level;
    // An empty store only remembers the level, so its first word comes from Extend and has a
    // length.
    if (header_.runCount == 0) return;
    const RunWord levelBit = level_ == Level::High ? RunLevelBit : 0;
    RunWord last = words_.back()[(header_.runCount - 1) % RunWordsPerChunk];
    if ((last & RunLevelBit) == levelBit && RunLength(last) <= 2147483646u) return;
    // The zero-length word marks the change at this position. A following Extend fills it: low
    // 100, LevelTo(High), Extend(200) ends as two words, low 100 and high 200.
    AppendWord(levelBit);
}

Waveform::Waveform(TestRunStore& store, Level initial) : store_(store) { store_.LevelTo(initial); }

void Waveform::HoldUntil(uint64_t sample) {
    // The comparison keeps the unsigned difference from wrapping. Now() drops a part sample, so
    // from 2.5 samples HoldUntil(5) adds 3 and ends at 5.5.
    if (sample > Now()) Hold(sample - Now());
}

TestCapture::TestCapture(uint32_t sampleRate) {
    for (uint32_t i = 0; i < ChannelSlots; ++i) stores_.emplace_back(new TestRunStore());
    info_.sampleRate = sampleRate;
}

// Returns the same object each time. The table pointers lead into the stores, and growing a store
// by a chunk can move its table. An untouched channel gives a null table and zero counts.
CaptureInfo& TestCapture::Info() {
    for (uint32_t i = 0; i < ChannelSlots; ++i) {
        RunStoreHeader& h = stores_[i]->Header();
        info_.chunkTables[i] = h.chunkTable;
        info_.chunkCounts[i] = h.chunkCount;
        info_.runCounts[i] = h.runCount;
        info_.endPositions[i] = h.endPosition;
    }
    return info_;
}

void TestCapture::PadAllTo(uint64_t sample) {
    for (auto& store : stores_) {
        if (store->EndSample() < sample) store->ExtendSamples(sample - store->EndSample());
    }
}

// Clearing stopFlag before the thread starts keeps a later wait from taking the previous run's
// stop for this one. The worker holds references only, so analyzer and capture must outlive its
// work.
void StartWorker(Analyzer& analyzer, CaptureInfo& capture) {
    AnalyzerHostBlock* block = analyzer.HostBlock();
    block->captureInfo = &capture;
    __atomic_store_n(&block->stopFlag, 0u, __ATOMIC_SEQ_CST);
    std::thread([&analyzer] { analyzer.RunAnalysis(); }).detach();
}

bool WorkerStopped(const Analyzer& analyzer) {
    return __atomic_load_n(&analyzer.HostBlock()->stopFlag, __ATOMIC_SEQ_CST) != 0;
}

// On a time-out the detached worker is still running and still using the analyzer and capture.
bool WaitUntilParked(const Analyzer& analyzer, uint32_t timeoutMilliseconds) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    while (!WorkerStopped(analyzer)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The worker writes stopFlag just before it parks; give it a moment to get there.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return true;
}

bool RunUntilParked(Analyzer& analyzer, CaptureInfo& capture, uint32_t timeoutMilliseconds) {
    StartWorker(analyzer, capture);
    return WaitUntilParked(analyzer, timeoutMilliseconds);
}

namespace {
// A type of its own lets RunToParkHere catch the park and nothing else.
struct WorkerParked {};
// Only the thread inside RunToParkHere is taken back; a detached worker of another test that
// parks meanwhile must go on sleeping, not throw on a thread nobody catches on.
thread_local bool parkingHere = false;
void ThrowWorkerParked() {
    if (parkingHere) throw WorkerParked{};
}
}  // namespace

// Sets the host block up as StartWorker does, then puts the caller's park hook back afterwards.
void RunToParkHere(Analyzer& analyzer, CaptureInfo& capture) {
    AnalyzerHostBlock* block = analyzer.HostBlock();
    block->captureInfo = &capture;
    __atomic_store_n(&block->stopFlag, 0u, __ATOMIC_SEQ_CST);
    platform::ParkHook previous = platform::CurrentParkHook();
    platform::SetParkHook(&ThrowWorkerParked);
    parkingHere = true;
    try {
        analyzer.RunAnalysis();
    } catch (const WorkerParked&) {
    }
    parkingHere = false;
    platform::SetParkHook(previous);
}

// Channels left out keep null tables and zero counts. The result points into the simulators'
// stores, and if two channels share an index the later one wins.
CaptureInfo CaptureOfSimulation(SimChannel* channels, uint32_t count, uint32_t sampleRate) {
    CaptureInfo info{};
    info.sampleRate = sampleRate;
    for (uint32_t i = 0; i < count; ++i) {
        const SimChannelBlock* block = channels[i].Block();
        if (block == nullptr || block->store == nullptr || block->channel == nullptr) continue;
        const uint32_t index = block->channel->channelIndex;
        if (index >= ChannelSlots) continue;
        info.chunkTables[index] = block->store->chunkTable;
        info.chunkCounts[index] = block->store->chunkCount;
        info.runCounts[index] = block->store->runCount;
        info.endPositions[index] = block->store->endPosition;
    }
    return info;
}

std::vector<uint32_t> RunWordsOf(const CaptureInfo& info) {
    std::vector<uint32_t> words;
    for (uint32_t c = 0; c < ChannelSlots; ++c) {
        words.push_back(info.runCounts[c]);
        for (uint32_t n = 0; n < info.runCounts[c]; ++n) {
            // With 16384 words to a chunk, word 20000 is slot 3616 of chunk 1.
            words.push_back(info.chunkTables[c][n / RunWordsPerChunk].runWords[n % RunWordsPerChunk]);
        }
    }
    return words;
}

// Binary mode keeps line endings as stored. Nothing is inserted for an empty or unopened file, and
// str() then returns an empty string.
std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}
