// MIPS EJTAG as tables: the instructions of the TAP, the fields of IMPCODE and the bits of
// the EJTAG control register (ECR) that CONTROL reaches.
#pragma once

#include <cstdint>
#include <string>

#include "layers/idcode.h"

namespace layers {

constexpr uint32_t EjtagIrLength = 5;
constexpr uint32_t EjtagIdcode = 0x01, EjtagImpcode = 0x03, EjtagAddress = 0x08, EjtagData = 0x09, EjtagControl = 0x0A,
                   EjtagAll = 0x0B, EjtagFastdata = 0x0E;

InstructionTable EjtagInstructions();

// ECR bits a processor access is read from.
constexpr uint32_t EcrPrAcc = 1u << 18;
constexpr uint32_t EcrPRnW = 1u << 19;
uint32_t EcrSizeBytes(uint32_t ecr);  // Psz: 1, 2, 4; 0 for the reserved size

// "Rocc PrAcc ProbEn ProbTrap Psz=word"; Psz only as read with PrAcc, where it is the
// pending access's size.
std::string EcrText(uint32_t ecr, bool read);
std::string ImpcodeText(uint32_t imp);  // "EJTAG 2.6, R4k, DINT, ASID 8 bits, MIPS16, no DMA, MIPS32"
// IMPCODE's version field names an EJTAG revision.
bool LooksLikeImpcode(uint32_t imp);

}  // namespace layers
