// IEEE 1149.1 device identification: the fields of a 32-bit IDCODE, the JEP106 maker
// behind its manufacturer field, and the TAPs we know by their IDCODE (IR length and
// instruction names).
#pragma once

#include <cstdint>
#include <string>

namespace layers {

struct IdcodeFields {
    uint32_t version = 0;       // bits 31-28
    uint32_t part = 0;          // bits 27-12
    uint32_t manufacturer = 0;  // bits 11-1: JEP106 continuation count and code
    uint32_t bank = 0;          // JEP106 bank, 1 to 16
    uint32_t code = 0;          // JEP106 code in its bank, without the parity bit
};

IdcodeFields DecodeIdcode(uint32_t idcode);

// Bit 0 is 1 and the manufacturer code is not 0x7F, which 1149.1 reserves (a chain's end reads
// all ones).
bool IsIdcode(uint32_t idcode);

// The maker's name, or empty when it is not in our table.
const char* MakerName(uint32_t manufacturer);

struct InstructionName {
    uint32_t value;
    const char* name;
    uint32_t drLength;  // the data register it selects, in bits; 0 when it varies
};

struct InstructionTable {
    const InstructionName* entries;
    uint32_t count;
};

struct KnownTap {
    uint32_t manufacturer;
    uint32_t partMask;
    uint32_t part;
    uint32_t irLength;
    const char* name;
    InstructionTable instructions;
    bool armDebugPort;  // speaks ADIv5 JTAG-DP (DPACC, APACC)
};

// The entry whose maker and part match, else null.
const KnownTap* FindKnownTap(uint32_t idcode);

// The instructions of an ARM debug TAP (IR 4 bits): ABORT, DPACC, APACC, IDCODE, BYPASS.
InstructionTable ArmDebugPortInstructions();

// The instruction's entry in the table, else null.
const InstructionName* FindInstruction(const InstructionTable& table, uint32_t value);

// "0x3BA00477: ARM Ltd (JEP106 bank 5, 0x3B), part 0xBA00, version 3, ARM JTAG debug port"
std::string IdcodeText(uint32_t idcode);

}  // namespace layers
