// The one interface of the meaning layers, and the entry by which each is registered:
// its name, the plug-in whose frames it reads, what it is fed, what it gives the layers
// above it, its fields and how it is made. The layer list, the defaults per plug-in,
// --layer, the CSV columns and the run that feeds the layers all read these entries.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "contract/results_object.h"
#include "contract/settings_object.h"
#include "layers/layer_record.h"
#include "layers/memory_traffic.h"
#include "layers/shift_bits.h"
#include "layers/tap_scan.h"

namespace layers {

// What a layer is fed, and what it gives the layers above it.
enum class LayerFeed {
    None,
    Frames,    // the plug-in's frames in index order, those of discarded packets included
    TapScans,  // each TAP's share of the scans the scans layer reads
};

class MeaningLayer {
public:
    virtual ~MeaningLayer() = default;

    // A layer fed Frames. Returns the bits it read with the frame from the markers, which
    // count with the frames toward the run's next look at its clock.
    virtual uint64_t Feed(const contract::FrameView&) { return 0; }
    // A layer fed TapScans.
    virtual void OnTapScan(const TapScan&) {}
    // No more input: what it holds open is shown as far as it was seen.
    virtual void Finish() = 0;
    // The first sample of the earliest record it may still give.
    virtual uint64_t Horizon() const = 0;
    // The memory accesses and core events it reads go there as well (the memory image and
    // the loader runs); layers that see none ignore it.
    virtual void SetTraffic(MemoryTraffic*) {}
};

// What a layer is made with.
struct LayerSetup {
    RecordSink records;
    // Its own records were asked for (--layer); else it runs for the layers above it (which
    // may still show some of its records) or for the memory image.
    bool asked = false;
    std::vector<uint32_t> chain;                                       // --chain: IR lengths from TDO, or empty
    const std::vector<contract::ReportedChannel>* reported = nullptr;  // the analyzer's channels
    // A source over one channel's markers (called once per line read).
    std::function<MarkerSource(uint32_t)> markersOf;
    // Where a layer that gives TapScans hands them.
    TapScanSink tapScans;
};

struct LayerEntry {
    const char* name;      // on the command line and in its records: "eeprom"
    const char* analyzer;  // the plug-in whose frames it reads, as it names itself: "UNI/O"
    LayerFeed feed;
    LayerFeed gives = LayerFeed::None;          // what it hands the layers above it
    bool memoryTraffic = false;                 // it tells the memory image what it sees: it runs for that too
    const char* summary;                        // for --layer's help: "UNI/O 11XX EEPROM transactions"
    const std::vector<FieldName>& (*fields)();  // the fields its records carry, for JSON and CSV
    std::unique_ptr<MeaningLayer> (*make)(const LayerSetup& setup);
};

// The make of a layer that needs only where its records go.
template <typename Layer>
std::unique_ptr<MeaningLayer> MakeWithRecords(const LayerSetup& setup) {
    return std::make_unique<Layer>(setup.records);
}

}  // namespace layers
