// A capture the host owns: up to sixteen channels' run stores and the CaptureInfo that
// describes them. Channels are written by the host (RunStoreWriter) or borrowed from
// another writer (simulated channels). The end of channel 0 is the end of the capture
// for every analyzer, so channel 0 is always given data up to the capture's end.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "capture/run_store_writer.h"
#include "contract/contract_layout.h"

namespace capture {

class CaptureSet {
public:
    // sampleRate 0: the capture has no rate (a session that gives none); its times are
    // sample numbers, and the analyzer is handed the rate SetAnalyzerRate gives.
    explicit CaptureSet(uint32_t sampleRate);
    CaptureSet(const CaptureSet&) = delete;
    CaptureSet& operator=(const CaptureSet&) = delete;

    // The rate in the CaptureInfo, which the analyzer reads.
    uint32_t SampleRate() const { return info_.sampleRate; }
    bool HasRate() const { return hasRate_; }
    // The rate times are shown at: 0 when the capture has none (times as sample numbers).
    uint32_t TimeRate() const { return hasRate_ ? info_.sampleRate : 0; }
    // The rate handed to the analyzer of a capture without one; no effect on one that has it.
    void SetAnalyzerRate(uint32_t sampleRate) {
        if (!hasRate_) info_.sampleRate = sampleRate;
    }
    // The host's own store of a channel, created empty on first use.
    RunStoreWriter& Writer(uint32_t channelIndex);
    // Borrows a store written elsewhere; it must stay valid while the capture is in use.
    void Borrow(uint32_t channelIndex, const contract::RunStoreHeader& header);
    bool HasChannel(uint32_t channelIndex) const;

    // End of the longest channel, in hundredths of a sample.
    uint64_t EndPosition() const;
    // Gives channel 0 data up to the position: its own store is extended with its last
    // level, a borrowed one is copied first, and a missing one is a constant Low.
    void PadChannelZeroTo(uint64_t position);

    // The CaptureInfo as the stores stand now (call again after they grow).
    contract::CaptureInfo& Info();

private:
    const contract::RunStoreHeader* HeaderOf(uint32_t channelIndex) const;

    std::array<std::unique_ptr<RunStoreWriter>, contract::ChannelCount> writers_;
    std::array<const contract::RunStoreHeader*, contract::ChannelCount> borrowed_{};
    contract::CaptureInfo info_{};
    bool hasRate_ = true;
};

}  // namespace capture
