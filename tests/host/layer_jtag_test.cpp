// The scans and arm-dp layers over JTAG traffic built bit by bit: a chain of an ARM debug
// port (IR 4 bits, nearest TDO) and a boundary-scan TAP (IR 5 bits) as on an STM32. The
// requests and results follow ADIv5 JTAG-DP: a 35-bit DPACC or APACC scan shifts RnW,
// A[3:2] and 32 data bits in, and the ACK (OK/FAULT 0b010, WAIT 0b001) and read result of
// the previous request out; the bypassed TAP adds one bit after them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_test_environment.h"
#include "layer_harness.h"
#include "layers/bits_text.h"
#include "layers/idcode.h"
#include "layers/jtag_scans_layer.h"
#include "support/jtag_waveform.h"

namespace {

constexpr uint32_t Rate = 1000000;
constexpr uint32_t Ok = 0x2, Wait = 0x1;
constexpr uint32_t Abort = 0x8, Dpacc = 0xA, Apacc = 0xB, Idcode = 0xE;
constexpr uint32_t CtrlStat = 0x4, Select = 0x8, Rdbuff = 0xC;
constexpr uint32_t Csw = 0x0, Tar = 0x4, Drw = 0xC;  // A[3:2] in bank 0
constexpr uint32_t Bd0 = 0x0, Bd1 = 0x4, Bd2 = 0x8;  // A[3:2] in bank 1

// value's low count bits, bit 0 first (the order they are shifted).
std::string Lsb(uint64_t value, int count) {
    std::string bits;
    for (int i = 0; i < count; ++i) bits += (value >> i) & 1 ? '1' : '0';
    return bits;
}

class Wire {
public:
    explicit Wire(TestCapture& capture) : wave_(capture, JtagChannels{}) {}

