// The meaning layers on the command line: --layer and --chain parsed, the layers run over
// a decode's frames and markers, and their records, in order of first sample and then of
// layer, written as text lines, JSON objects or CSV rows (a table of their own),
// matching the decode's --format.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "contract/results_object.h"
#include "commands/segment_results.h"
#include "contract/settings_object.h"
#include "layers/layer_record.h"
#include "layers/memory_image.h"
#include "layers/shift_bits.h"
#include "layers/tap_scan.h"

namespace commands {

struct LayerOptions {
    bool given = false;              // --layer was on the command line
    std::vector<std::string> names;  // "eeprom", "scans", "arm-dp"; empty for none
    std::vector<uint32_t> chain;     // --chain: IR lengths from TDO
    bool only = false;               // --layers-only: the records instead of the frames
    bool image = false;              // the layers that feed the memory image run, shown or not
    uint32_t sampleRate = 0;         // for the times in records (loader runs)
    std::string recordsFile;         // --records: the records to this file, the frames where they go
    // --timeout: the layers stop after this long, counted from their first frame.
    uint32_t timeoutMilliseconds = UINT32_MAX;
};

enum class RecordFormat { Text, Json, Csv };

// "eeprom", "scans,arm-dp", "none". Empty on success, else the error line.
std::string ParseLayerList(const std::string& text, std::vector<std::string>& names);
// "4,5": each an IR length of 2 to 64 bits. Empty on success, else the error line.
std::string ParseChainList(const std::string& text, std::vector<uint32_t>& chain);

// What a decode shows when --layer is not given: every registered layer that reads the
// analyzer's frames.
std::vector<std::string> DefaultLayers(const std::string& analyzerName);
// --layer's help: each registered layer with what it reads, and the defaults.
std::string LayerHelp();
// Empty when the layers fit the analyzer, else the error line.
std::string CheckLayers(const std::string& analyzerName, const LayerOptions& options);

// The chosen layers, and those they or the memory image need, fed frame by frame in
// index order; records leave through the sink as they complete.
class LayerRun {
public:
    // markersOf gives a source over one channel's markers (called once per line read).
    LayerRun(const std::string& analyzerName, const std::vector<contract::ReportedChannel>& reported,
             const LayerOptions& options, layers::RecordSink sink,
             const std::function<layers::MarkerSource(uint32_t)>& markersOf, layers::TapScanSink scans = {});
    ~LayerRun();

    // False once the time is up (then the frame is not read, nor any after it).
    bool Feed(const contract::FrameView& frame);
    void Finish();
    // No record still to come starts before this sample (the frames fed so far and what
    // the layers hold open).
    uint64_t Horizon() const;
    bool Stopped() const { return stopped_; }
    // The target memory as the records so far show it.
    const layers::MemoryImage& Image() const;

private:
    struct Stack;
    std::unique_ptr<Stack> stack_;
    uint32_t timeoutMilliseconds_;
    std::chrono::steady_clock::time_point deadline_;
    uint64_t workSinceLook_ = 0;  // frames and bits since the clock was last read
    bool started_ = false;
    bool stopped_ = false;
};

// Writes records as they come, and counts them. CSV starts with its header; JSON writes
// each field as its layer declares it, a number or a string.
class LayerRecordWriter {
public:
    LayerRecordWriter(std::ostream& out, RecordFormat format, uint32_t sampleRate,
                      const std::vector<std::string>& layerNames);
    void Write(const layers::LayerRecord& record);
    // "layer records: scans 12, arm-dp 30 (2 flagged)"
    std::string Summary() const;

private:
    std::ostream& out_;
    RecordFormat format_;
    uint32_t sampleRate_;
    std::vector<std::string> names_;
    std::vector<layers::FieldName> columns_;
    std::vector<std::pair<std::string, uint64_t>> counts_;
    uint64_t flagged_ = 0;
};

// The fields the chosen layers declare, each name once, in the layers' order.
std::vector<layers::FieldName> LayerColumns(const std::vector<std::string>& layerNames);

// The layers run over every frame of the results (those of discarded packets included,
// which the EEPROM layer reads as failed attempts, and those outside a window, which the
// state of later ones depends on), their records handed on in order of first sample and
// then of layer, as far as the caller asks: so a listing can put them among its frames.
class LayerRecordStream {
public:
    using Out = std::function<void(const layers::LayerRecord&)>;
    LayerRecordStream(const std::string& analyzerName, const std::vector<contract::ReportedChannel>& reported,
                      const DecodeResults& results, const LayerOptions& options, Out out);
    ~LayerRecordStream();

    // Hands on every record that starts at or before sample.
    void Until(uint64_t sample);
    // Hands on the rest.
    void Rest();
    // The layers ran out of their time (--timeout) before the last frame: what they held
    // open is not shown.
    bool Stopped() const { return run_ && run_->Stopped(); }
    // "the layers did not finish within ..." when they stopped, else empty.
    std::string StopNote() const;
    int64_t StoppedAt() const { return stoppedAt_; }
    // The target memory as the records so far show it.
    const layers::MemoryImage& Image() const;

private:
    bool FeedOne();
    void Release(uint64_t below, bool all);

    std::vector<std::string> names_;
    Out out_;
    std::vector<std::unique_ptr<ResultMarkerWalk>> walks_;  // live as long as the run
    std::unique_ptr<ResultFrameWalk> frames_;
    std::unique_ptr<LayerRun> run_;
    bool finished_ = false;
    int64_t stoppedAt_ = 0;
    uint32_t timeoutMilliseconds_ = 0;
    std::multimap<std::pair<uint64_t, size_t>, layers::LayerRecord> held_;
};

}  // namespace commands
