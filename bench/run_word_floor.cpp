#include "run_word_floor.h"

FloorPass ReadEveryWord(const CaptureInfo& info, uint32_t channelCount) {
    FloorPass pass;
    for (uint32_t channel = 0; channel < channelCount && channel < ChannelSlots; ++channel) {
        const ChunkEntry* table = info.chunkTables[channel];
        uint32_t remaining = info.runCounts[channel];
        RunWord previous = 0;
        bool first = true;
        for (uint32_t chunk = 0; chunk < info.chunkCounts[channel] && remaining != 0; ++chunk) {
            const uint32_t count = remaining < RunWordsPerChunk ? remaining : RunWordsPerChunk;
            const RunWord* words = table[chunk].runWords;
            uint64_t sum = 0;
            uint64_t changes = 0;
            for (uint32_t n = 0; n < count; ++n) {
                const RunWord word = words[n];
                sum += RunLength(word);
                changes += (word ^ previous) >> 31;
                previous = word;
            }
            if (first) {
                changes -= RunLevel(words[0]) == Level::High ? 1 : 0;  // no change before the first word
                first = false;
            }
            pass.lengthSum += sum;
            pass.levelChanges += changes;
            pass.words += count;
            remaining -= count;
        }
    }
    return pass;
}