    void Reset() { wave_.Clocks("111110"); }  // to Test-Logic-Reset, then Run-Test/Idle
    void IrScan(const std::string& tdi, const std::string& tdo) {
        wave_.Clocks("1100");  // Select-DR, Select-IR, Capture-IR, Shift-IR
        Shift(tdi, tdo);
        wave_.Clocks("10");  // Update-IR, Run-Test/Idle
    }
    void DrScan(const std::string& tdi, const std::string& tdo) {
        wave_.Clocks("100");  // Select-DR, Capture-DR, Shift-DR
        Shift(tdi, tdo);
        wave_.Clocks("10");
    }
    // The debug port takes the instruction, the boundary-scan TAP BYPASS; each captures ...01.
    void Instruction(uint32_t instruction) { IrScan(Lsb(instruction, 4) + "11111", Lsb(0x1, 4) + Lsb(0x1, 5)); }
    void Access(bool read, uint32_t a, uint32_t data, uint32_t ack, uint32_t result) {
        DrScan(Lsb(read, 1) + Lsb(a >> 2, 2) + Lsb(data, 32) + "0", Lsb(ack, 3) + Lsb(result, 32) + "0");
    }
    void Read(uint32_t a, uint32_t ack, uint32_t result) { Access(true, a, 0, ack, result); }
    void Write(uint32_t a, uint32_t data, uint32_t ack = Ok, uint32_t result = 0) {
        Access(false, a, data, ack, result);
    }
    JtagWaveform& Wave() { return wave_; }

private:
    void Shift(const std::string& tdi, const std::string& tdo) {
        for (size_t i = 0; i < tdi.size(); ++i)
            wave_.Clock(i + 1 == tdi.size(), tdi[i] == '1', i < tdo.size() && tdo[i] == '1');
    }
    JtagWaveform wave_;
};

template <typename Draw>
host_test::LayerDecode DecodeWire(Draw draw, const commands::LayerOptions& layers) {
    TestCapture capture(Rate);
    Wire wire(capture);
    wire.Wave().Clocks("0");
    draw(wire);
    wire.Wave().Finish();
    auto borrowed = host_test::BorrowedCapture(capture, Rate);
    return host_test::DecodeLayers(host_test::JtagPlugin(), *borrowed, {"TMS=0", "TCK=1", "TDI=2", "TDO=3"}, layers);
}

host_test::LayerDecode DecodeDebugPort(void (*draw)(Wire&)) {
    return DecodeWire(draw, host_test::Layers({"arm-dp"}, {4, 5}));
}

// Select AP 0, a word-wide CSW with single increment, TAR, three DRW reads (the second
// answered WAIT once, then repeated), RDBUFF for the last result, and CTRL/STAT.
TEST(LayerArmDp, RequestsPairWithTheResultOfTheNextScan) {
    host_test::LayerDecode decode = DecodeDebugPort([](Wire& wire) {
        wire.Instruction(Dpacc);
        wire.Write(Select, 0x00000000);
        wire.Instruction(Apacc);
        wire.Write(Csw, 0x23000012);
        wire.Write(Tar, 0x08000000);
        wire.Read(Drw, Ok, 0);
        wire.Read(Drw, Wait, 0x55555555);  // the first DRW read still runs: this one is dropped
        wire.Read(Drw, Ok, 0x20005000);    // repeated; brings the first read's word
        wire.Read(Drw, Ok, 0x080001ED);
        wire.Instruction(Dpacc);
        wire.Read(Rdbuff, Ok, 0x08000F15);
        wire.Read(CtrlStat, Ok, 0x00000000);  // RDBUFF reads as zero
        wire.Read(Rdbuff, Ok, 0xF0000001);
    });
    ASSERT_EQ(decode.error, "");
    EXPECT_EQ(decode.Texts("arm-dp", "DP"),
              (std::vector<std::string>{
                  "DP write SELECT = 0x00000000: AP 0, AP bank 0x0, DP bank 0",
                  "AP 0 write CSW = 0x23000012: 32-bit, single increment, Prot 0x23",
                  "AP 0 write TAR = 0x08000000",
                  "AP 0 read DRW = 0x20005000",
                  "AP 0 read DRW = 0x080001ED (after 1 WAIT)",
                  "AP 0 read DRW = 0x08000F15",
                  "DP read RDBUFF = 0x00000000",
                  "DP read CTRL/STAT = 0xF0000001: CSYSPWRUPACK CSYSPWRUPREQ CDBGPWRUPACK CDBGPWRUPREQ ORUNDETECT",
                  "DP read RDBUFF = ?; the capture ends before the scan that completes it",
              }));
    EXPECT_EQ(decode.Texts("arm-dp", "MEM"), (std::vector<std::string>{
                                                 "read 0x08000000 = 0x20005000 (32-bit)",
                                                 "read 0x08000004 = 0x080001ED (32-bit)",
                                                 "read 0x08000008 = 0x08000F15 (32-bit)",
                                             }));
    // The repeated request's record reaches back to the scan that got the WAIT.
    std::vector<layers::LayerRecord> dp = decode.Rows("arm-dp", "DP");
    ASSERT_EQ(dp.size(), 9u);
    EXPECT_LT(dp[3].lastSample, dp[4].firstSample);
    EXPECT_GT(dp[4].lastSample - dp[4].firstSample, 2 * (dp[3].lastSample - dp[3].firstSample));
    // The chain was given; the layer shows it and no scan records.
    EXPECT_EQ(decode.Texts("scans"),
              (std::vector<std::string>{"chain from TDO, IR 4,5: 2 TAPs as --chain gives them"}));
}

struct MemoryCase {
    const char* name;
    void (*draw)(Wire&);
    std::vector<std::string> memory;
    std::vector<bool> flagged;
};

const MemoryCase MemoryCases[] = {
    {"TAR counts on over a 1 KiB boundary, which is not sure",
     [](Wire& wire) {
         wire.Instruction(Dpacc);
         wire.Write(Select, 0);
         wire.Instruction(Apacc);
         wire.Write(Csw, 0x23000012);
         wire.Write(Tar, 0x200003FC);
         wire.Read(Drw, Ok, 0);
         wire.Read(Drw, Ok, 0x11111111);
         wire.Instruction(Dpacc);
         wire.Read(Rdbuff, Ok, 0x22222222);
     },
     {"read 0x200003FC = 0x11111111 (32-bit)",
      "read 0x20000400 = 0x22222222 (32-bit); TAR counted on over a 1 KiB boundary (ADIv5 promises only 1 KiB; "
      "Cortex-M AHB-APs count within 4 KiB)"},
     {false, false}},
    {"TAR counts on over a 4 KiB boundary: the address is in doubt",
     [](Wire& wire) {
         wire.Instruction(Dpacc);
         wire.Write(Select, 0);
         wire.Instruction(Apacc);
         wire.Write(Csw, 0x23000012);
         wire.Write(Tar, 0x20000FFC);
         wire.Read(Drw, Ok, 0);
         wire.Read(Drw, Ok, 0x11111111);
         wire.Read(Drw, Ok, 0x22222222);
         wire.Instruction(Dpacc);
         wire.Read(Rdbuff, Ok, 0x33333333);
     },
     {"read 0x20000FFC = 0x11111111 (32-bit)",
      "read 0x20001000 = 0x22222222 (32-bit); TAR counted on over a 4 KiB boundary, which no AP is known to do: the "
      "address is in doubt",
      "read 0x20001004 = 0x33333333 (32-bit); TAR counted on over a 4 KiB boundary, which no AP is known to do: the "
      "address is in doubt"},
     {false, true, true}},
    {"bytes and halfwords on their byte lanes",
     [](Wire& wire) {
         wire.Instruction(Dpacc);
         wire.Write(Select, 0);
         wire.Instruction(Apacc);
         wire.Write(Csw, 0x23000010);  // 8-bit, single increment
         wire.Write(Tar, 0x20000001);
         wire.Read(Drw, Ok, 0);
         wire.Read(Drw, Ok, 0x0000AB00);
         wire.Write(Csw, 0x23000001, Ok, 0x00CD0000);  // 16-bit, no increment
         wire.Write(Tar, 0x20000002);
         wire.Write(Drw, 0xBEEF0000);
         wire.Instruction(Dpacc);
         wire.Read(Rdbuff, Ok, 0);
     },
     {"read 0x20000001 = 0xAB (8-bit)", "read 0x20000002 = 0xCD (8-bit)", "write 0x20000002 = 0xBEEF (16-bit)"},
     {false, false, false}},
    {"packed bytes: each DRW word carries four, TAR moves on by four",
     [](Wire& wire) {
         wire.Instruction(Dpacc);
         wire.Write(Select, 0);
         wire.Instruction(Apacc);
         wire.Write(Csw, 0x23000020);  // 8-bit, packed increment
         wire.Write(Tar, 0x1FFFF800);
         wire.Read(Drw, Ok, 0);
         wire.Read(Drw, Ok, 0x00FF5AA5);
         wire.Instruction(Dpacc);
         wire.Read(Rdbuff, Ok, 0x44332211);
     },
     {"read 0x1FFFF800 = 0xA5 (8-bit, packed)", "read 0x1FFFF801 = 0x5A (8-bit, packed)",
      "read 0x1FFFF802 = 0xFF (8-bit, packed)", "read 0x1FFFF803 = 0x00 (8-bit, packed)",
      "read 0x1FFFF804 = 0x11 (8-bit, packed)", "read 0x1FFFF805 = 0x22 (8-bit, packed)",
      "read 0x1FFFF806 = 0x33 (8-bit, packed)", "read 0x1FFFF807 = 0x44 (8-bit, packed)"},
     {false, false, false, false, false, false, false, false}},
    {"banked data registers reach TAR's 16-byte block",
     [](Wire& wire) {
         wire.Instruction(Dpacc);
         wire.Write(Select, 0x00000000);
         wire.Instruction(Apacc);
         wire.Write(Csw, 0x23000002);  // 32-bit, no increment
         wire.Write(Tar, 0xE000EDF0);
         wire.Instruction(Dpacc);
         wire.Write(Select, 0x00000010);
         wire.Instruction(Apacc);
         wire.Read(Bd0, Ok, 0);
         wire.Read(Bd2, Ok, 0x00030003);
         wire.Instruction(Dpacc);
         wire.Read(Rdbuff, Ok, 0x12345678);
     },
     {"read 0xE000EDF0 = 0x00030003 (32-bit) DHCSR: C_DEBUGEN C_HALT S_REGRDY S_HALT",
      "read 0xE000EDF8 = 0x12345678 (32-bit) DCRDR"},
     {false, false}},
    {"a DHCSR poll through BD0 with TAR set before the capture",
     [](Wire& wire) {
         wire.Instruction(Dpacc);
         wire.Write(Select, 0x00000010);
         wire.Instruction(Apacc);
         wire.Read(Bd0, Ok, 0);
         wire.Read(Bd1, Ok, 0x00030003);  // not DHCSR-shaped answers stay at an unknown address
         wire.Instruction(Dpacc);
         wire.Read(Rdbuff, Ok, 0x01000040);
     },
     {"read 0xE000EDF0 = 0x00030003 (32-bit) DHCSR: C_DEBUGEN C_HALT S_REGRDY S_HALT; TAR assumed, set before the "
      "capture (a debugger's DHCSR poll)",
      "read an unknown address (TAR not seen) = 0x01000040 (32-bit); CSW not seen, a word taken"},
     {false, false}},
};

TEST(LayerArmDp, MemoryAccessesFollowCswTarAndSelect) {
    for (const MemoryCase& row : MemoryCases) {
        host_test::LayerDecode decode = DecodeDebugPort(row.draw);
        ASSERT_EQ(decode.error, "") << row.name;
        EXPECT_EQ(decode.Texts("arm-dp", "MEM"), row.memory) << row.name;
        std::vector<bool> flagged;
        for (const layers::LayerRecord& record : decode.Rows("arm-dp", "MEM")) flagged.push_back(record.flagged);
        EXPECT_EQ(flagged, row.flagged) << row.name;
    }
}

// A debugger reads r0 (DCRSR with REGWnR clear, DHCSR until S_REGRDY, then DCRDR) and
// writes sp (DCRDR, then DCRSR with REGWnR set), through BD0-BD2 at TAR 0xE000EDF0.
TEST(LayerArmDp, CoreRegistersThroughDcrsrAndDcrdr) {
    host_test::LayerDecode decode = DecodeDebugPort([](Wire& wire) {
        wire.Instruction(Dpacc);
        wire.Write(Select, 0x00000000);
        wire.Instruction(Apacc);
        wire.Write(Csw, 0x23000002);
        wire.Write(Tar, 0xE000EDF0);
        wire.Instruction(Dpacc);
        wire.Write(Select, 0x00000010);
        wire.Instruction(Apacc);
        wire.Write(Bd1, 0x00000000);     // DCRSR: read r0
        wire.Read(Bd0, Ok, 0);           // DHCSR
        wire.Read(Bd2, Ok, 0x00030003);  // DCRDR; DHCSR came back with S_REGRDY
        wire.Write(Bd2, 0x20000400, Ok, 0x40011000);
        wire.Write(Bd1, 0x0001000D);                  // DCRSR: write sp
        wire.Write(Bd1, 0x00000014);                  // DCRSR: read CONTROL, FAULTMASK, BASEPRI and PRIMASK
        wire.Read(Bd2, Ok, 0);                        // DCRDR
        wire.Write(Bd1, 0x00000013, Ok, 0x02000001);  // DCRSR: a reserved selector
        wire.Read(Bd2, Ok, 0);
        wire.Instruction(Dpacc);
        wire.Read(Rdbuff, Ok, 0xFFFFFFFF);
    });
    ASSERT_EQ(decode.error, "");
    EXPECT_EQ(decode.Texts("arm-dp", "CORE"),
              (std::vector<std::string>{
                  "r0 = 0x40011000", "write sp = 0x20000400",
                  "CONTROL/FAULTMASK/BASEPRI/PRIMASK = 0x02000001 (CONTROL 0x02, FAULTMASK 0x00, BASEPRI 0x00, "
                  "PRIMASK 0x01)",
                  "reserved register selector 0x13 = 0xFFFFFFFF"}));
}

// A debugger polls DHCSR and FLASH_SR while the flash controller erases: identical reads
// in a row are one record with their count and span, a new value ends the run; the
// keys, the bits and the flash size by name.
TEST(LayerArmDp, PollsCollapseAndFlashRegistersAreNamed) {
    host_test::LayerDecode decode = DecodeDebugPort([](Wire& wire) {
        wire.Instruction(Dpacc);
        wire.Write(Select, 0);
        wire.Instruction(Apacc);
        wire.Write(Csw, 0x23000002);  // 32-bit, no increment
        wire.Write(Tar, 0x40022004);
        wire.Write(Drw, 0x45670123);
        wire.Write(Drw, 0xCDEF89AB);
        wire.Write(Tar, 0x40022010);
        wire.Write(Drw, 0x00000044);  // MER STRT
        wire.Write(Tar, 0x4002200C);
        wire.Read(Drw, Ok, 0);
        wire.Read(Drw, Ok, 0x00000001);  // BSY
        wire.Read(Drw, Ok, 0x00000001);
        wire.Read(Drw, Ok, 0x00000001);
        wire.Write(Tar, 0x1FFFF7E0, Ok, 0x00000020);  // EOP
        wire.Read(Drw, Ok, 0);
        wire.Instruction(Dpacc);
        wire.Read(Rdbuff, Ok, 0xFFFF0040);
    });
    ASSERT_EQ(decode.error, "");
    EXPECT_EQ(decode.Texts("arm-dp", "MEM"),
              (std::vector<std::string>{
                  "write 0x40022004 = 0x45670123 (32-bit) STM32F1 FLASH_KEYR: KEY1",
                  "write 0x40022004 = 0xCDEF89AB (32-bit) STM32F1 FLASH_KEYR: KEY2",
                  "write 0x40022010 = 0x00000044 (32-bit) STM32F1 FLASH_CR: MER STRT",
                  "read 0x4002200C = 0x00000001 (32-bit) STM32F1 FLASH_SR: BSY; 3 times in a row",
                  "read 0x4002200C = 0x00000020 (32-bit) STM32F1 FLASH_SR: EOP",
                  "read 0x1FFFF7E0 = 0xFFFF0040 (32-bit) STM32F1 flash size (F_SIZE): 64 KiB of flash",
              }));
    std::vector<layers::LayerRecord> memory = decode.Rows("arm-dp", "MEM");
    ASSERT_EQ(memory.size(), 6u);
    // The run spans its three reads: from the scan that asked for the first to the one
    // that brought the last one's result.
    EXPECT_LT(memory[3].firstSample, memory[2].lastSample + 1000);
    EXPECT_GT(memory[3].lastSample - memory[3].firstSample, 2 * (memory[2].lastSample - memory[2].firstSample));
    EXPECT_EQ(memory[3].fields.back(), (std::pair<std::string, std::string>{"repeats", "3"}));
}

// With overrun detection on, a WAIT sets STICKYORUN: the port performs no AP access until
// a write of CTRL/STAT clears it, and the debugger repeats what was lost.
TEST(LayerArmDp, OverrunDetectionIgnoresApAccessesUntilCleared) {
    host_test::LayerDecode decode = DecodeDebugPort([](Wire& wire) {
        wire.Instruction(Dpacc);
        wire.Write(CtrlStat, 0x50000001);
        wire.Write(Select, 0);
        wire.Instruction(Apacc);
        wire.Write(Csw, 0x23000012);
        wire.Write(Tar, 0x20000000);
        wire.Read(Drw, Ok, 0);
        wire.Read(Drw, Wait, 0);
        wire.Read(Drw, Ok, 0x11111111);  // ignored; brings the first read's word
        wire.Instruction(Dpacc);
        wire.Read(CtrlStat, Ok, 0);
        wire.Read(Rdbuff, Ok, 0x50000003);
        wire.Write(CtrlStat, 0x50000003);  // STICKYORUN cleared by writing 1
        wire.Instruction(Apacc);
        wire.Read(Drw, Ok, 0);
        wire.Instruction(Dpacc);
        wire.Read(Rdbuff, Ok, 0x22222222);
    });
    ASSERT_EQ(decode.error, "");
    EXPECT_EQ(decode.Texts("arm-dp", "DP"),
              (std::vector<std::string>{
                  "DP write CTRL/STAT = 0x50000001: CSYSPWRUPREQ CDBGPWRUPREQ ORUNDETECT",
                  "DP write SELECT = 0x00000000: AP 0, AP bank 0x0, DP bank 0",
                  "AP 0 write CSW = 0x23000012: 32-bit, single increment, Prot 0x23",
                  "AP 0 write TAR = 0x20000000",
                  "AP 0 read DRW = 0x11111111",
                  "AP read request not performed: STICKYORUN is set (an overrun after a WAIT)",
                  "DP read CTRL/STAT = 0x50000003: CSYSPWRUPREQ CDBGPWRUPREQ STICKYORUN ORUNDETECT; sticky error "
                  "flags set",
                  "DP read RDBUFF = 0x00000000",
                  "DP write CTRL/STAT = 0x50000003: CSYSPWRUPREQ CDBGPWRUPREQ ORUNDETECT; clears STICKYORUN",
                  "AP 0 read DRW = 0x22222222",
                  "DP read RDBUFF = ?; the capture ends before the scan that completes it",
              }));
    EXPECT_EQ(decode.Texts("arm-dp", "MEM"), (std::vector<std::string>{"read 0x20000000 = 0x11111111 (32-bit)",
                                                                       "read 0x20000004 = 0x22222222 (32-bit)"}));
}

// TDO held high answers 0b111, which is no acknowledge; ABORT with DAPABORT drops the
// request still waiting for its result.
TEST(LayerArmDp, NoValidAckAndAbort) {
    host_test::LayerDecode decode = DecodeDebugPort([](Wire& wire) {
        wire.Instruction(Dpacc);
        wire.Read(CtrlStat, 0x7, 0xFFFFFFFF);
        wire.Read(CtrlStat, Ok, 0);
        wire.Instruction(Abort);
        wire.Write(0, 0x00000001);
        wire.Write(0, 0x0000001E);
    });
    ASSERT_EQ(decode.error, "");
    EXPECT_EQ(decode.Texts("arm-dp", "DP"),
              (std::vector<std::string>{
                  "DP read request with no valid ACK (0b111): the debug port did not take it",
                  "DP read CTRL/STAT = ?; aborted by DAPABORT",
                  "DP write ABORT = 0x00000001: DAPABORT (aborts the transfer in progress)",
                  "DP write ABORT = 0x0000001E: STKCMPCLR STKERRCLR WDERRCLR ORUNERRCLR (clears STICKYCMP, clears "
                  "STICKYERR, clears WDATAERR, clears STICKYORUN)",
              }));
    EXPECT_TRUE(decode.Rows("arm-dp", "DP")[0].flagged);
}

// After Test-Logic-Reset each TAP's DR holds IDCODE (32 bits, bit 0 set) or BYPASS (one
// 0 bit). A debugger shifts ones in and reads the chain until its ones come back.
struct ResetCase {
    const char* name;
    std::string idcodeTdo;           // what TDO gives back for as many ones in
    std::string irTdi, irTdo;        // a following IR scan
    std::vector<std::string> scans;  // chain and IDCODE records
};

const ResetCase ResetCases[] = {
    {"two TAPs known by their IDCODEs",
     Lsb(0x3BA00477, 32) + Lsb(0x16410041, 32) + std::string(32, '1'),
     Lsb(Dpacc, 4) + "11111",
     Lsb(0x1, 4) + Lsb(0x1, 5),
     {"chain from TDO, IR 4,5: 2 TAPs by the DR scan after Test-Logic-Reset, IR lengths by their IDCODEs",
      "IDCODE 0x3BA00477: ARM Ltd (JEP106 bank 5, 0x3B), part 0xBA00, version 3, ARM JTAG debug port",
      "IDCODE 0x16410041: STMicroelectronics (JEP106 bank 1, 0x20), part 0x6410, version 1, STM32 boundary scan"}},
    {"an IR scan two bits longer than the chain, as a debugger checks it",
     Lsb(0x3BA00477, 32) + Lsb(0x16410041, 32) + std::string(32, '1'),
     std::string(11, '1'),
     Lsb(0x1, 4) + Lsb(0x1, 5) + "11",
     {"chain from TDO, IR 4,5: 2 TAPs by the DR scan after Test-Logic-Reset, IR lengths by their IDCODEs",
      "IDCODE 0x3BA00477: ARM Ltd (JEP106 bank 5, 0x3B), part 0xBA00, version 3, ARM JTAG debug port",
      "IDCODE 0x16410041: STMicroelectronics (JEP106 bank 1, 0x20), part 0x6410, version 1, STM32 boundary scan"}},
    {"a TAP without IDCODE before the debug port, its IR from the IR scan's length",
     "0" + Lsb(0x3BA00477, 32) + std::string(63, '1'),
     "11111" + Lsb(Dpacc, 4),
     Lsb(0x1, 5) + Lsb(0x1, 4),
     {"chain from TDO, IR 5,4: 2 TAPs by the DR scan after Test-Logic-Reset, IR lengths by their IDCODEs and the "
      "9-bit IR scans",
      "IDCODE 0x3BA00477: ARM Ltd (JEP106 bank 5, 0x3B), part 0xBA00, version 3, ARM JTAG debug port"}},
    {"two TAPs of other makers, their IRs from the capture pattern",
     Lsb(0x3BA00477, 32) + Lsb(0x12345679, 32) + Lsb(0x0ABCD123, 32) + std::string(32, '1'),
     Lsb(Dpacc, 4) + "111" + "111111",
     Lsb(0x1, 4) + Lsb(0x1, 3) + Lsb(0x5, 6),
     {"chain from TDO, IR 4,3,6: 3 TAPs by the DR scan after Test-Logic-Reset, IR lengths from the IR capture "
      "pattern ...01 (likely; --chain 4,3,6 makes it sure)",
      "IDCODE 0x3BA00477: ARM Ltd (JEP106 bank 5, 0x3B), part 0xBA00, version 3, ARM JTAG debug port",
      "IDCODE 0x12345679: Gingle Technology Co. Ltd. (JEP106 bank 7, 0x3C), part 0x2345, version 1",
      "IDCODE 0x0ABCD123: DATARAM (JEP106 bank 2, 0x11), part 0xABCD, version 0"}},
};

TEST(LayerScans, ChainFromTheIdcodesReadAfterReset) {
    for (const ResetCase& row : ResetCases) {
        host_test::LayerDecode decode = DecodeWire(
            [&](Wire& wire) {
                wire.Reset();
                wire.DrScan(std::string(row.idcodeTdo.size(), '1'), row.idcodeTdo);
                wire.IrScan(row.irTdi, row.irTdo);
            },
            host_test::Layers({"arm-dp"}));
        ASSERT_EQ(decode.error, "") << row.name;
        EXPECT_EQ(decode.Texts("scans"), row.scans) << row.name;
    }
}

// Shift-DR, Exit1-DR, Pause-DR, Exit2-DR and Shift-DR again make one scan of all the bits
// shifted; the IR and DR values read with the first bit shifted as bit 0.
TEST(LayerScans, PausedShiftsJoinIntoOneScanSplitPerTap) {
    host_test::LayerDecode decode = DecodeWire(
        [](Wire& wire) {
            wire.IrScan("1100" + std::string(5, '1'), "1000" + std::string("10000"));
            // 6 bits in: 1,0,1,1 | pause | 0,1 ; out: 0,0,1,1 | pause | 1,0
            wire.Wave().Clocks("100");
            wire.Wave().Clocks("0001", "1011", "0011");  // three in Shift-DR, the fourth leaves it
            wire.Wave().Clocks("0010");                  // Pause-DR, Pause-DR, Exit2-DR, Shift-DR
            wire.Wave().Clocks("01", "01", "10");        // two more bits, the second leaves Shift-DR
            wire.Wave().Clocks("10");
        },
        host_test::Layers({"scans"}, {4, 5}));
    ASSERT_EQ(decode.error, "");
    EXPECT_EQ(decode.Texts("scans"), (std::vector<std::string>{
                                         "chain from TDO, IR 4,5: 2 TAPs as --chain gives them",
                                         "IR scan, 9 bits: TDI 0x1F3, TDO 0x011",
                                         "IR 0x3, captured 0x1",
                                         "IR 0x1F BYPASS, captured 0x01",
                                         "DR scan, 6 bits: TDI 0x2D, TDO 0x1C",
                                         "DR 5 bits: TDI 0x0D, TDO 0x1C",
                                     }));
    std::vector<std::string> rows;
    for (const layers::LayerRecord& record : decode.Rows("scans")) rows.push_back(record.row);
    EXPECT_EQ(rows, (std::vector<std::string>{"chain", "scans", "TAP 0", "TAP 1", "scans", "TAP 0"}));
}

// No evidence, no chain: the scans are shown whole, and that is no finding about them.
TEST(LayerScans, ChainUnknownWithoutResetOrIrScan) {
    host_test::LayerDecode decode =
        DecodeWire([](Wire& wire) { wire.DrScan("10110", "00111"); }, host_test::Layers({"scans"}));
    ASSERT_EQ(decode.error, "");
    std::vector<layers::LayerRecord> records = decode.Rows("scans");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].text,
              "chain unknown: no IR scan, and no IDCODE scan after reset, tells the TAPs: scans are shown whole; give "
              "--chain");
    EXPECT_FALSE(records[0].flagged);
    EXPECT_EQ(records[1].text, "DR scan, 5 bits: TDI 0x0D, TDO 0x1C");
}

