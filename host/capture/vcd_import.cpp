// The VCD import's driver: the header read and planned (vcd_import_plan.h), the body
// streamed into the sink (vcd_import_sink.h), then the capture's end and its messages.
#include "capture/vcd_import.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "capture/sample_clock.h"
#include "capture/vcd_import_gather.h"
#include "capture/vcd_import_plan.h"
#include "capture/vcd_import_sink.h"
#include "capture/vcd_reader.h"

namespace capture {
namespace {

constexpr uint64_t LargeSampleCount = 10000000000ull;  // past this, say that a lower rate would do

// The last time whose sample is not past `last` (sample numbers grow with time).
uint64_t LastTimeAtOrBefore(const SampleClock& clock, uint64_t last) {
    uint64_t low = 0, high = UINT64_MAX;
    if (clock.SampleAt(0) > last) return 0;
    while (low < high) {
        uint64_t middle = low + (high - low) / 2 + 1;
        if (clock.SampleAt(middle) <= last) low = middle;
        else high = middle - 1;
    }
    return low;
}

CaptureImport Failed(CaptureImport& result, const std::string& error) {
    result.error = error;
    result.capture.reset();
    return std::move(result);
}

}  // namespace

CaptureImport ReadVcdSignals(std::istream& input, const std::string& fileName, const ImportOptions& options) {
    CaptureImport result;
    result.format = "VCD";
    VcdReader reader(input, fileName);
    std::vector<VcdTap> taps;
    if (!reader.ReadHeader()) result.error = reader.Error();
    else PlanVcd(reader, fileName, options, result, taps);
    result.bytesRead = reader.BytesRead();  // the header and at most one buffer behind it
    return result;
}

CaptureImport ImportVcd(std::istream& input, const std::string& fileName, const ImportOptions& options) {
    CaptureImport result;
    result.format = "VCD";
    VcdReader reader(input, fileName);
    if (options.progress) reader.SetProgress([&](uint64_t done) { options.progress(done, options.fileBytes); });
    if (!reader.ReadHeader()) return Failed(result, reader.Error());
    std::vector<VcdTap> taps;
    if (!PlanVcd(reader, fileName, options, result, taps)) return Failed(result, result.error);
    const std::vector<VcdSignal>& signals = reader.Signals();
    const VcdTimescale unit = reader.Timescale();
    SampleClock clock(unit.multiplier, unit.exponent, result.sampleRate);
    uint64_t first = options.window.First(result.sampleRate), last = options.window.Last(result.sampleRate);
    result.firstSample = first;
    result.capture = std::make_unique<CaptureSet>(result.sampleRate);
    ImportSink sink(result, clock, first, !options.keepFirstSample);
    sink.runWordLimit = options.runWordLimit;
    if (last != UINT64_MAX) sink.stopAfterTime = LastTimeAtOrBefore(clock, last);
    for (const VcdTap& tap : taps) sink.writers[tap.channel] = &result.capture->Writer(tap.channel);
    sink.PrepareQuick();

    bool read = reader.ReadBody(taps, sink);
    result.bytesRead = reader.BytesRead();
    result.skippedValues = reader.SkippedValues();
    if (!read) return Failed(result, reader.Error());
    if (!reader.SawTime() && !signals.empty())
        result.warnings.push_back(fileName + ": no timestamp; the capture is empty");
    uint64_t end = reader.StoppedEarly() ? last : std::min(last, clock.SampleAt(reader.LastTime()));
    if (sink.tooManyWords)
        return Failed(result, fileName + ": " +
                                  RunWordsNeeded(sink.RunWords(), reader.BytesTaken(),
                                                 std::max(options.fileBytes, reader.BytesRead())));
    if (sink.tooLong || end > MaxCaptureSamples) {
        // A lower rate helps only while the file's last time, in seconds, fits 10^13 samples
        // at some rate of 1 Hz or more.
        long double seconds =
            static_cast<long double>(reader.LastTime()) * unit.multiplier * std::pow(10.0L, unit.exponent);
        long double highest = seconds > 0 ? static_cast<long double>(MaxCaptureSamples) / seconds : 0;
        std::string span = "timescale " + unit.Text() + " at " + std::to_string(result.sampleRate) + " Hz";
        if (highest >= 1)
            return Failed(result, fileName + ": " + span +
                                      " gives more samples than a capture can hold; give a lower --rate (" +
                                      std::to_string(static_cast<uint64_t>(highest)) + " Hz or less)");
        return Failed(result,
                      fileName + ": its times reach " + std::to_string(reader.LastTime()) + " x " + unit.Text() +
                          ", longer than a capture can span at any rate (10^13 samples); import a window with --to");
    }
    if (first > 0 && first >= end)
        return Failed(result, fileName + ": --from " + std::to_string(first) +
                                  " is past the end of the capture (sample " + std::to_string(end) + ")");
    result.endSample = end;
    if (sink.Finish(end)) result.notes.push_back(FirstSampleNote(fileName));
    if (end > LargeSampleCount)
        result.warnings.push_back(fileName + ": the capture spans " + std::to_string(end) + " samples at " +
                                  std::to_string(result.sampleRate) + " Hz; a lower --rate would do for slow buses");
    if (reader.SawTime() && reader.FirstTime() > 0 && first == 0)
        result.warnings.push_back(fileName + ": the file starts at time " + std::to_string(reader.FirstTime()) +
                                  "; sample numbers keep the file's times");
    for (RunStoreWriter* writer : sink.writers)
        if (writer) writer->ExtendTo(end * 100);
    result.capture->PadChannelZeroTo(end * 100);
    return result;
}

CaptureImport ImportVcd(std::istream& input, const std::string& fileName, uint32_t sampleRate,
                        const std::vector<SignalMapping>& mappings) {
    ImportOptions options;
    options.sampleRate = sampleRate;
    options.mappings = mappings;
    return ImportVcd(input, fileName, options);
}

}  // namespace capture
