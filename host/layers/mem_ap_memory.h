// What MEM-AP register accesses do to memory: CSW's size and auto-increment and TAR's
// address, followed per access port, turn DRW and BD0-BD3 accesses into memory reads and
// writes; the Cortex-M core-register transfers through DCRSR and DCRDR among them become
// core-register reads and writes.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "layers/layer_record.h"
#include "layers/memory_traffic.h"

namespace layers {

// One memory access as its AP request was issued.
struct MemoryAccess {
    bool memory = false;  // a DRW or BDn access
    bool addressKnown = false;
    uint32_t address = 0;
    uint32_t size = 0;            // bytes; 0 when CSW was not seen (a word is taken)
    uint32_t packed = 0;          // packed transfers: the accesses one DRW word carries
    bool assumed = false;         // SELECT and TAR were taken as a debugger's poll of DHCSR
    bool acrossBoundary = false;  // TAR was incremented over a 1 KiB boundary
    bool firstAcross = false;     // the first access past it
    bool acrossPage = false;      // and over a 4 KiB boundary
};

class MemApMemory {
public:
    explicit MemApMemory(RecordSink records) : records_(std::move(records)) {}

    // An AP register access is issued (apKnown and register known, else no memory access):
    // writes of CSW and TAR take effect, DRW moves TAR on.
    MemoryAccess Issue(uint32_t ap, uint32_t address, bool read, uint32_t writeValue);
    // Its result: reads of CSW and TAR teach their values; memory accesses give records.
    void Complete(uint32_t ap, uint32_t address, bool read, uint32_t value, bool valueKnown, const MemoryAccess& access,
                  uint64_t firstSample, uint64_t lastSample, uint32_t tap);
    // A memory access on an AP whose registers are not known, shown with what was assumed.
    void CompleteAssumed(const MemoryAccess& access, bool read, uint32_t value, uint64_t firstSample,
                         uint64_t lastSample, uint32_t tap);
    // The AP's IDR says it is not a MEM-AP: its registers are not CSW, TAR and DRW.
    void SetNotMemAp(uint32_t ap) { aps_[ap].notMemAp = true; }
    bool IsMemAp(uint32_t ap) const;
    // Where the memory bytes and core events go as well (the memory image), or null.
    void SetTraffic(MemoryTraffic* traffic) { traffic_ = traffic; }

private:
    struct ApState {
        bool cswKnown = false;
        uint32_t csw = 0;
        bool tarKnown = false;
        uint32_t tar = 0;
        bool acrossBoundary = false;
        bool acrossNoted = false;
        bool acrossPage = false;
        bool notMemAp = false;
    };

    void MemoryRecord(const MemoryAccess& access, bool read, uint32_t value, bool valueKnown, uint64_t firstSample,
                      uint64_t lastSample, uint32_t tap);
    void Access(const MemoryAccess& access, bool read, uint32_t value, bool valueKnown, uint64_t firstSample,
                uint64_t lastSample, uint32_t tap);
    void CoreRegisters(uint32_t address, bool read, uint32_t value, uint64_t firstSample, uint64_t lastSample);
    void Emit(const char* row, uint64_t firstSample, uint64_t lastSample, std::string text, std::string shortText,
              bool flagged, std::vector<std::pair<std::string, std::string>> fields);

    void Traffic(const MemoryAccess& access, bool read, uint32_t data, uint32_t size, uint64_t firstSample,
                 uint64_t lastSample, uint32_t tap);
    void Core(CoreEvent::Kind kind, uint32_t number, uint32_t value, uint64_t firstSample, uint64_t lastSample);

    RecordSink records_;
    MemoryTraffic* traffic_ = nullptr;
    uint32_t coreTap_ = 0;
    std::map<uint32_t, ApState> aps_;
    bool coreReadPending_ = false;
    uint32_t coreRegister_ = 0;
    bool dcrdrKnown_ = false;
    uint32_t dcrdr_ = 0;
};

}  // namespace layers
