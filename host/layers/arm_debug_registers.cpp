#include "layers/arm_debug_registers.h"

#include "layers/bits_text.h"
#include "layers/idcode.h"

namespace layers {
namespace {

// Names prints in table order, so this text runs from the high bits down, while the other bit
// tables run upwards.
constexpr BitName CtrlStatBits[] = {
    {31, "CSYSPWRUPACK"}, {30, "CSYSPWRUPREQ"}, {29, "CDBGPWRUPACK"}, {28, "CDBGPWRUPREQ"},
    {27, "CDBGRSTACK"},   {26, "CDBGRSTREQ"},   {7, "WDATAERR"},      {6, "READOK"},
    {5, "STICKYERR"},     {4, "STICKYCMP"},     {1, "STICKYORUN"},    {0, "ORUNDETECT"},
};
// Equals 0xB2. READOK, bit 6, is left out because it reports success.
constexpr uint32_t CtrlStatErrorBits = (1u << 7) | (1u << 5) | (1u << 4) | (1u << 1);

constexpr BitName AbortBits[] = {
    {0, "DAPABORT"}, {1, "STKCMPCLR"}, {2, "STKERRCLR"}, {3, "WDERRCLR"}, {4, "ORUNERRCLR"},
};
// What each ABORT bit does when written as 1.
constexpr BitName AbortActions[] = {
    {0, "aborts the transfer in progress"},
    {1, "clears STICKYCMP"},
    {2, "clears STICKYERR"},
    {3, "clears WDATAERR"},
    {4, "clears STICKYORUN"},
};
// A JTAG-DP clears these CTRL/STAT flags where a write gives them 1; the ACK bits and
// READOK only read.
constexpr BitName CtrlStatWriteBits[] = {
    {30, "CSYSPWRUPREQ"},
    {28, "CDBGPWRUPREQ"},
    {26, "CDBGRSTREQ"},
    {0, "ORUNDETECT"},
};
constexpr BitName CtrlStatClears[] = {{1, "STICKYORUN"}, {4, "STICKYCMP"}, {5, "STICKYERR"}};

// DPBANKSEL selects what A = 0x4 reaches (DPv1 and later; 0 on older ports).
constexpr const char* DpBank4Names[] = {"CTRL/STAT", "DLCR", "TARGETID", "DLPIDR", "EVENTSTAT"};

constexpr RegisterName MemApRegisters[] = {
    {0x00, "CSW"}, {0x04, "TAR"}, {0x08, "TAR[63:32]"},  {0x0C, "DRW"}, {0x10, "BD0"},  {0x14, "BD1"}, {0x18, "BD2"},
    {0x1C, "BD3"}, {0x20, "MBT"}, {0xF0, "BASE[63:32]"}, {0xF4, "CFG"}, {0xF8, "BASE"}, {0xFC, "IDR"},
};

constexpr const char* CswSizes[] = {"8-bit", "16-bit", "32-bit", "64-bit", "128-bit", "256-bit"};
constexpr const char* CswIncrements[] = {"no increment", "single increment", "packed increment", "reserved increment"};
constexpr BitName CswBits[] = {{6, "DeviceEn"}, {7, "TrInProg"}, {23, "SPIDEN"}, {31, "DbgSwEnable"}};

// Indexed by IDR bits 3-0; an empty name marks a type that IdrText prints without a bus.
constexpr const char* MemApTypes[] = {"", "AHB", "APB", "", "AXI"};

constexpr RegisterName SystemRegisters[] = {
    {0xE000ED00, "CPUID"},     {0xE000ED04, "ICSR"},    {0xE000ED08, "VTOR"},      {0xE000ED0C, "AIRCR"},
    {0xE000ED10, "SCR"},       {0xE000ED14, "CCR"},     {0xE000ED24, "SHCSR"},     {0xE000ED28, "CFSR"},
    {0xE000ED2C, "HFSR"},      {0xE000ED30, "DFSR"},    {0xE000ED34, "MMFAR"},     {0xE000ED38, "BFAR"},
    {Dhcsr, "DHCSR"},          {Dcrsr, "DCRSR"},        {Dcrdr, "DCRDR"},          {0xE000EDFC, "DEMCR"},
    {0xE0001000, "DWT_CTRL"},  {0xE0002000, "FP_CTRL"}, {0xE00FF000, "ROM table"}, {0xE0042000, "DBGMCU_IDCODE"},
    {0xE0042004, "DBGMCU_CR"},  // STM32 device id and debug control
};

constexpr BitName DhcsrControlBits[] = {
    {0, "C_DEBUGEN"}, {1, "C_HALT"}, {2, "C_STEP"}, {3, "C_MASKINTS"}, {5, "C_SNAPSTALL"},
};
constexpr BitName DhcsrStatusBits[] = {
    {16, "S_REGRDY"}, {17, "S_HALT"}, {18, "S_SLEEP"}, {19, "S_LOCKUP"}, {24, "S_RETIRE_ST"}, {25, "S_RESET_ST"},
};
// Bits 31-26, 23-20, 15-6 and 4 read as zero.
constexpr uint32_t DhcsrReadReserved = 0xFCF0FFD0;

// DCRSR.REGSEL of ARMv7-M and ARMv8-M (the Security Extension's banked stack pointers and
// limits, and the special registers of each state); the rest are reserved.
constexpr RegisterName CoreRegisters[] = {
    {0x00, "r0"},
    {0x01, "r1"},
    {0x02, "r2"},
    {0x03, "r3"},
    {0x04, "r4"},
    {0x05, "r5"},
    {0x06, "r6"},
    {0x07, "r7"},
    {0x08, "r8"},
    {0x09, "r9"},
    {0x0A, "r10"},
    {0x0B, "r11"},
    {0x0C, "r12"},
    {0x0D, "sp"},
    {0x0E, "lr"},
    {0x0F, "pc (debug return address)"},
    {0x10, "xpsr"},
    {0x11, "msp"},
    {0x12, "psp"},
    {0x14, "CONTROL/FAULTMASK/BASEPRI/PRIMASK"},
    {0x18, "msp_ns"},
    {0x19, "psp_ns"},
    {0x1A, "msp_s"},
    {0x1B, "psp_s"},
    {0x1C, "msplim_s"},
    {0x1D, "psplim_s"},
    {0x1E, "msplim_ns"},
    {0x1F, "psplim_ns"},
    {0x21, "fpscr"},
    {0x22, "CONTROL_S/FAULTMASK_S/BASEPRI_S/PRIMASK_S"},
    {0x23, "CONTROL_NS/FAULTMASK_NS/BASEPRI_NS/PRIMASK_NS"},
    {0x24, "vpr"},
};
constexpr uint32_t SpecialRegisters[] = {0x14, 0x22, 0x23};

}  // namespace

std::string SetBitNames(uint32_t value, const BitName* table, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i)
        if (value & (1u << table[i].bit)) text += (text.empty() ? "" : " ") + std::string(table[i].name);
    return text;
}