// The manufacturer field of an IDCODE (bits 11-1) is a JEP106 bank (continuation codes
// before it) and a code in it; makers of cores and chips met on JTAG chains, from the
// first bank to the tenth.
TEST(LayerIdcode, MakersOfEveryBank) {
    struct Row {
        uint32_t idcode;
        const char* text;
    };
    const Row rows[] = {
        {0x07926031, "0x07926031: Toshiba (Kioxia) (JEP106 bank 1, 0x18), part 0x7926, version 0"},
        {0x06410041,
         "0x06410041: STMicroelectronics (JEP106 bank 1, 0x20), part 0x6410, version 0, STM32 boundary scan"},
        {0x0A02F093, "0x0A02F093: Xilinx (JEP106 bank 1, 0x49), part 0xA02F, version 0"},
        {0x4BA00477, "0x4BA00477: ARM Ltd (JEP106 bank 5, 0x3B), part 0xBA00, version 4, ARM JTAG debug port"},
        {0x120034E5, "0x120034E5: Tensilica (JEP106 bank 5, 0x72), part 0x2003, version 1"},
        {0x1000563D, "0x1000563D: Andes Technology Corporation (JEP106 bank 7, 0x1E), part 0x0005, version 1"},
        {0x20000913, "0x20000913: SiFive (JEP106 bank 10, 0x09), part 0x0000, version 2"},
        {0x00000A0F, "0x00000A0F: unknown maker (JEP106 bank 11, 0x07), part 0x0000, version 0"},
    };
    for (const Row& row : rows) EXPECT_EQ(layers::IdcodeText(row.idcode), row.text);
    EXPECT_FALSE(layers::IsIdcode(0xFFFFFFFF));  // 0x7F in bank 16 is no maker: a chain's end
}

