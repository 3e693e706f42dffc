// The layers over the real captures of OpenOCD driving an STM32F103 (an ARM debug port,
// IR 4 bits, nearest TDO, then the boundary-scan TAP, IR 5 bits) and an LPC2148 (one
// ARM7TDMI TAP). Expected values come from the raw edges: TMS, TDI and TDO sampled at
// rising TCK edges and walked through the IEEE 1149.1 TAP states, read as ADIv5 JTAG-DP
// where the port is one. TRST is assigned by its name, as decode does: it never moves
// once the import has passed over the files' capture-start artifact.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture_files.h"
#include "host_test_environment.h"
#include "layer_harness.h"

namespace {

host_test::LayerDecode DecodeCapture(const std::string& file, const commands::LayerOptions& layers) {
    return host_test::DecodeFileLayers(host_test::JtagPlugin(), host_test::FixturePath(file), {}, layers);
}

std::string Field(const layers::LayerRecord& record, const std::string& name) {
    for (const auto& [key, value] : record.fields)
        if (key == name) return value;
    return "(none)";
}

// OpenOCD's irscan of 0xE to the Cortex-M3 TAP (BYPASS, all ones, to the other) and a
// 32-bit drscan: 9 IR bits 0,1,1,1,1,1,1,1,1 in, the captures 1,0,0,0 and 1,1,1,1,1 out;
// 33 DR bits out, IDCODE 0x3BA00477 then the bypass bit 0. Without --chain the layer
// finds the chain from these two scans; with it, the same records follow.
TEST(LayerCaptures, StmIrScanShowsInstructionPerTapAndTheIdcode) {
    for (const std::vector<uint32_t>& chain : {std::vector<uint32_t>{}, std::vector<uint32_t>{4, 5}}) {
        host_test::LayerDecode decode =
            DecodeCapture("olimex_stm32-h103_irscan_drscan.sr", host_test::Layers({"scans", "arm-dp"}, chain));
        ASSERT_EQ(decode.error, "");
        std::vector<layers::LayerRecord> chainRecords = decode.Rows("scans", "chain");
        ASSERT_EQ(chainRecords.size(), 1u);
        EXPECT_EQ(chainRecords[0].text.rfind("chain from TDO, IR 4,5: 2 TAPs", 0), 0u) << chainRecords[0].text;
        EXPECT_EQ(decode.Texts("scans", "scans"), (std::vector<std::string>{
                                                      "IR scan, 9 bits: TDI 0x1FE, TDO 0x1F1",
                                                      "DR scan, 33 bits: TDI 0x000000000, TDO 0x03BA00477",
                                                  }));
        EXPECT_EQ(decode.Texts("scans", "TAP 0"),
                  (std::vector<std::string>{
                      "IR 0xE IDCODE, captured 0x1",
                      "IDCODE 0x3BA00477: ARM Ltd (JEP106 bank 5, 0x3B), part 0xBA00, version 3, ARM JTAG debug port",
                  }));
        EXPECT_EQ(decode.Texts("scans", "TAP 1"), (std::vector<std::string>{"IR 0x1F BYPASS, captured 0x1F"}));
        const layers::LayerRecord idcode = decode.Rows("scans", "TAP 0").at(1);
        EXPECT_EQ(Field(idcode, "maker"), "ARM Ltd");
        EXPECT_EQ(Field(idcode, "part"), "0xBA00");
        EXPECT_EQ(decode.Rows("arm-dp").size(), 0u);  // IDCODE is no debug-port request
    }
}

// OpenOCD polls the halted core every 100 ms: APACC read at A = 0x0 (BD0, TAR 0xE000EDF0,
// both set before the capture), DPACC read RDBUFF, read CTRL/STAT, read RDBUFF. Each scan
// brings the previous request's result: DHCSR 0x00030003 (C_DEBUGEN, C_HALT, S_REGRDY,
// S_HALT), RDBUFF 0, CTRL/STAT 0xF0000001. 29 polls in the capture.
TEST(LayerCaptures, StmIdlePollsReadDhcsrThroughTheDebugPort) {
    host_test::LayerDecode decode = DecodeCapture("olimex_stm32-h103_idle.sr", host_test::Layers({"scans", "arm-dp"}));
    ASSERT_EQ(decode.error, "");
    std::vector<std::string> tap0 = decode.Texts("scans", "TAP 0"), tap1 = decode.Texts("scans", "TAP 1");
    ASSERT_EQ(tap1.size(), 58u);
    for (const std::string& text : tap1) EXPECT_EQ(text, "IR 0x1F BYPASS, captured 0x1F");
    ASSERT_EQ(tap0.size(), 29u * 6);
    EXPECT_EQ(std::vector<std::string>(tap0.begin(), tap0.begin() + 6),
              (std::vector<std::string>{
                  "IR 0xB APACC, captured 0x1",
                  "DR 35 bits (APACC): TDI 0x000000001, TDO 0x000000002",
                  "IR 0xA DPACC, captured 0x1",
                  "DR 35 bits (DPACC): TDI 0x000000007, TDO 0x00018001A",
                  "DR 35 bits (DPACC): TDI 0x000000003, TDO 0x000000002",
                  "DR 35 bits (DPACC): TDI 0x000000007, TDO 0x78000000A",
              }));

    // The four requests of a poll once, then their repeats as one record; the last poll,
    // whose RDBUFF the capture cuts off, ends the run.
    const std::vector<std::string> poll = {
        "AP 0 read BD0 = 0x00030003; SELECT assumed (AP 0, bank 0x1): set before the capture",
        "DP read RDBUFF = 0x00000000",
        "DP read CTRL/STAT = 0xF0000001: CSYSPWRUPACK CSYSPWRUPREQ CDBGPWRUPACK CDBGPWRUPREQ ORUNDETECT",
        "DP read RDBUFF = 0x00000000",
    };
    std::vector<std::string> dp = poll;
    dp.push_back("the 4 records before, 27 more times");
    dp.insert(dp.end(), poll.begin(), poll.end() - 1);
    dp.push_back("DP read RDBUFF = ?; the capture ends before the scan that completes it");
    EXPECT_EQ(decode.Texts("arm-dp", "DP"), dp);

    std::vector<layers::LayerRecord> memory = decode.Rows("arm-dp", "MEM");
    ASSERT_EQ(memory.size(), 1u);
    EXPECT_EQ(memory[0].text,
              "read 0xE000EDF0 = 0x00030003 (32-bit) DHCSR: C_DEBUGEN C_HALT S_REGRDY S_HALT; "
              "TAR assumed, set before the capture (a debugger's DHCSR poll); 29 times in a row");
    EXPECT_EQ(Field(memory[0], "address"), "0xE000EDF0");
    EXPECT_EQ(Field(memory[0], "value"), "0x00030003");
    EXPECT_EQ(Field(memory[0], "repeats"), "29");
    // From the first poll's APACC DR scan (Capture-DR left at sample 304544) to the last
    // one's (the 29th poll, 2.8 s later at 100 ms a poll).
    EXPECT_LE(memory[0].firstSample, 304544u);
    EXPECT_GE(memory[0].lastSample, 304544u + 28 * 400000 - 4000);
}

// OpenOCD polls the ARM7TDMI's EmbeddedICE through scan chain 2 (38 bits: 32 data, 5
// address, read/write), with SCAN_N and INTEST selected before the capture: no IR scan
// and no reset, so the chain cannot be found and the scans are shown whole; given as one
// 4-bit TAP, the TAP takes every bit.
TEST(LayerCaptures, KeilArm7ScansShownWholeOrOnItsTap) {
    struct Expected {
        const char* tdi;
        const char* tdo;
    };
    std::vector<Expected> expected = {{"0x0100000000", "0x0440000000"}, {"0x0400000000", "0x0100000008"}};
    for (int poll = 1; poll < 30; ++poll) {
        expected.push_back({"0x0100000008", "0x0440000000"});
        expected.push_back({"0x0400000008", "0x0100000008"});
    }
    host_test::LayerDecode whole = DecodeCapture("keil_mcb2140_idle.sr", host_test::Layers({"scans", "arm-dp"}));
    ASSERT_EQ(whole.error, "");
    std::vector<layers::LayerRecord> chain = whole.Rows("scans", "chain");
    ASSERT_EQ(chain.size(), 1u);
    EXPECT_FALSE(chain[0].flagged);  // what the capture does not show is no fault of its traffic
    EXPECT_EQ(chain[0].text.rfind("chain unknown: ", 0), 0u);
    std::vector<std::string> scans = whole.Texts("scans", "scans");
    ASSERT_EQ(scans.size(), expected.size());
    for (size_t i = 0; i < scans.size(); ++i)
        EXPECT_EQ(scans[i], std::string("DR scan, 38 bits: TDI ") + expected[i].tdi + ", TDO " + expected[i].tdo) << i;
    EXPECT_TRUE(whole.Rows("scans", "TAP 0").empty());

    host_test::LayerDecode given = DecodeCapture("keil_mcb2140_idle.sr", host_test::Layers({"scans", "arm-dp"}, {4}));
    ASSERT_EQ(given.error, "");
    std::vector<std::string> tap = given.Texts("scans", "TAP 0");
    ASSERT_EQ(tap.size(), expected.size());
    for (size_t i = 0; i < tap.size(); ++i)
        EXPECT_EQ(tap[i], std::string("DR 38 bits: TDI ") + expected[i].tdi + ", TDO " + expected[i].tdo) << i;
    EXPECT_TRUE(given.Rows("arm-dp").empty());  // 38-bit scans are no DPACC or APACC
}

}  // namespace
