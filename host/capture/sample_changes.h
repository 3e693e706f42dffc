// Turns the sample bytes of a session (unitSize little-endian bytes a sample, probe n in
// bit n-1) into level changes of the chosen probes' run stores. Stretches where no chosen
// probe changes are passed over sixteen bytes at a step; only a sample that differs from
// the one before is split into its probes. One-byte samples go a block at a time: each
// probe's changes in the block as a bitmap, written into its stores at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "capture/run_store_writer.h"
#include "contract/contract_layout.h"

namespace capture {

class SampleChanges {
public:
    // Samples before `first` only set the levels; reading ends before `last`. With
    // holdFirstSample, a sample 0 with every chosen probe Low followed by one that is not
    // takes the levels of sample 1 (a capture-start artifact).
    SampleChanges(uint32_t unitSize, uint64_t first, uint64_t last, bool holdFirstSample);

    // Probe `bit` feeds this channel's store.
    void Choose(uint32_t bit, uint32_t channel, RunStoreWriter& writer);

    // Takes the next bytes, in pieces of any size. False once `last` is reached.
    bool Take(const uint8_t* bytes, size_t count);

    uint64_t Samples() const { return sample_; }
    // Run words in the chosen stores so far.
    uint64_t RunWords() const {
        uint64_t words = 0;
        for (const RunStoreWriter* writer : writers_)
            if (writer) words += writer->Header().runCount;
        return words;
    }
    bool EndsInsideASample() const { return carried_ > 0; }
    bool FirstSampleTaken() const { return firstSampleTaken_; }
    const std::array<uint64_t, contract::ChannelCount>& Edges() const { return edges_; }

private:
    template <typename Word, uint32_t Unit>
    size_t Scan(const uint8_t* bytes, size_t samples);
    size_t ScanBlocks(const uint8_t* bytes, size_t samples);
    size_t ScanBlocksWide(const uint8_t* bytes, size_t samples);
    void ProbeToggles(uint32_t bit, uint64_t base, const uint32_t* offsets, size_t count);
    size_t ScanAnyUnit(const uint8_t* bytes, size_t samples);
    uint64_t Load(const uint8_t* bytes) const;
    void SetLevels(uint64_t value);
    void Change(uint64_t value);
    void Edges(uint64_t sample, uint64_t changedBits, uint64_t value);

    uint32_t unitSize_;
    uint64_t first_, last_;
    bool holdFirstSample_;
    uint64_t mask_ = 0;
    std::array<uint16_t, 64> channelsOfBit_{};  // channels fed by each probe bit
    std::array<RunStoreWriter*, contract::ChannelCount> writers_{};
    std::array<uint64_t, contract::ChannelCount> edges_{};
    uint64_t sample_ = 0;  // the next sample's number
    uint64_t held_ = 0;    // the chosen bits of the last sample
    bool started_ = false;
    bool firstSampleTaken_ = false;
    uint8_t carry_[8] = {};
    uint32_t carried_ = 0;
};

}  // namespace capture
