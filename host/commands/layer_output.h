// The meaning layers on the command line: --layer and --chain parsed, the layers run over
// a decode's frames and markers, and their records written as text lines, JSON objects or
// CSV rows (with a header of their own), matching the decode's --format.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "contract/results_object.h"
#include "contract/settings_object.h"
#include "commands/segment_results.h"
#include "layers/jtag_scans_layer.h"
#include "layers/layer_record.h"
#include "layers/memory_image.h"
#include "layers/shift_bits.h"

namespace commands {

struct LayerOptions {
    bool given = false;              // --layer was on the command line
    std::vector<std::string> names;  // "eeprom", "scans", "arm-dp"; empty for none
    std::vector<uint32_t> chain;     // --chain: IR lengths from TDO
    bool only = false;               // --layers-only: the records instead of the frames
    bool image = false;              // the layers that feed the memory image run, shown or not
    uint32_t sampleRate = 0;         // for the times in records (loader runs)
    // --timeout: the layers stop after this long, counted from their first frame.
    uint32_t timeoutMilliseconds = UINT32_MAX;
};

enum class RecordFormat { Text, Json, Csv };

// "eeprom", "scans,arm-dp", "none". Empty on success, else the error line.
std::string ParseLayerList(const std::string& text, std::vector<std::string>& names);
// "4,5": each an IR length of 2 to 64 bits. Empty on success, else the error line.
std::string ParseChainList(const std::string& text, std::vector<uint32_t>& chain);

// What a decode shows when --layer is not given: UNI/O its EEPROM transactions, JTAG its
// scans and the ARM debug port.
std::vector<std::string> DefaultLayers(const std::string& analyzerName);
// Empty when the layers fit the analyzer, else the error line.
std::string CheckLayers(const std::string& analyzerName, const LayerOptions& options);

// The chosen layers fed frame by frame, in index order; records leave through the sink
// as they complete. TDI and TDO bits of shift frames come from the markers of the
// channels the analyzer labels so.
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

// Writes records as they come, and counts them.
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
    std::vector<std::string> columns_;
    std::vector<std::pair<std::string, uint64_t>> counts_;
    uint64_t flagged_ = 0;
};

struct LayerSummary {
    std::string line;      // "layer records: ..."; empty when no layer was chosen
    std::string stopNote;  // why and where the layers stopped short; empty when they did not
};

// After a decode has parked: the layers over every frame of the results (those of
// discarded packets included, which the EEPROM layer reads as failed attempts, and those
// outside the window, which the state of later ones depends on); the records that
// overlap the window (samples first to last) on out, and to also (the pictures) where
// given.
LayerSummary WriteLayerRecords(const std::string& analyzerName, const std::vector<contract::ReportedChannel>& reported,
                               const DecodeResults& results, const LayerOptions& options, RecordFormat format,
                               uint32_t sampleRate, uint64_t first, uint64_t last, std::ostream& out,
                               const std::function<void(const layers::LayerRecord&)>& also = nullptr);

}  // namespace commands
