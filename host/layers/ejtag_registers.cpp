#include "layers/ejtag_registers.h"

#include <iterator>

#include "layers/arm_debug_registers.h"

namespace layers {
namespace {

constexpr InstructionName Instructions[] = {
    {0x01, "IDCODE", 32},     {0x03, "IMPCODE", 32},    {0x08, "ADDRESS", 0},     {0x09, "DATA", 0},
    {0x0A, "CONTROL", 32},    {0x0B, "ALL", 0},         {0x0C, "EJTAGBOOT", 1},   {0x0D, "NORMALBOOT", 1},
    {0x0E, "FASTDATA", 0},    {0x10, "TCBCONTROLA", 0}, {0x11, "TCBCONTROLB", 0}, {0x12, "TCBDATA", 0},
    {0x13, "TCBCONTROLC", 0}, {0x14, "PCSAMPLE", 0},    {0x1F, "BYPASS", 1},
};

constexpr BitName EcrBits[] = {
    {31, "Rocc"},  {23, "VPED"},  {22, "Doze"},   {21, "Halt"},     {20, "PerRst"},   {19, "PRnW"},
    {18, "PrAcc"}, {16, "PrRst"}, {15, "ProbEn"}, {14, "ProbTrap"}, {12, "EjtagBrk"}, {3, "DM"},
};
constexpr const char* PszNames[] = {"byte", "halfword", "word", "triple"};
constexpr const char* EjtagVersions[] = {"1 or 2.0", "2.5", "2.6", "3.1", "4", "5"};

}  // namespace

InstructionTable EjtagInstructions() { return {Instructions, static_cast<uint32_t>(std::size(Instructions))}; }

uint32_t EcrSizeBytes(uint32_t ecr) {
    switch ((ecr >> 29) & 3) {
        case 0: return 1;
        case 1: return 2;
        case 2: return 4;
        default: return 0;
    }
}

std::string EcrText(uint32_t ecr, bool read) {
    std::string text = SetBitNames(ecr, EcrBits);
    if (read && (ecr & EcrPrAcc)) text += std::string(" Psz=") + PszNames[(ecr >> 29) & 3];
    return text;
}

bool LooksLikeImpcode(uint32_t imp) { return (imp >> 29) < std::size(EjtagVersions); }

std::string ImpcodeText(uint32_t imp) {
    uint32_t version = imp >> 29;
    std::string text = std::string("EJTAG ") + (version < std::size(EjtagVersions) ? EjtagVersions[version] : "?");
    text += (imp >> 28) & 1 ? ", R3k" : ", R4k";
    if ((imp >> 24) & 1) text += ", DINT";
    uint32_t asid = (imp >> 21) & 3;
    text += asid == 1 ? ", ASID 6 bits" : asid == 2 ? ", ASID 8 bits" : ", no ASID";
    if ((imp >> 16) & 1) text += ", MIPS16";
    text += (imp >> 14) & 1 ? ", no DMA" : ", DMA";
    text += imp & 1 ? ", MIPS64" : ", MIPS32";
    return text;
}

}  // namespace layers
