// Runs of code that a debugger loaded into RAM, started with registers set and waited
// for: one record per run (entry point, registers, how long it ran, the registers read
// back after the halt). A run of a known flash loader gives the flash range it programmed
// to the memory image; an unknown one is said to be unknown, with what was seen of it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "layers/flash_loaders.h"
#include "layers/layer_record.h"
#include "layers/memory_image.h"
#include "layers/memory_traffic.h"

namespace layers {

class LoaderRuns : public MemoryTraffic {
public:
    // Records leave as the layer's ("arm-dp"), row "RUN". sampleRate gives the run times
    // (0: in samples).
    LoaderRuns(MemoryImage& image, RecordSink records, uint32_t sampleRate, const char* layer,
               const std::vector<FlashLoader>& table = KnownFlashLoaders());

    void OnMemory(const MemoryTransfer& transfer) override;
    void OnCore(const CoreEvent& event) override;
    // A run still open is shown with what was seen of it.
    void Finish();
    // The first sample of the record it may still give (a run still open).
    uint64_t Horizon() const { return run_.open ? run_.firstSample : UINT64_MAX; }

private:
    struct Run {
        bool open = false;
        bool halted = false;
        std::string space;
        uint32_t entry = 0;
        std::map<uint32_t, uint32_t> set;    // registers written before the resume
        std::map<uint32_t, uint32_t> after;  // read after the halt
        uint64_t firstSample = 0, haltSample = 0, lastSample = 0;
        const FlashLoader* loader = nullptr;
        // A ring-buffer loader's stream: the bytes behind each move of the write pointer.
        uint32_t writePointer = 0;
        std::vector<uint8_t> stream;
    };

    void Start(const CoreEvent& resume);
    void Close();
    void FollowRing(const MemoryTransfer& transfer);
    std::string Duration(uint64_t samples) const;
    std::string Registers(const std::map<uint32_t, uint32_t>& registers) const;
    std::string Programmed(const Run& run, uint64_t& bytes);

    MemoryImage& image_;
    RecordSink records_;
    uint32_t sampleRate_;
    const char* layer_;
    const std::vector<FlashLoader>& table_;
    std::map<uint32_t, uint32_t> written_;  // core registers written since the last resume
    Run run_;
};

}  // namespace layers
