#include "layers/embedded_ice_registers.h"

#include "layers/arm_debug_registers.h"

namespace layers {
namespace {

// The same values on ARM7 and ARM9 cores; SCAN_N's register has 4 bits on one, 5 on the
// other, so its length is left to the scans.
constexpr InstructionName ArmInstructions[] = {
    {0x0, "EXTEST", 0}, {0x2, "SCAN_N", 0}, {0x3, "SAMPLE/PRELOAD", 0}, {0x4, "RESTART", 1}, {0x5, "CLAMP", 1},
    {0x7, "HIGHZ", 1},  {0x9, "CLAMPZ", 1}, {0xC, "INTEST", 0},         {0xE, "IDCODE", 32}, {0xF, "BYPASS", 1},
};

struct ScanChain {
    uint32_t chain;
    const char* name;
    uint32_t arm7Bits, arm9Bits;  // 0: not known or varies
    uint32_t arm9Other;           // a second length some ARM9 cores have
};
constexpr ScanChain ScanChains[] = {
    {0, "scan chain 0 (macrocell scan)", 0, 0, 0},
    {1, "scan chain 1 (the data bus and BREAKPT)", Arm7Chain1Bits, Arm9Chain1Bits, 0},
    {2, "scan chain 2 (EmbeddedICE)", IceChainBits, IceChainBits, 0},
    {3, "scan chain 3 (external boundary scan)", 0, 0, 0},
    // ARM920T's CP15 chain has 40 bits, ARM926EJ-S's 48.
    {15, "scan chain 15 (CP15)", 0, 40, 48},
};

constexpr RegisterName IceRegisters[] = {
    {0x00, "debug control"},
    {0x01, "debug status"},
    {0x02, "vector catch"},
    {0x04, "comms control"},
    {0x05, "comms data"},
    {0x08, "watchpoint 0 address value"},
    {0x09, "watchpoint 0 address mask"},
    {0x0A, "watchpoint 0 data value"},
    {0x0B, "watchpoint 0 data mask"},
    {0x0C, "watchpoint 0 control value"},
    {0x0D, "watchpoint 0 control mask"},
    {0x10, "watchpoint 1 address value"},
    {0x11, "watchpoint 1 address mask"},
    {0x12, "watchpoint 1 data value"},
    {0x13, "watchpoint 1 data mask"},
    {0x14, "watchpoint 1 control value"},
    {0x15, "watchpoint 1 control mask"},
};

constexpr BitName DebugControlBits[] = {
    {0, "DBGACK"}, {1, "DBGRQ"}, {2, "INTDIS"}, {4, "MONITOR_EN"}, {5, "ICE_DISABLE"}};
constexpr BitName DebugStatusBits[] = {{0, "DBGACK"}, {1, "DBGRQ"}, {2, "IFEN"}, {3, "cgenL"}, {4, "TBIT"}};
constexpr BitName VectorCatchBits[] = {{0, "reset"},      {1, "undefined"}, {2, "SWI"}, {3, "prefetch abort"},
                                       {4, "data abort"}, {6, "IRQ"},       {7, "FIQ"}};
constexpr BitName CommsControlBits[] = {{0, "R"}, {1, "W"}};
constexpr BitName WatchpointControlBits[] = {{0, "nRW"},   {1, "MAS[0]/ITBIT"}, {2, "MAS[1]"},
                                             {3, "nOPC"},  {4, "nTRANS"},       {5, "EXTERN"},
                                             {6, "CHAIN"}, {7, "RANGE"},        {8, "ENABLE"}};

template <size_t N>
constexpr InstructionTable TableOf(const InstructionName (&entries)[N]) {
    return {entries, static_cast<uint32_t>(N)};
}

}  // namespace

ArmCore ArmCoreOfIdcode(uint32_t idcode) {
    IdcodeFields fields = DecodeIdcode(idcode);
    if (fields.manufacturer == 0x787 && (fields.part == 0xF0F0 || fields.part == 0xF1F0)) return ArmCore::Arm7;
    if (fields.part == 0x7926) return ArmCore::Arm9;
    return ArmCore::Unknown;
}

InstructionTable ArmCoreInstructions(ArmCore) { return TableOf(ArmInstructions); }

std::string ScanChainName(uint32_t chain, ArmCore core) {
    for (const ScanChain& entry : ScanChains)
        if (entry.chain == chain && (chain != 15 || core != ArmCore::Arm7)) return entry.name;
    return "scan chain " + std::to_string(chain);
}

void ScanChainLengths(uint32_t chain, ArmCore core, uint32_t& length, uint32_t& other) {
    length = other = 0;
    for (const ScanChain& entry : ScanChains)
        if (entry.chain == chain) {
            if (core == ArmCore::Arm7) length = entry.arm7Bits;
            if (core == ArmCore::Arm9) length = entry.arm9Bits, other = entry.arm9Other;
            if (core == ArmCore::Unknown && entry.arm7Bits == entry.arm9Bits) length = entry.arm7Bits;
        }
}

const char* IceRegisterName(uint32_t address) {
    for (const RegisterName& entry : IceRegisters)
        if (entry.address == address) return entry.name;
    return nullptr;
}

std::string IceRegisterText(uint32_t address, uint32_t value) {
    switch (address) {
        case 0x00: return SetBitNames(value, DebugControlBits);
        case 0x01: return SetBitNames(value, DebugStatusBits);
        case 0x02: return SetBitNames(value, VectorCatchBits);
        case 0x04: {
            std::string text = SetBitNames(value, CommsControlBits);
            return text + (text.empty() ? "" : " ") + "version " + std::to_string(value >> 28);
        }
        case 0x0C:
        case 0x0D:
        case 0x14:
        case 0x15: return SetBitNames(value, WatchpointControlBits);
        default: return {};
    }
}

}  // namespace layers
