// Captures that cannot decode right as JTAG get a note that says why, on standard error;
// the frames stay as the plug-in gives them.
#include <gtest/gtest.h>

#include "host_test_environment.h"
#include "test_vcd.h"

namespace {

using host_test::Lines;
using host_test::RunHost;

struct Line {
    const char* name;
    std::vector<int> levels;  // one level per clock; the last repeats
};

// TCK with a period of 10 samples, rising at 5 + 10k, and the other lines changing with
// TCK's falling edge.
std::string ClockedVcd(size_t clocks, const std::vector<Line>& lines) {
    host_test::TestVcd vcd("1 us");
    size_t tck = vcd.AddSignal("TCK");
    std::vector<size_t> signals;
    for (const Line& line : lines) signals.push_back(vcd.AddSignal(line.name));
    for (size_t k = 0; k < clocks; ++k) {
        for (size_t i = 0; i < lines.size(); ++i) {
            const std::vector<int>& levels = lines[i].levels;
            vcd.Set(10 * k, signals[i], levels[std::min(k, levels.size() - 1)]);
        }
        vcd.Set(10 * k, tck, 0);
        vcd.Set(10 * k + 5, tck, 1);
    }
    return vcd.Text(10 * clocks);
}

std::vector<std::string> Notes(const std::string& err) {
    std::vector<std::string> notes;
    for (const std::string& line : Lines(err))
        if (line.rfind("analyzer-host: note: ", 0) == 0 && line.find("bit shifted as bit 0") == std::string::npos)
            notes.push_back(line.substr(21));
    return notes;
}

TEST(DecodeNotes, CapturesThatCannotDecodeRightSaySo) {
    // Two-wire traffic: the data line changes on about every other clock, no TDI or TDO.
    std::vector<int> serial;
    for (int k = 0; k < 200; ++k) serial.push_back((k * 7 / 3 + k / 5) % 2);
    // A JTAG scan: reset, idle, a 4-bit DR scan with TDO answering, back to idle.
    const std::vector<int> scanTms = {1, 1, 1, 1, 1, 0, 1, 0, 0, 0, 0, 0, 1, 1, 0};
    const std::vector<int> scanTdo = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 0, 0};
    struct Case {
        const char* what;
        std::string vcd;
        const char* note;  // empty: none
    };
    const Case cases[] = {
        {"TRST held low", ClockedVcd(40, {{"TMS", {0, 1, 0}}, {"TRST", {0}}}),
         "TRST (channel 2) is low for the whole capture: the TAP is held in Test-Logic-Reset"},
        {"no scan reached", ClockedVcd(40, {{"TMS", {1}}, {"TDI", {0}}, {"TDO", {1}}}),
         "no IR or DR scan is reached in this capture (no Shift-IR or Shift-DR frame)"},
        {"two-wire traffic", ClockedVcd(200, {{"TMS", serial}}),
         "of the TCK clocks while no TDI or TDO is assigned: is this four-wire JTAG?"},
        {"four-wire JTAG", ClockedVcd(15, {{"TMS", scanTms}, {"TDI", {0}}, {"TDO", scanTdo}}), ""},
    };
    for (const Case& c : cases) {
        std::string path = host_test::ScratchPath(std::string(c.what) + ".vcd");
        host_test::WriteTextFile(path, c.vcd);
        host_test::HostRun run = RunHost({"decode", host_test::JtagPlugin(), path});
        ASSERT_EQ(run.exitCode, 0) << c.what << "\n" << run.err;
        std::vector<std::string> notes = Notes(run.err);
        if (*c.note == '\0') {
            EXPECT_TRUE(notes.empty()) << c.what << ": " << run.err;
            continue;
        }
        ASSERT_EQ(notes.size(), 1u) << c.what << ": " << run.err;
        EXPECT_NE(notes[0].find(c.note), std::string::npos) << c.what << ": " << notes[0];
        EXPECT_EQ(run.out.find("note:"), std::string::npos) << "notes stay off standard output";
    }
}

}  // namespace