const char* DpRegisterName(uint32_t address, uint32_t dpBank) {
    switch (address) {
        case 0x0: return "DPIDR";
        // Five names cover banks 0 to 4; the bound keeps a larger DPBANKSEL, up to 15, from
        // indexing past the table.
        case DpCtrlStat: return dpBank < 5 ? DpBank4Names[dpBank] : "DP 0x4 (bank unknown)";
        case DpSelect: return "SELECT";
        default: return "RDBUFF";
    }
}

const char* MemApRegisterName(uint32_t address) {
    for (const RegisterName& entry : MemApRegisters)
        if (entry.address == address) return entry.name;
    return nullptr;
}

std::string CtrlStatText(uint32_t value) {
    std::string text = SetBitNames(value, CtrlStatBits);
    uint32_t count = (value >> 12) & 0xFFF, mode = (value >> 2) & 3;
    if (count) text += (text.empty() ? "" : " ") + std::string("TRNCNT=") + std::to_string(count);
    if (mode) text += (text.empty() ? "" : " ") + std::string("TRNMODE=") + std::to_string(mode);
    return text;
}

bool CtrlStatErrors(uint32_t value) { return (value & CtrlStatErrorBits) != 0; }

std::string AbortText(uint32_t value) {
    std::string text = SetBitNames(value, AbortBits);
    std::string actions;
    for (const BitName& entry : AbortActions)
        if (value & (1u << entry.bit)) actions += (actions.empty() ? "" : ", ") + std::string(entry.name);
    return actions.empty() ? text : text + " (" + actions + ")";
}

