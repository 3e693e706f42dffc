// What a layer tells of a target's memory and core as it reads the traffic: every byte
// access it sees (address, bytes, whether read, written or programmed, when), and the
// core-register transfers, resumes and halts of a debugged processor. The memory image
// and the flash-loader runs are built from these alone, whichever bus carried them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace layers {

enum class MemoryUse : uint8_t { Read = 1, Written = 2, Programmed = 3 };

struct MemoryTransfer {
    std::string space;  // the address space: "TAP 0" for a debugged core's bus, "EEPROM 0xA0"
    uint64_t address = 0;
    std::vector<uint8_t> bytes;  // at address, address + 1, ...
    MemoryUse use = MemoryUse::Read;
    uint64_t firstSample = 0;
    uint64_t lastSample = 0;
};

struct CoreEvent {
    enum class Kind : uint8_t {
        RegisterWrite,  // number, value
        RegisterRead,   // number, value
        Resume,         // the debugger let the halted core run
        Halted,         // the debugger saw the core halted
    };
    Kind kind = Kind::Resume;
    std::string space;    // the core's bus, as in MemoryTransfer
    uint32_t number = 0;  // core register number (DCRSR's REGSEL on Cortex-M)
    uint32_t value = 0;
    uint64_t firstSample = 0;
    uint64_t lastSample = 0;
};

class MemoryTraffic {
public:
    virtual ~MemoryTraffic() = default;
    virtual void OnMemory(const MemoryTransfer& transfer) = 0;
    virtual void OnCore(const CoreEvent& event) = 0;
};

}  // namespace layers
