/*
 * Turns the run words of each channel into one time-ordered text stream. A ChangeWalk per channel
 * finds that channel's next level change, and WriteCaptureVcd merges the walks: after the header
 * and initial levels it repeatedly takes the smallest pending sample, writes its timestamp and
 * moves on each walk that changes there. Positions are kept in hundredths of a sample and divided
 * by 100 only where a sample number is needed.
 */
#include "vcd_capture_writer.h"

#include <cstdio>
#include <memory>

namespace {

// The run words of one channel as a sequence of level changes, in samples.
class ChangeWalk {
public:
    // The first word's level is set before Advance, so that word counts as the initial level and
    // not as a change. A channel without words stays Low and is done at once.
    ChangeWalk(const CaptureInfo& info, uint32_t channel)
        : table_(info.chunkTables[channel]), count_(info.runCounts[channel]) {
        if (count_ != 0) level_ = RunLevel(Word(0));
        Advance();
    }
    Level InitialLevel() const { return initial_; }
    bool Done() const { return done_; }
    uint64_t Sample() const { return changeAt_ / 100; }
    Level LevelAfter() const { return level_; }

    // Runs of equal level merge. With words High 250, Low 300 the constructor's call stops at
    // position 250, so Sample() is 2 and LevelAfter() is Low; the next call finds no further
    // change and sets done_.
    void Advance() {
        if (!started_) {
            started_ = true;
            initial_ = level_;
        }
        // The next word whose level differs from the current one starts a change.
        while (index_ < count_) {
            const RunWord word = Word(index_);
            if (RunLevel(word) != level_) {
                level_ = RunLevel(word);
                changeAt_ = position_;
                position_ += RunLength(word);
                ++index_;
                return;
            }
            position_ += RunLength(word);
            ++index_;
        }
        done_ = true;
    }

private:
    RunWord Word(uint32_t n) const { return table_[n / RunWordsPerChunk].runWords[n % RunWordsPerChunk]; }

    const ChunkEntry* table_;
    uint32_t count_;
    uint32_t index_ = 0;
    uint64_t position_ = 0;
    uint64_t changeAt_ = 0;
    Level level_ = Level::Low;
    Level initial_ = Level::Low;
    bool started_ = false;
    bool done_ = false;
};

std::string Timescale(uint32_t sampleRate) {
    // 1 / rate as 1, 10 or 100 of a unit.
    const char* units[] = {"s", "ms", "us", "ns", "ps", "fs"};
    // 100 MHz gives 10000000 fs, which two divisions by 1000 bring to 10 ns.
    uint64_t femtoseconds = 1000000000000000ull / sampleRate;
    int unit = 5;
    while (unit > 0 && femtoseconds % 1000 == 0) {
        femtoseconds /= 1000;
        --unit;
    }
    return std::to_string(femtoseconds) + " " + units[unit];
}

}  // namespace

bool WriteCaptureVcd(const CaptureInfo& info, const std::vector<std::string>& names, const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    static char buffer[1 << 20];
    // Has to come before the first write; the stream then uses the buffer until fclose.
    std::setvbuf(file, buffer, _IOFBF, sizeof buffer);

    std::fprintf(file, "$date bench capture $end\n$version analyzer bench $end\n");
    std::fprintf(file, "$timescale %s $end\n$scope module bench $end\n", Timescale(info.sampleRate).c_str());
    std::vector<std::unique_ptr<ChangeWalk>> walks;
    for (uint32_t channel = 0; channel < names.size(); ++channel) {
        std::fprintf(file, "$var wire 1 %c %s $end\n", static_cast<char>('!' + channel), names[channel].c_str());
        walks.emplace_back(new ChangeWalk(info, channel));
    }
    std::fprintf(file, "$upscope $end\n$enddefinitions $end\n#0");
    for (uint32_t channel = 0; channel < walks.size(); ++channel) {
        std::fprintf(file, " %c%c", walks[channel]->InitialLevel() == Level::High ? '1' : '0',
                     static_cast<char>('!' + channel));
    }
    std::fputc('\n', file);

    for (;;) {
        // UINT64_MAX stands for no pending change on any walk.
        uint64_t next = UINT64_MAX;
        for (const auto& walk : walks)
            if (!walk->Done() && walk->Sample() < next) next = walk->Sample();
        if (next == UINT64_MAX) break;
        std::fprintf(file, "#%llu\n", static_cast<unsigned long long>(next));
        for (uint32_t channel = 0; channel < walks.size(); ++channel) {
            ChangeWalk& walk = *walks[channel];
            // A change and its undoing inside one sample leave the level as it was.
            Level last = walk.LevelAfter();
            bool changed = false;
            while (!walk.Done() && walk.Sample() == next) {
                // Read before Advance, which replaces the level with that of the following change.
                last = walk.LevelAfter();
                changed = true;
                walk.Advance();
            }
            if (changed)
                std::fprintf(file, "%c%c\n", last == Level::High ? '1' : '0', static_cast<char>('!' + channel));
        }
    }
    std::fprintf(file, "#%llu\n", static_cast<unsigned long long>(info.endPositions[0] / 100));
    // Read while the stream is still open. fclose then flushes what is left in the buffer and can
    // fail itself, so both results count.
    const bool ok = std::ferror(file) == 0;
    return std::fclose(file) == 0 && ok;
}