std::string CtrlStatWriteText(uint32_t value) {
    std::string text = SetBitNames(value, CtrlStatWriteBits);
    uint32_t count = (value >> 12) & 0xFFF, mode = (value >> 2) & 3;
    if (count) text += (text.empty() ? "" : " ") + std::string("TRNCNT=") + std::to_string(count);
    if (mode) text += (text.empty() ? "" : " ") + std::string("TRNMODE=") + std::to_string(mode);
    std::string clears = SetBitNames(value, CtrlStatClears);
    if (!clears.empty()) text += (text.empty() ? "" : "; ") + std::string("clears ") + clears;
    return text;
}

std::string SelectText(uint32_t value) {
    return "AP " + std::to_string(value >> 24) + ", AP bank " + Hex((value >> 4) & 0xF, 1) + ", DP bank " +
           std::to_string(value & 0xF);
}

std::string CswText(uint32_t value) {
    uint32_t size = value & 7;
    std::string text = size < 6 ? CswSizes[size] : "reserved size";
    text += std::string(", ") + CswIncrements[(value >> 4) & 3];
    std::string bits = SetBitNames(value, CswBits);
    if (!bits.empty()) text += ", " + bits;
    uint32_t prot = (value >> 24) & 0x7F;
    if (prot) text += ", Prot " + Hex(prot, 2);
    return text;
}

bool IdrIsMemAp(uint32_t value) { return ((value >> 13) & 0xF) == 0x8; }

// 0x24770011 splits into revision 2, designer 0x23B, class 8 and type 1, so the text starts with
// "MEM-AP AHB" and ends with "revision 2".
std::string IdrText(uint32_t value) {
    uint32_t type = value & 0xF, manufacturer = (value >> 17) & 0x7FF;
    std::string text = IdrIsMemAp(value) ? std::string("MEM-AP") + (type < 5 && *MemApTypes[type] ? " " : "") +
                                               (type < 5 ? MemApTypes[type] : "")
                                         : "AP class " + std::to_string((value >> 13) & 0xF);
    std::string maker = MakerName(manufacturer);
    text += ", " + (maker.empty() ? "maker " + Hex(manufacturer, 3) : maker);
    return text + ", revision " + std::to_string(value >> 28);
}

uint32_t CswSizeBytes(uint32_t csw) {
    switch (csw & 7) {
        case 0: return 1;
        case 1: return 2;
        case 2: return 4;
        default: return 0;
    }
}

const char* SystemRegisterName(uint32_t address) {
    for (const RegisterName& entry : SystemRegisters)
        if (entry.address == address) return entry.name;
    return nullptr;
}

std::string DhcsrText(uint32_t value, bool read) {
    std::string text = SetBitNames(value, DhcsrControlBits);
    if (read) {
        std::string status = SetBitNames(value, DhcsrStatusBits);
        if (!status.empty()) text += (text.empty() ? "" : " ") + status;
    } else if ((value >> 16) == 0xA05F) {
        text = "DBGKEY" + (text.empty() ? "" : " " + text);
    }
    return text;
}

// 0x00030003 passes. 0 fails for want of bit 0 and 0xFFFFFFFF for its reserved bits, but a plain 1
// passes too, so ArmDpLayer::Complete also checks the register and the direction.
bool LooksLikeDhcsrRead(uint32_t value) { return (value & DhcsrReadReserved) == 0 && (value & 1); }

std::string CoreRegisterName(uint32_t regsel) {
    for (const RegisterName& entry : CoreRegisters)
        if (entry.address == regsel) return entry.name;
    if (regsel >= 0x40 && regsel <= 0x5F) return "s" + std::to_string(regsel - 0x40);
    return "reserved register selector " + Hex(regsel, 2);
}

std::string CoreRegisterValueText(uint32_t regsel, uint32_t value) {
    std::string text = Hex(value, 8);
    for (uint32_t special : SpecialRegisters)
        if (regsel == special) {
            static constexpr const char* Parts[] = {"CONTROL", "FAULTMASK", "BASEPRI", "PRIMASK"};
            text += " (";
            for (int i = 0; i < 4; ++i)
                text += std::string(i ? ", " : "") + Parts[i] + " " + Hex((value >> (24 - 8 * i)) & 0xFF, 2);
            text += ")";
        }
    return text;
}

}  // namespace layers