// A TAP's IR value is read from all its bits, however many; BYPASS is every bit 1.
struct LongIrCase {
    const char* name;
    uint32_t irLength;
    std::string irTdi;
    std::vector<std::string> tap;  // the records of TAP 0: the IR, then the DR scan's share
};

TEST(LayerScans, InstructionsLongerThanAWordKeepEveryBit) {
    const LongIrCase rows[] = {
        {"64 bits, the low word all ones",
         64,
         Lsb(0x12345678FFFFFFFFull, 64),
         {"IR 0x12345678FFFFFFFF, captured 0x0000000000000001", "DR 6 bits: TDI 0x2D, TDO 0x00"}},
        {"64 bits, all ones", 64, std::string(64, '1'), {"IR 0xFFFFFFFFFFFFFFFF BYPASS, captured 0x0000000000000001"}},
        {"36 bits, the low 32 ones",
         36,
         Lsb(0xFFFFFFFF, 36),
         {"IR 0x0FFFFFFFF, captured 0x000000001", "DR 6 bits: TDI 0x2D, TDO 0x00"}},
        {"100 bits, the first and the last 1",
         100,
         "1" + std::string(98, '0') + "1",
         {"IR 0x8000000000000000000000001, captured 0x0000000000000000000000001", "DR 6 bits: TDI 0x2D, TDO 0x00"}},
        {"100 bits, all ones",
         100,
         std::string(100, '1'),
         {"IR 0xFFFFFFFFFFFFFFFFFFFFFFFFF BYPASS, captured 0x0000000000000000000000001"}},
    };
    for (const LongIrCase& row : rows) {
        host_test::LayerDecode decode = DecodeWire(
            [&](Wire& wire) {
                wire.IrScan(row.irTdi, "1" + std::string(row.irLength - 1, '0'));
                wire.DrScan("101101", "000000");
            },
            host_test::Layers({"scans"}, {row.irLength}));
        ASSERT_EQ(decode.error, "") << row.name;
        EXPECT_EQ(decode.Texts("scans", "TAP 0"), row.tap) << row.name;
    }
}

