// What an ARM7 or ARM9 core's JTAG logic holds, as tables: the instructions of its 4-bit
// IR, the scan chains SCAN_N selects with their lengths, and the EmbeddedICE registers
// that scan chain 2 reaches (debug control and status, vector catch, the comms channel,
// the two watchpoint units) with their bits.
#pragma once

#include <cstdint>
#include <string>

#include "layers/idcode.h"

namespace layers {

enum class ArmCore { Unknown, Arm7, Arm9 };

constexpr uint32_t ScanNInstruction = 0x2;
constexpr uint32_t RestartInstruction = 0x4;
constexpr uint32_t IntestInstruction = 0xC;
constexpr uint32_t ExtestInstruction = 0x0;
// The scan path select register SCAN_N reaches: 4 bits on an ARM7, 5 on an ARM9.
constexpr uint32_t Arm7ScanSelectBits = 4;
constexpr uint32_t Arm9ScanSelectBits = 5;

// The core an IDCODE names: ARM7TDMI(-S) by ARM's own parts, ARM926EJ-S by its part
// number under any maker's code.
ArmCore ArmCoreOfIdcode(uint32_t idcode);

// ARM7TDMI and ARM9 instruction names (the same values on both cores).
InstructionTable ArmCoreInstructions(ArmCore core);

// Scan chain 1 carries the data bus and BREAKPT: 33 bits on an ARM7 (BREAKPT, then the
// word from bit 31 down), 67 on an ARM9 (the data word, three control bits with
// SYSSPEED last, the instruction word, each from bit 0 up). Chain 2 is EmbeddedICE:
// 32 data bits, the 5-bit register address, then R/W (1 writes).
constexpr uint32_t Arm7Chain1Bits = 33;
constexpr uint32_t Arm9Chain1Bits = 67;
constexpr uint32_t IceChainBits = 38;

// "scan chain 2 (EmbeddedICE)"
std::string ScanChainName(uint32_t chain, ArmCore core);
// The DR lengths the chain has, 0 when they vary or are not known (up to two of them).
void ScanChainLengths(uint32_t chain, ArmCore core, uint32_t& length, uint32_t& other);

// EmbeddedICE registers by their 5-bit address; null for an unused one.
const char* IceRegisterName(uint32_t address);
// Names of the bits set in a register's value ("DBGACK INTDIS", "ENABLE RANGE"), with the
// comms control's version field; empty when none or the register has no bits.
std::string IceRegisterText(uint32_t address, uint32_t value);

}  // namespace layers
