// The chain the scans layer reads from a capture, by the evidence 1149.1 gives: the IDCODEs
// (bit 0 set) or BYPASS bits (0) a DR scan shifts out after Test-Logic-Reset, the IR
// capture ...01 of every TAP, a debug port's DPACC and APACC scans, and TDO giving back
// what TDI shifted once a scan is longer than the chain. What no evidence shows stays
// unknown; a --chain the capture contradicts is kept and warned about.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host_test_environment.h"
#include "layer_harness.h"
#include "support/jtag_waveform.h"

namespace {

constexpr uint32_t Rate = 1000000;

// A Cortex-M debug port (IR 4, nearest TDO) and a 5-bit TAP in BYPASS, without reset: a
// DPACC read of CTRL/STAT and its result through RDBUFF, one bypass bit after each.
void DebugPortTraffic(JtagScans& scans) {
    scans.IrScan(LsbFirst(0xA, 4) + "11111", LsbFirst(0x1, 4) + LsbFirst(0x1, 5));
    scans.DrScan("1" + LsbFirst(1, 2) + LsbFirst(0, 32) + "0", LsbFirst(0x2, 3) + LsbFirst(0, 32) + "0");
    scans.DrScan("1" + LsbFirst(3, 2) + LsbFirst(0, 32) + "0", LsbFirst(0x2, 3) + LsbFirst(0xF0000000, 32) + "0");
}

struct ChainCase {
    const char* name;
    std::function<void(JtagScans&)> draw;
    std::vector<uint32_t> given;
    std::string chain;  // the chain record
    bool flagged;
};

const ChainCase ChainCases[] = {
    {"one TAP by its IDCODE",
     [](JtagScans& scans) {
         scans.Reset();
         scans.DrScan(std::string(64, '1'), LsbFirst(0x4F1F0F0F, 32) + std::string(32, '1'));
         scans.IrScan(LsbFirst(0xE, 4), LsbFirst(0x1, 4));
     },
     {},
     "chain from TDO, IR 4: 1 TAP by the DR scan after Test-Logic-Reset, IR lengths by their IDCODEs",
     false},
    {"two TAPs: a debug port and one in BYPASS",
     DebugPortTraffic,
     {},
     "chain from TDO, IR 4,5: 2 TAPs: TAP 0 is an ARM debug port (IR capture 0001, DR scans as long as its IDCODE, "
     "DPACC and APACC registers), the other in BYPASS (likely; --chain 4,5 makes it sure)",
     false},
    {"a check scan longer than the chain",
     [](JtagScans& scans) {
         scans.Reset();
         scans.DrScan(std::string(64, '1'), LsbFirst(0x07926031, 32) + std::string(32, '1'));
         scans.IrScan("11111111", LsbFirst(0x1, 4) + "1111");
         scans.IrScan(LsbFirst(0xC, 4), LsbFirst(0x1, 4));
     },
     {},
     "chain from TDO, IR 4: 1 TAP by the DR scan after Test-Logic-Reset, IR lengths by their IDCODEs",
     false},
    {"a --chain in the wrong order",
     DebugPortTraffic,
     {5, 4},
     "chain from TDO, IR 5,4: 2 TAPs as --chain gives them; warning: the capture shows IR 4,5: 2 TAPs: TAP 0 is an "
     "ARM debug port (IR capture 0001, DR scans as long as its IDCODE, DPACC and APACC registers), the other in "
     "BYPASS (likely; --chain 4,5 makes it sure)",
     true},
    {"a --chain too short for the IR scans",
     [](JtagScans& scans) { scans.IrScan("11111", "10000"); },
     {4},
     "chain from TDO, IR 4: 1 TAP as --chain gives them; warning: the IR scans have 5 bits, --chain 4",
     true},
    {"no IDCODE: zeros after reset, TAPs by their captures",
     [](JtagScans& scans) {
         scans.Reset();
         scans.DrScan(std::string(8, '1'), std::string(8, '0'));
         std::string captures;
         for (int tap = 0; tap < 6; ++tap) captures += LsbFirst(0x1, 4);
         scans.IrScan(std::string(24, '1'), captures);
     },
     {},
     "chain from TDO, IR 4,4,4,4,4,4: 6 TAPs by the IR capture pattern ...01 alone (likely: some TAPs capture "
     "otherwise; --chain 4,4,4,4,4,4 makes it sure)",
     false},
    {"no evidence at all",
     [](JtagScans& scans) { scans.DrScan("10110011", "00111010"); },
     {},
     "chain unknown: no IR scan, and no IDCODE scan after reset, tells the TAPs: scans are shown whole; give --chain",
     false},
};

TEST(LayerChain, FoundFromEvidenceOrUnknown) {
    for (const ChainCase& row : ChainCases) {
        TestCapture capture(Rate);
        JtagWaveform wave(capture, JtagChannels{});
        wave.Clocks("0");
        JtagScans scans(wave);
        row.draw(scans);
        wave.Finish();
        auto borrowed = host_test::BorrowedCapture(capture, Rate);
        host_test::LayerDecode decode =
            host_test::DecodeLayers(host_test::JtagPlugin(), *borrowed, {"TMS=0", "TCK=1", "TDI=2", "TDO=3"},
                                    host_test::Layers({"scans"}, row.given));
        ASSERT_EQ(decode.error, "") << row.name;
        std::vector<layers::LayerRecord> chain = decode.Rows("scans", "chain");
        ASSERT_EQ(chain.size(), 1u) << row.name;
        EXPECT_EQ(chain[0].text, row.chain) << row.name;
        EXPECT_EQ(chain[0].flagged, row.flagged) << row.name;
    }
}

}  // namespace