// Scans fed to the layer straight, as frames and their bits.
class FedScans {
public:
    FedScans() : layer_({{}, true}, [this](layers::LayerRecord&& record) { records_.push_back(record); }) {}

    void Reset() { Frame(0); }
    void Ir(const layers::Bits& tdi, const layers::Bits& tdo) { Scan(10, 11, 15, tdi, tdo); }
    void Dr(const layers::Bits& tdi, const layers::Bits& tdo) { Scan(3, 4, 8, tdi, tdo); }
    void Finish() { layer_.Finish(); }
    std::vector<std::string> Texts(const std::string& row) const {
        std::vector<std::string> texts;
        for (const layers::LayerRecord& record : records_)
            if (record.row == row) texts.push_back(record.text);
        return texts;
    }

private:
    void Frame(uint8_t kind, const layers::Bits& tdi = {}, const layers::Bits& tdo = {}) {
        contract::FrameView frame;
        frame.kind = kind;
        frame.firstSample = static_cast<int64_t>(sample_);
        sample_ += 2 * (tdi.size() + 1);
        frame.lastSample = static_cast<int64_t>(sample_ - 1);
        layer_.Feed(frame, tdi, tdo);
    }
    void Scan(uint8_t capture, uint8_t shift, uint8_t update, const layers::Bits& tdi, const layers::Bits& tdo) {
        Frame(capture);
        Frame(shift, tdi, tdo);
        Frame(update);
    }

