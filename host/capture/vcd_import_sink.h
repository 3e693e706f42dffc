// The VCD import's sink: the tapped values written into the channels' run stores as they
// stream by, with sample 1's changes held until sample 0 is settled; batches that need no
// such care go to QuickValues (vcd_import_gather.h). Private to vcd_import.cpp, which
// alone includes it: the class stays internal to that one unit, so the per-change steps
// inline into the batch loop.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "capture/capture_import.h"
#include "capture/sample_clock.h"
#include "capture/vcd_reader.h"

namespace capture {
namespace {

// Writes the tapped values into the channels' run stores as they stream by.
class ImportSink final : public VcdChangeSink {
public:
    // holdFirstSample: the changes of sample 1 wait until it is known whether sample 0 is
    // a capture-start artifact (every channel Low there only).
    ImportSink(CaptureImport& result, const SampleClock& clock, uint64_t first, bool holdFirstSample)
        : result_(result), clock_(clock), first_(first), firstSampleOpen_(holdFirstSample && first == 0) {}

    std::array<RunStoreWriter*, contract::ChannelCount> writers{};
    bool tooLong = false;
    uint64_t runWordLimit = DefaultRunWordLimit;
    bool tooManyWords = false;
    uint64_t RunWords() const {
        uint64_t words = 0;
        for (const RunStoreWriter* writer : writers)
            if (writer) words += writer->Header().runCount;
        return words;
    }

    void Value(uint64_t time, uint32_t channel, char value) override {
        Placement placed = placed_;
        Take(time, channel, value, placed);
        placed_ = placed;
    }
    void Values(const VcdChange* changes, size_t count) override {
        for (size_t at = 0; at < count;) {
            const size_t piece = std::min(count - at, QuickChanges);
            if (!QuickValues(changes + at, piece)) {
                // The placement in a local: kept in registers or written back whole, never
                // read back from halves just stored (a stall on x86).
                Placement placed = placed_;
                for (const VcdChange* change = changes + at; change != changes + at + piece; ++change)
                    Take(change->time, change->channel, change->value, placed);
                placed_ = placed;
            }
            at += piece;
        }
        if (RunWords() > runWordLimit) {
            tooManyWords = true;
            stopAfterTime = 0;  // the reader stops at its next timestamp
        }
    }
    // At the end of the data (the capture ends before `end`): settles sample 1's changes.
    // True when sample 0 was given the levels of sample 1.
    bool Finish(uint64_t end) {
        if (holding_) SettleFirstSample(end >= 2);
        return firstSampleTaken_;
    }

private:
    // Where a time's changes go, worked out once per time and only when a level changes.
    struct Placement {
        uint64_t time = 0, position = 0;
        bool known = false, pastEnd = false, inWindow = false;
    };

    static constexpr size_t QuickChanges = 1024;

    // Changes that all fall inside the window, past sample 1 and within a capture's
    // length, with every channel's first value seen: each channel's level changes are
    // gathered by position and written with TogglesAt. The same stores as Take gives.
    // False (nothing done) where that does not hold.
    bool QuickValues(const VcdChange* changes, size_t count);

    void Take(uint64_t time, uint32_t channel, char value, Placement& placed) {
        if (value == 'x') {
            ++result_.unknownValues;
            return;
        }
        if (value == 'z') ++result_.floatingValues;
        bool high = value != '0';
        RunStoreWriter& writer = *writers[channel];
        if (!started_[channel]) {
            started_[channel] = true;  // the first value is the level from the start
            writer.LevelTo(high);
            return;
        }
        if (high == writer.CurrentLevel()) return;
        if (!placed.known || time != placed.time) {
            uint64_t sample = clock_.SampleAt(time);
            placed = {time, sample * 100, true, sample > MaxCaptureSamples, sample > first_};
        }
        if (firstSampleOpen_ && HoldsFirstSample(placed.position, channel, high)) return;
        if (placed.pastEnd) {
            tooLong = true;
            return;
        }
        // Before the window the store stays empty and only takes the level.
        if (placed.inWindow) {
            writer.ExtendTo(placed.position);
            ++result_.edges[channel];
        }
        writer.LevelTo(high);
    }

    // Changes up to the first one after sample 1. At sample 1, with every channel given a
    // Low level by then, a change only counts a toggle: the stores are still empty, so a level
    // taken now is their level from the start. True when the change was taken so.
    bool HoldsFirstSample(uint64_t position, uint32_t channel, bool high) {
        if (position == 0) return false;  // still in sample 0
        if (position == 100) {
            if (!holding_) {
                for (uint32_t c = 0; c < contract::ChannelCount; ++c)
                    if (writers[c] && (!started_[c] || writers[c]->CurrentLevel())) {
                        firstSampleOpen_ = false;
                        return false;
                    }
                holding_ = true;
            }
            ++toggles_[channel];
            writers[channel]->LevelTo(high);
            return true;
        }
        firstSampleOpen_ = false;
        if (holding_) SettleFirstSample(true);
        return false;
    }
    // Sample 0 takes the levels of sample 1 when sample 1 is in the capture and some level
    // there is not Low; else the held toggles are written at sample 1 as they came.
    void SettleFirstSample(bool sampleOneInCapture) {
        holding_ = false;
        firstSampleOpen_ = false;
        bool differs = false;
        for (uint32_t c = 0; c < contract::ChannelCount; ++c)
            differs = differs || (writers[c] && writers[c]->CurrentLevel());
        if (differs && sampleOneInCapture) {
            firstSampleTaken_ = true;
            return;
        }
        for (uint32_t c = 0; c < contract::ChannelCount; ++c) {
            if (!toggles_[c]) continue;
            RunStoreWriter& writer = *writers[c];
            bool level = writer.CurrentLevel() != (toggles_[c] % 2 == 1);  // the level of sample 0
            writer.LevelTo(level);
            writer.ExtendTo(100);
            for (uint64_t n = 0; n < toggles_[c]; ++n) writer.LevelTo(level = !level);
            result_.edges[c] += toggles_[c];
        }
    }

    CaptureImport& result_;
    const SampleClock& clock_;
    uint64_t first_;
    Placement placed_;
    std::array<bool, contract::ChannelCount> started_{};
    bool firstSampleOpen_;           // no change after sample 0 seen yet
    bool holding_ = false;           // sample 1's changes held
    bool firstSampleTaken_ = false;  // sample 0 was given the levels of sample 1
    std::array<uint64_t, contract::ChannelCount> toggles_{};
    // QuickValues' level changes by channel, as offsets from its first position.
    std::array<std::unique_ptr<uint32_t[]>, contract::ChannelCount> quick_;
    // Room behind a list for the offsets written and not kept (sixteen at a wide step).
    static constexpr size_t QuickSlack = 16;
    std::unique_ptr<uint32_t[]> offsets_;  // the wide gather's offsets where a unit is not a sample

public:
    void PrepareQuick() {
        for (uint32_t channel = 0; channel < contract::ChannelCount; ++channel)
            if (writers[channel]) quick_[channel].reset(new uint32_t[QuickChanges + QuickSlack]);
        offsets_.reset(new uint32_t[QuickChanges]);
    }
};

}  // namespace
}  // namespace capture
