#include "layers/record_repeats.h"

#include <algorithm>

namespace layers {
namespace {

bool Repeats(const LayerRecord& a, const LayerRecord& b) {
    return !a.flagged && !b.flagged && a.row == b.row && a.text == b.text;
}

}  // namespace

void RecordRepeats::Add(LayerRecord&& record) {
    if (run_) {
        const LayerRecord& expected = cycle_[partial_.size()];
        if (Repeats(expected, record)) {
            partial_.push_back(std::move(record));
            if (partial_.size() == cycle_.size()) {
                ++repeats_;
                runLast_ = partial_.back().lastSample;
                partial_.clear();
            }
            return;
        }
        std::vector<LayerRecord> partial = std::move(partial_);
        EndRun();
        for (LayerRecord& again : partial) Add(std::move(again));
    }
    held_.push_back(std::move(record));
    const size_t n = held_.size();
    for (size_t p = 1; p <= LongestCycle && 2 * p <= n; ++p) {
        bool cycle = true;
        for (size_t i = 0; i < p && cycle; ++i) cycle = Repeats(held_[n - 2 * p + i], held_[n - p + i]);
        if (!cycle) continue;
        while (held_.size() > 2 * p) {
            Pass(std::move(held_.front()));
            held_.pop_front();
        }
        cycle_.assign(std::make_move_iterator(held_.begin()), std::make_move_iterator(held_.begin() + p));
        runFirst_ = p == 1 ? cycle_.front().firstSample : held_[p].firstSample;
        runLast_ = held_.back().lastSample;
        held_.clear();
        repeats_ = 1;
        run_ = true;
        // A cycle of several records is shown once as it is; the repeats follow as one record.
        if (p > 1)
            for (const LayerRecord& shown : cycle_) out_(LayerRecord(shown));
        return;
    }
    if (held_.size() > 2 * LongestCycle) {
        Pass(std::move(held_.front()));
        held_.pop_front();
    }
}

void RecordRepeats::EndRun() {
    if (!run_) return;
    run_ = false;
    LayerRecord summary;
    if (cycle_.size() == 1) {
        summary = std::move(cycle_.front());
        summary.text += "; " + std::to_string(repeats_ + 1) + " times in a row";
        summary.shortText += " x" + std::to_string(repeats_ + 1);
        summary.fields.push_back({"repeats", std::to_string(repeats_ + 1)});
    } else {
        summary.layer = cycle_.front().layer;
        summary.row = cycle_.front().row;
        summary.text = "the " + std::to_string(cycle_.size()) + " records before, " + std::to_string(repeats_) +
                       (repeats_ == 1 ? " more time" : " more times");
        summary.shortText = "x" + std::to_string(repeats_);
        summary.fields = {{"repeats", std::to_string(repeats_)}, {"cycle", std::to_string(cycle_.size())}};
    }
    summary.firstSample = runFirst_;
    summary.lastSample = runLast_;
    cycle_.clear();
    Pass(std::move(summary));
}

void RecordRepeats::Finish() {
    std::vector<LayerRecord> partial = std::move(partial_);
    partial_.clear();
    EndRun();
    for (LayerRecord& record : partial) Pass(std::move(record));
    while (!held_.empty()) {
        Pass(std::move(held_.front()));
        held_.pop_front();
    }
}

uint64_t RecordRepeats::Horizon() const {
    uint64_t horizon = held_.empty() ? UINT64_MAX : held_.front().firstSample;
    if (run_) horizon = std::min(horizon, runFirst_);
    return horizon;
}

}  // namespace layers