    std::vector<layers::LayerRecord> records_;
    layers::JtagScansLayer layer_;
    uint64_t sample_ = 0;
};

// Scans of a million bits, shaped so that a chain search in the square of their length
// would take hours (past any test timeout); in linear time they take milliseconds.
TEST(LayerScans, MillionBitScansGoThroughTheChainSearch) {
    constexpr size_t Bits = 1000000;
    const layers::Bits ones(Bits, 1), zeros(Bits, 0);
    {
        // Every IR bit 1 with a DR scan after it: no debug port can sit anywhere in it.
        FedScans fed;
        layers::Bits captured = zeros;
        captured[0] = 1;
        fed.Ir(ones, captured);
        fed.Dr(layers::Bits(35, 1), layers::Bits(35, 0));
        fed.Finish();
        const std::vector<std::string> chain = fed.Texts("chain");
        ASSERT_EQ(chain.size(), 1u);
        EXPECT_EQ(chain[0], "chain from TDO, IR " + std::to_string(Bits) +
                                ": 1 TAP by the IR capture pattern ...01 alone (likely: some TAPs capture otherwise; "
                                "--chain " +
                                std::to_string(Bits) + " makes it sure)");
        const std::vector<std::string> tap = fed.Texts("TAP 0");
        ASSERT_EQ(tap.size(), 1u);
        EXPECT_EQ(tap[0],
                  "IR 0x" + std::string(Bits / 4, 'F') + " BYPASS, captured 0x" + std::string(Bits / 4 - 1, '0') + "1");
    }
    {
        // The DR scan after reset gives back zeros but for its last bit: TDO almost echoes
        // TDI at every place, and is no chain scan (it ends inside an IDCODE).
        FedScans fed;
        fed.Reset();
        layers::Bits almost = zeros;
        almost.back() = 1;
        fed.Dr(zeros, almost);
        fed.Finish();
        EXPECT_EQ(fed.Texts("chain"),
                  (std::vector<std::string>{"chain unknown: no IR scan, and no IDCODE scan after reset, tells the "
                                            "TAPs: scans are shown whole; give --chain"}));
    }
}

