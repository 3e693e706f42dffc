// The ejtag layer over a MIPS EJTAG session built bit by bit, as EJTAG has it: a 5-bit IR
// capturing 00001; IMPCODE 0x03, ADDRESS 0x08, DATA 0x09, CONTROL 0x0A, each reaching a
// 32-bit register shifted from bit 0. ECR: Rocc 31, Psz 30-29 (0 byte, 1 halfword, 2 word),
// PRnW 19 (the processor stores), PrAcc 18, ProbEn 15, ProbTrap 14, EjtagBrk 12, DM 3.
// The probe services a processor access: CONTROL shows PrAcc, ADDRESS gives the address,
// DATA takes the word the processor reads or gives the one it stores, and CONTROL written
// with PrAcc 0 lets the access complete.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_test_environment.h"
#include "layer_harness.h"
#include "support/jtag_waveform.h"

namespace {

constexpr uint32_t Rate = 1000000;
constexpr uint32_t Impcode = 0x03, Address = 0x08, Data = 0x09, Control = 0x0A;
constexpr uint32_t PrAcc = 1u << 18, PRnW = 1u << 19, ProbEn = 1u << 15, ProbTrap = 1u << 14, EjtagBrk = 1u << 12,
                   Dm = 1u << 3, Rocc = 1u << 31, PszWord = 2u << 29, PszHalf = 1u << 29;

class Probe {
public:
    explicit Probe(JtagWaveform& wave) : scans_(wave) {}
    JtagScans& Scans() { return scans_; }
    void Instruction(uint32_t ir) { scans_.IrScan(LsbFirst(ir, 5), LsbFirst(0x1, 5)); }
    void Word(uint32_t in, uint32_t out) { scans_.DrScan(LsbFirst(in, 32), LsbFirst(out, 32)); }
    // One access the processor makes in debug mode, as a probe services it.
    void Service(uint32_t ecr, uint32_t address, uint32_t dataIn, uint32_t dataOut) {
        Instruction(Control);
        Word(PrAcc | ProbEn | ProbTrap, ecr);
        Instruction(Address);
        Word(0, address);
        Instruction(Data);
        Word(dataIn, dataOut);
        Instruction(Control);
        Word(ProbEn | ProbTrap, ecr);
    }

private:
    JtagScans scans_;
};

TEST(LayerEjtag, ProcessorAccessesServicedThroughPrAcc) {
    TestCapture capture(Rate);
    JtagWaveform wave(capture, JtagChannels{});
    wave.Clocks("0");
    Probe probe(wave);
    probe.Scans().Reset();
    probe.Scans().DrScan(std::string(64, '1'), LsbFirst(0x04A00053, 32) + std::string(32, '1'));
    probe.Instruction(Impcode);
    probe.Word(0, 0x41414000);  // EJTAG 2.6, DINT, ASID 8 bits, MIPS16, no DMA
    probe.Instruction(Control);
    probe.Word(PrAcc | ProbEn | ProbTrap | EjtagBrk, Rocc | ProbEn | ProbTrap);
    const uint32_t pending = PszWord | PrAcc | ProbEn | ProbTrap | Dm;
    probe.Service(pending, 0xFF200200, 0x3C04FF20, 0);
    probe.Service(pending, 0xFF200204, 0x8C850000, 0);
    probe.Service(pending | PRnW, 0xFF202000, 0, 0x12345678);
    probe.Service(PszHalf | PrAcc | ProbEn | ProbTrap | Dm, 0xFF201000, 0x0000BEEF, 0);
    wave.Finish();
    auto borrowed = host_test::BorrowedCapture(capture, Rate);
    host_test::LayerDecode decode = host_test::DecodeLayers(
        host_test::JtagPlugin(), *borrowed, {"TMS=0", "TCK=1", "TDI=2", "TDO=3"}, host_test::Layers({"ejtag"}));
    ASSERT_EQ(decode.error, "");
    EXPECT_EQ(decode.Texts("ejtag", "PRACC"), (std::vector<std::string>{
                                                  "processor fetch 0xFF200200 (32-bit): 0x3C04FF20 from the probe",
                                                  "processor fetch 0xFF200204 (32-bit): 0x8C850000 from the probe",
                                                  "processor store 0xFF202000 (32-bit): 0x12345678 to the probe",
                                                  "processor load 0xFF201000 (16-bit): 0xBEEF from the probe",
                                              }));
    std::vector<std::string> ejtag = decode.Texts("ejtag", "EJTAG");
    ASSERT_GE(ejtag.size(), 8u);
    EXPECT_EQ(ejtag[0], "IMPCODE 0x41414000: EJTAG 2.6, R4k, DINT, ASID 8 bits, MIPS16, no DMA, MIPS32");
    EXPECT_EQ(ejtag[1], "CONTROL");
    EXPECT_EQ(ejtag[2],
              "CONTROL: ECR 0x8000C000 (Rocc ProbEn ProbTrap) read, 0x0004D000 (PrAcc ProbEn ProbTrap EjtagBrk) "
              "written");
    EXPECT_EQ(ejtag[4],
              "CONTROL: ECR 0x4004C008 (PrAcc ProbEn ProbTrap DM Psz=word) read, 0x0004C000 (PrAcc ProbEn "
              "ProbTrap) written");
    EXPECT_EQ(ejtag[6], "ADDRESS 0xFF200200");
    EXPECT_EQ(ejtag[8], "DATA 0x3C04FF20 in, 0x00000000 out");
    EXPECT_EQ(ejtag[10],
              "CONTROL: ECR 0x4004C008 (PrAcc ProbEn ProbTrap DM Psz=word) read, 0x0000C000 (ProbEn "
              "ProbTrap) written: PrAcc 0 lets the processor access complete");
    // The store's record carries what a memory image needs, as plain fields.
    const layers::LayerRecord store = decode.Rows("ejtag", "PRACC").at(2);
    EXPECT_EQ(
        store.fields,
        (std::vector<std::pair<std::string, std::string>>{
            {"tap", "0"}, {"access", "store"}, {"address", "0xFF202000"}, {"size", "32"}, {"value", "0x12345678"}}));
    for (const layers::LayerRecord& record : decode.records) EXPECT_FALSE(record.flagged) << record.text;
}

}  // namespace
