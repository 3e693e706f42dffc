// A debugger's polls, collapsed: on one row, a record that comes again and again with the
// same text, or a cycle of a few records repeated as a whole (a read of DHCSR, then of
// RDBUFF and CTRL/STAT), becomes one record with the count and the span of the repeats.
// A change of any text ends the run; flagged records never join one.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "layers/layer_record.h"

namespace layers {

class RecordRepeats {
public:
    static constexpr size_t LongestCycle = 6;

    explicit RecordRepeats(RecordSink out) : out_(std::move(out)) {}

    void Add(LayerRecord&& record);
    // Ends the open run and hands on every record held.
    void Finish();
    // The first sample of the earliest record still held.
    uint64_t Horizon() const;

private:
    void EndRun();
    void Pass(LayerRecord&& record) { out_(std::move(record)); }

    RecordSink out_;
    std::deque<LayerRecord> held_;  // the last records, until they turn out to repeat or not
    bool run_ = false;
    std::vector<LayerRecord> cycle_;    // the records that repeat (shown once as they are)
    std::vector<LayerRecord> partial_;  // repeats of the cycle's first records, not yet a whole one
    uint64_t repeats_ = 0;              // whole cycles after the first one
    uint64_t runFirst_ = 0, runLast_ = 0;
};

}  // namespace layers
