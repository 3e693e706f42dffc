// What one TAP saw of a scan: what the scans layer gives the layers above it (the ARM
// debug port, EmbeddedICE, EJTAG).
#pragma once

#include <cstdint>
#include <functional>

#include "layers/shift_bits.h"

namespace layers {

struct TapScan {
    enum class Kind { Reset, Instruction, Data };
    Kind kind = Kind::Data;
    uint32_t tap = 0;
    uint32_t irLength = 0;
    bool instructionKnown = false;
    uint32_t instruction = 0;  // for Data: the instruction in force (its first 32 bits)
    bool idcodeKnown = false;  // the TAP's IDCODE, where one was read
    uint32_t idcode = 0;
    Bits tdi, tdo;  // this TAP's bits, the first shifted first
    uint64_t firstSample = 0;
    uint64_t lastSample = 0;
};
using TapScanSink = std::function<void(const TapScan&)>;

}  // namespace layers
