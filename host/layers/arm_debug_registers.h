// The registers an ARM debugger reaches over ADIv5 JTAG-DP, as tables: the debug port's
// own (CTRL/STAT, SELECT, RDBUFF, ABORT), a MEM-AP's (CSW, TAR, DRW, BD0-BD3, IDR), and
// the Cortex-M debug registers and core register numbers met in memory accesses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace layers {

struct BitName {
    uint32_t bit;
    const char* name;
};

// Names of the bits of value that the table names, in its order, separated by spaces.
std::string SetBitNames(uint32_t value, const BitName* table, size_t count);
template <size_t N>
std::string SetBitNames(uint32_t value, const BitName (&table)[N]) {
    return SetBitNames(value, table, N);
}

struct RegisterName {
    uint32_t address;
    const char* name;
};

// JTAG-DP instructions (IR 4 bits) and acknowledges (TDO bits 0-2 of a DPACC or APACC scan).
constexpr uint32_t AbortInstruction = 0x8;
constexpr uint32_t DpaccInstruction = 0xA;
constexpr uint32_t ApaccInstruction = 0xB;
constexpr uint32_t AccessScanBits = 35;
constexpr uint32_t AckOkFault = 0x2;
constexpr uint32_t AckWait = 0x1;

// Debug port registers by A[3:2] (0x0, 0x4, 0x8, 0xC); 0x4 is banked by SELECT.DPBANKSEL.
constexpr uint32_t DpCtrlStat = 0x4;
constexpr uint32_t DpSelect = 0x8;
constexpr uint32_t DpRdbuff = 0xC;
const char* DpRegisterName(uint32_t address, uint32_t dpBank);

// MEM-AP registers by address (SELECT.APBANKSEL << 4 | A[3:2] << 2).
constexpr uint32_t ApCsw = 0x00;
constexpr uint32_t ApTar = 0x04;
constexpr uint32_t ApDrw = 0x0C;
constexpr uint32_t ApBd0 = 0x10;
constexpr uint32_t ApBd3 = 0x1C;
constexpr uint32_t ApIdr = 0xFC;
const char* MemApRegisterName(uint32_t address);  // null when unnamed

// Names of the bits set in value, separated by spaces.
std::string CtrlStatText(uint32_t value);
bool CtrlStatErrors(uint32_t value);            // STICKYERR, STICKYORUN, WDATAERR, STICKYCMP
std::string AbortText(uint32_t value);          // "ORUNERRCLR (clears STICKYORUN)"
std::string CtrlStatWriteText(uint32_t value);  // the requests set, then "clears STICKYERR"
std::string SelectText(uint32_t value);         // "AP 1, AP bank 0xF, DP bank 0"
std::string CswText(uint32_t value);            // "32-bit, single increment, DeviceEn"
std::string IdrText(uint32_t value);            // "MEM-AP AHB, ARM Ltd, revision 2"
bool IdrIsMemAp(uint32_t value);

// CSW.Size as bytes (0 for sizes above 32 bits, which one DRW word does not carry).
uint32_t CswSizeBytes(uint32_t csw);
constexpr uint32_t CswAddrIncMask = 0x30;
constexpr uint32_t CswAddrIncSingle = 0x10;
constexpr uint32_t CswAddrIncPacked = 0x20;

// Cortex-M debug registers in the system control space.
constexpr uint32_t Dhcsr = 0xE000EDF0;
constexpr uint32_t Dcrsr = 0xE000EDF4;
constexpr uint32_t Dcrdr = 0xE000EDF8;
const char* SystemRegisterName(uint32_t address);  // null when unnamed
constexpr uint32_t DhcsrKeyMask = 0xFFFF0000;
constexpr uint32_t DhcsrKey = 0xA05F0000;  // DBGKEY: a write without it is ignored
constexpr uint32_t DhcsrDebugEnable = 0x1;
constexpr uint32_t DhcsrHalt = 0x2;
constexpr uint32_t DhcsrStatusHalt = 0x20000;
std::string DhcsrText(uint32_t value, bool read);
// A DHCSR read has its reserved bits clear and C_DEBUGEN set while a debugger is attached.
bool LooksLikeDhcsrRead(uint32_t value);
constexpr uint32_t DcrsrRegWnR = 0x10000;
constexpr uint32_t DcrsrRegSelMask = 0x7F;
std::string CoreRegisterName(uint32_t regsel);  // "r0" ... "xpsr", "s31"
// The value, with the four special registers of the combined selectors each by name.
std::string CoreRegisterValueText(uint32_t regsel, uint32_t value);

}  // namespace layers