// With no time left (--timeout 0) the layers read no frame and show no record; with the
// time they need, every record.
TEST(LayerScans, LayersStopWhenTheirTimeIsUp) {
    auto draw = [](Wire& wire) {
        wire.Instruction(Idcode);
        wire.DrScan(std::string(33, '0'), Lsb(0x3BA00477, 32) + "0");
    };
    commands::LayerOptions layers = host_test::Layers({"scans"}, {4, 5});
    host_test::LayerDecode whole = DecodeWire(draw, layers);
    EXPECT_FALSE(whole.stopped);
    EXPECT_EQ(whole.records.size(), 6u);
    layers.timeoutMilliseconds = 0;
    host_test::LayerDecode stopped = DecodeWire(draw, layers);
    EXPECT_TRUE(stopped.stopped);
    EXPECT_TRUE(stopped.records.empty());
}

// Hex of shifted bits, first bit as bit 0: partial top digits, offsets into a longer scan
// and bits the scan does not have (TDO not assigned) read as 0.
TEST(LayerBits, HexOfBitsFirstShiftedAsBitZero) {
    const layers::Bits nine = {1, 0, 1, 1, 0, 0, 0, 0, 1};
    struct Row {
        size_t offset, count;
        const char* hex;
    };
    for (const Row& row : {Row{0, 9, "0x10D"}, Row{0, 4, "0xD"}, Row{1, 8, "0x86"}, Row{4, 5, "0x10"}, Row{0, 0, "0x0"},
                           Row{7, 6, "0x02"}, Row{9, 3, "0x0"}, Row{20, 8, "0x00"}}) {
        EXPECT_EQ(layers::BitsHex(nine, row.offset, row.count), row.hex) << row.offset << "+" << row.count;
    }
    EXPECT_EQ(layers::BitsHex({}, 0, 35), "0x000000000");
}

}  // namespace
