// What an import of a capture file gives, whatever its format: the capture the host owns,
// its rate, which signal feeds which channel, and what was read and passed over.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "capture/capture_set.h"
#include "capture/sample_window.h"

namespace capture {

// The longest capture an import makes, in samples: 10^13, over half an hour even at
// 4294967295 Hz and a day at 100 MHz. Idle stretches are stored as words of at most 2^31
// hundredths, so that span already takes some 470000 words per channel; a file that spans
// far more, often only through a large first timestamp, would fill a 32-bit process with
// idle words before it was read.
constexpr uint64_t MaxCaptureSamples = 10000000000000ull;

// Run words an import may write, over all channels: 1 GiB of them, half of what a 32-bit
// process has, so that the decode still has room. A capture that needs more is refused
// with the figure instead of running out of memory late.
constexpr uint64_t DefaultRunWordLimit = uint64_t{1} << 28;

struct SignalMapping {
    std::string signal;  // full dotted path, short name, or one bit as name[3]
    uint32_t channel = 0;
};

struct ImportOptions {
    uint32_t sampleRate = 0;              // 0: the file's own (VCD: one sample per timescale unit)
    std::vector<SignalMapping> mappings;  // empty: one-bit signals on channels 0, 1, ... in file order
    SampleWindow window;
    // Keeps sample 0 as recorded even when it looks like a capture-start artifact (see
    // FirstSampleNote).
    bool keepFirstSample = false;
    uint64_t runWordLimit = DefaultRunWordLimit;
    // Called now and then with the bytes read so far and the file's size (0 when unknown).
    std::function<void(uint64_t done, uint64_t total)> progress;
    uint64_t fileBytes = 0;
};

struct CaptureImport {
    std::string error;   // empty on success; one line
    std::string format;  // "VCD" or "sigrok session"
    std::unique_ptr<CaptureSet> capture;
    uint32_t sampleRate = 0;  // 0: the capture has none (a session that gives none); times are samples
    std::string rateNote;     // how the rate was chosen
    std::vector<std::pair<uint32_t, std::string>> channelNames;  // channel, signal path
    std::vector<std::string> signals;                            // every signal the file declares
    std::array<uint64_t, 16> edges{};                            // level changes written, by channel
    uint64_t unknownValues = 0;                                  // x (and u, w, -) read: the level is kept
    uint64_t floatingValues = 0;                                 // z read as High
    uint64_t skippedValues = 0;                                  // reals, strings, events
    uint64_t firstSample = 0;                                    // window start (the capture keeps sample numbers)
    uint64_t endSample = 0;
    uint64_t bytesRead = 0;
    std::vector<std::string> warnings;  // one line each, without the program name
    std::vector<std::string> notes;     // what the import read differently from the bytes, and why
};

// Logic analyzers often store every channel Low in the first sample only, before the first
// real one: the importers then give sample 0 the levels of sample 1 and say so in this note.
std::string FirstSampleNote(const std::string& fileName);

// The refusal of a capture whose run words outgrow the limit: about how much it needs,
// from the words written for the samples read so far, and what to do.
std::string RunWordsNeeded(uint64_t words, uint64_t samplesRead, uint64_t samplesInAll);

// A list of names cut after the first few: "a, b, c and 999,990 more".
std::string NameList(const std::vector<std::string>& names, size_t shown = 10);

}  // namespace capture
