// The embeddedice layer over ARM7 and ARM9 debug sessions built bit by bit. The words
// follow the cores' debug logic: a 4-bit IR that captures 0001 (SCAN_N 0x2, INTEST 0xC,
// RESTART 0x4, IDCODE 0xE); SCAN_N reaches the scan path select register, 4 bits on an
// ARM7 and 5 on an ARM9; scan chain 2 is EmbeddedICE, 38 bits shifted as 32 data bits,
// the 5-bit register address and R/W (1 writes), a read's value coming out in the next
// scan; ARM7 scan chain 1 is 33 bits, BREAKPT first and then the bus word from bit 31
// down; ARM9 scan chain 1 is 67 bits, the data word, three control bits with SYSSPEED
// last, then the instruction word, each from bit 0 up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_test_environment.h"
#include "layer_harness.h"
#include "support/jtag_waveform.h"

namespace {

constexpr uint32_t Rate = 1000000;
constexpr uint32_t ScanN = 0x2, Intest = 0xC, Restart = 0x4;
constexpr uint32_t DebugControl = 0x00, DebugStatus = 0x01, CommsControl = 0x04, Watch0Control = 0x0C;

std::string MsbFirst(uint32_t word) {
    std::string bits;
    for (int i = 31; i >= 0; --i) bits += (word >> i) & 1 ? '1' : '0';
    return bits;
}

// One TAP: every scan's TDO as the core answers it.
class Core {
public:
    explicit Core(JtagWaveform& wave, uint32_t selectBits) : scans_(wave), selectBits_(selectBits) {}
    JtagScans& Scans() { return scans_; }
    void Instruction(uint32_t ir) { scans_.IrScan(LsbFirst(ir, 4), LsbFirst(0x1, 4)); }
    void Select(uint32_t chain) {
        Instruction(ScanN);
        scans_.DrScan(LsbFirst(chain, static_cast<int>(selectBits_)), std::string(selectBits_, '0'));
    }
    // Chain 2: out carries the value of the register read in the scan before.
    void Ice(bool write, uint32_t address, uint32_t data, uint32_t out = 0) {
        scans_.DrScan(LsbFirst(data, 32) + LsbFirst(address, 5) + (write ? "1" : "0"), LsbFirst(out, 32));
    }

private:
    JtagScans scans_;
    uint32_t selectBits_;
};

template <typename Draw>
host_test::LayerDecode DecodeSession(Draw draw, const std::vector<uint32_t>& chain = {}) {
    TestCapture capture(Rate);
    JtagWaveform wave(capture, JtagChannels{});
    wave.Clocks("0");
    draw(wave);
    wave.Finish();
    auto borrowed = host_test::BorrowedCapture(capture, Rate);
    return host_test::DecodeLayers(host_test::JtagPlugin(), *borrowed, {"TMS=0", "TCK=1", "TDI=2", "TDO=3"},
                                   host_test::Layers({"scans", "embeddedice"}, chain));
}

std::vector<std::string> FlaggedTexts(const host_test::LayerDecode& decode) {
    std::vector<std::string> texts;
    for (const layers::LayerRecord& record : decode.records)
        if (record.flagged) texts.push_back(record.layer + ": " + record.text);
    return texts;
}

// An LPC2148-like session: the ARM7TDMI-S IDCODE read after reset, debug status read and
// DBGRQ written through EmbeddedICE, a watchpoint set, two instructions fed on scan chain
// 1 (the second at system speed), a scan too long for chain 1, then RESTART.
TEST(LayerEmbeddedIce, Arm7SessionThroughScanChainsOneAndTwo) {
    host_test::LayerDecode decode = DecodeSession([](JtagWaveform& wave) {
        Core core(wave, 4);
        core.Scans().Reset();
        core.Scans().DrScan(std::string(64, '1'), LsbFirst(0x4F1F0F0F, 32) + std::string(32, '1'));
        core.Select(2);
        core.Instruction(Intest);
        core.Ice(false, DebugStatus, 0);
        core.Ice(true, DebugControl, 0x00000002, 0x00000009);
        core.Ice(false, CommsControl, 0);
        core.Ice(true, Watch0Control, 0x00000100, 0x40000000);
        core.Select(1);
        core.Instruction(Intest);
        core.Scans().DrScan("0" + MsbFirst(0xE1A00000), "0" + MsbFirst(0x12345678));
        core.Scans().DrScan("1" + MsbFirst(0xE5801000), "0" + MsbFirst(0));
        core.Scans().DrScan(std::string(38, '0'), std::string(38, '0'));
        core.Instruction(Restart);
    });
    ASSERT_EQ(decode.error, "");
    EXPECT_EQ(decode.Texts("embeddedice"),
              (std::vector<std::string>{
                  "SCAN_N",
                  "SCAN_N selects scan chain 2 (EmbeddedICE)",
                  "INTEST on scan chain 2 (EmbeddedICE)",
                  "read debug status = 0x00000009: DBGACK cgenL",
                  "write debug control = 0x00000002: DBGRQ",
                  "read comms control = 0x40000000: version 4",
                  "write watchpoint 0 control value = 0x00000100: ENABLE",
                  "SCAN_N",
                  "SCAN_N selects scan chain 1 (the data bus and BREAKPT)",
                  "INTEST on scan chain 1 (the data bus and BREAKPT)",
                  "scan chain 1: 0xE1A00000 onto the data bus, 0x12345678 from it, BREAKPT 0",
                  "scan chain 1: 0xE5801000 onto the data bus, 0x00000000 from it, BREAKPT 1 (the next instruction "
                  "runs at system speed)",
                  "INTEST scan of 38 bits on scan chain 1 (the data bus and BREAKPT), which has 33: it is not that "
                  "chain's register",
                  "RESTART: the core leaves debug state when the TAP passes Run-Test/Idle",
              }));
    // Only the scan that fits no chain is flagged: 38 and 33 bits under INTEST are the
    // chains' own lengths, not faults of the scans.
    EXPECT_EQ(FlaggedTexts(decode), (std::vector<std::string>{"embeddedice: INTEST scan of 38 bits on scan chain 1 "
                                                              "(the data bus and BREAKPT), which has 33: it is not "
                                                              "that chain's register"}));
    // The read's record reaches from the scan that asked to the one that brought the value.
    std::vector<layers::LayerRecord> ice = decode.Rows("embeddedice");
    ASSERT_GE(ice.size(), 5u);
    EXPECT_LT(ice[3].firstSample, ice[4].firstSample);
    EXPECT_EQ(ice[3].lastSample, ice[4].lastSample);
    EXPECT_EQ(decode.Texts("scans", "TAP 0").at(0),
              "IDCODE 0x4F1F0F0F: unknown maker (JEP106 bank 16, 0x07), part 0xF1F0, version 4, ARM7TDMI-S core");
}

// An ARM926EJ-S session as a debugger makes it: the IDCODE after reset (another maker's
// code on ARM's part), a 6-bit IR check of ones that TDO gives back after the core's 4
// bits, then SCAN_N with the ARM9's 5-bit select register, EmbeddedICE, scan chain 1 of
// 67 bits and the CP15 chain. The check scan is no chain: one TAP with a 4-bit IR.
TEST(LayerEmbeddedIce, Arm9SessionAfterACheckScan) {
    host_test::LayerDecode decode = DecodeSession([](JtagWaveform& wave) {
        Core core(wave, 5);
        core.Scans().Reset();
        core.Scans().DrScan(std::string(64, '1'), LsbFirst(0x07926031, 32) + std::string(32, '1'));
        core.Scans().IrScan("111111", LsbFirst(0x1, 4) + "11");
        core.Select(2);
        core.Instruction(Intest);
        core.Ice(false, DebugStatus, 0);
        core.Ice(true, 0x02, 0x00000011, 0x00000009);
        core.Select(1);
        core.Instruction(Intest);
        core.Scans().DrScan(LsbFirst(0, 32) + "001" + LsbFirst(0xE1A00000, 32), LsbFirst(0xDEADBEEF, 32));
        core.Select(15);
        core.Instruction(Intest);
        core.Scans().DrScan(LsbFirst(0x5, 40), LsbFirst(0x41069265, 40));
        core.Instruction(Restart);
    });
    ASSERT_EQ(decode.error, "");
    EXPECT_EQ(decode.Texts("scans", "chain"),
              (std::vector<std::string>{"chain from TDO, IR 4: 1 TAP by the DR scan after Test-Logic-Reset, IR lengths "
                                        "by their IDCODEs"}));
    EXPECT_EQ(decode.Texts("scans", "scans").at(2),
              "IR scan, 6 bits: TDI 0x3F, TDO 0x31; 2 bits past the chain's 4-bit IR, which TDO gives back: a check of "
              "the chain");
    EXPECT_EQ(decode.Texts("embeddedice"),
              (std::vector<std::string>{
                  "BYPASS",
                  "SCAN_N",
                  "SCAN_N selects scan chain 2 (EmbeddedICE)",
                  "INTEST on scan chain 2 (EmbeddedICE)",
                  "read debug status = 0x00000009: DBGACK cgenL",
                  "write vector catch = 0x00000011: reset data abort",
                  "SCAN_N",
                  "SCAN_N selects scan chain 1 (the data bus and BREAKPT)",
                  "INTEST on scan chain 1 (the data bus and BREAKPT)",
                  "scan chain 1: instruction 0xE1A00000, data 0x00000000 in, 0xDEADBEEF out, SYSSPEED (BREAKPT) 1 (the "
                  "instruction runs at system speed)",
                  "SCAN_N",
                  "SCAN_N selects scan chain 15 (CP15)",
                  "INTEST on scan chain 15 (CP15)",
                  "scan chain 15 (CP15), 40 bits: in 0x0000000005, out 0x0041069265",
                  "RESTART: the core leaves debug state when the TAP passes Run-Test/Idle",
              }));
    // The TAP's instructions by the ARM9's names, and nothing flagged: every scan fits.
    EXPECT_EQ(decode.Texts("scans", "TAP 0").at(2), "IR 0x2 SCAN_N, captured 0x1");
    EXPECT_EQ(FlaggedTexts(decode), std::vector<std::string>{});
}

}  // namespace
