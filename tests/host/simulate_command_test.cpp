// analyzer-host simulate and decode --simulate: the simulated stores read from their
// blocks, written as a VCD that reads back to the same frames, and decoded directly.
#include <gtest/gtest.h>

#include <filesystem>

#include "host_test_environment.h"

namespace {

using host_test::Lines;
using host_test::RunHost;

// Keeps only the lines that start with "frame ", so that runs can be compared although their other
// output differs, such as the remark on the time scale that is expected when reading a VCD.
std::vector<std::string> FrameLines(const std::string& out) {
    std::vector<std::string> frames;
    for (const std::string& line : Lines(out))
        if (line.rfind("frame ", 0) == 0) frames.push_back(line);
    return frames;
}

// True when some line holds the text anywhere in it. It tells nothing about the order of the lines
// or how often the text occurs.
bool Contains(const std::vector<std::string>& lines, const std::string& text) {
    for (const std::string& line : lines)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// The plugin is held as a function and called inside the test body, so its path is asked for when
// the test runs and not when the parameter list is built.
struct SimulationCase {
    const char* label;
    std::string (*plugin)();
    std::vector<std::string> extra;
};

class SimulateCommand : public ::testing::TestWithParam<SimulationCase> {};

TEST_P(SimulateCommand, VcdOfTheSimulationDecodesLikeTheSimulationItself) {
    const SimulationCase& simulation = GetParam();
    std::string vcd = host_test::ScratchPath(std::string(simulation.label) + " simulated.vcd");
    std::vector<std::string> simulate = {"simulate", simulation.plugin(), "--rate", "1000000", "--vcd", vcd};
    simulate.insert(simulate.end(), simulation.extra.begin(), simulation.extra.end());
    host_test::HostRun written = RunHost(simulate);
    ASSERT_EQ(written.exitCode, 0) << written.err;

    std::vector<std::string> direct = {"decode", simulation.plugin(), "--simulate", "--rate", "1000000"};
    direct.insert(direct.end(), simulation.extra.begin(), simulation.extra.end());
    host_test::HostRun simulated = RunHost(direct);
    ASSERT_EQ(simulated.exitCode, 0) << simulated.err;

    host_test::HostRun fromFile = RunHost({"decode", simulation.plugin(), vcd});
    ASSERT_EQ(fromFile.exitCode, 0) << fromFile.err;
    EXPECT_NE(fromFile.out.find("one sample per timescale unit (1 us)"), std::string::npos);
    EXPECT_FALSE(FrameLines(simulated.out).empty());
    EXPECT_EQ(FrameLines(fromFile.out), FrameLines(simulated.out));

    // "-" streams the same VCD, alone, on standard output; the settings saved beside it
    // are the file the plain run would save.
    const std::string settings = host_test::ScratchPath(std::string(simulation.label) + " simulated.settings");
    std::vector<std::string> streamed = {"simulate", simulation.plugin(), "--rate", "1000000", "--vcd",
                                         "-",        "--save-settings",   settings};
    streamed.insert(streamed.end(), simulation.extra.begin(), simulation.extra.end());
    host_test::HostRun piped = RunHost(streamed);
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(piped.out, host_test::ReadTextFile(vcd));
    EXPECT_NE(piped.err.find("simulated "), std::string::npos) << piped.err;
    EXPECT_FALSE(host_test::ReadTextFile(settings).empty());
    EXPECT_FALSE(std::filesystem::exists("-"));
}

TEST(SimulateCommandOutputs, StandardOutputTakesOneOutput) {
    host_test::HostRun both = RunHost({"simulate", host_test::UnioPlugin(), "--vcd", "-", "--save-settings", "-"});
    EXPECT_EQ(both.exitCode, 1);
    EXPECT_TRUE(both.out.empty());
    EXPECT_NE(both.err.find("both write to standard output"), std::string::npos) << both.err;
}

// The label becomes both the test name suffix and part of the scratch file name, which keeps the
// two cases from writing to the same VCD.
INSTANTIATE_TEST_SUITE_P(BothPlugins, SimulateCommand,
                         ::testing::Values(SimulationCase{"unio", host_test::UnioPlugin, {}},
                                           SimulationCase{"jtag", host_test::JtagPlugin, {"--set", "TRST=none"}}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(SimulateCommand, UnioSimulationDecodesToItsCycle) {
    host_test::HostRun run = RunHost({"decode", host_test::UnioPlugin(), "--simulate", "--rate", "1000000"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> frames = FrameLines(run.out);
    ASSERT_EQ(frames.size(), 21u) << run.out;  // one cycle: three packets of seven frames
    // Seven of the 21 lines, looked up by content. Packet 1 is represented by its address frame
    // alone.
    const char* kinds[] = {
        "packet 0, attempt 0, kind 0 (Header), flags 0x00, SCIO \"Header; Bit-rate: 41.7 KHz\"",
        "packet 0, attempt 0, kind 1 (Address8), flags 0x03 (MAK SAK), SCIO \"Address: 0xA0; MAK; SAK\"",
        "packet 0, attempt 0, kind 3 (Data), flags 0x03 (MAK SAK), SCIO \"Data: 0x03; MAK; SAK\"",
        "packet 0, attempt 0, kind 3 (Data), flags 0x01 (SAK), SCIO \"Data: 0x02; NoMAK; SAK\"",
        "packet 1, attempt 1, kind 1 (Address8), flags 0x03 (MAK SAK), SCIO \"Address: 0xA0; MAK; SAK\"",
        "packet 2, attempt 2, kind 2 (Address12), flags 0x03 (MAK SAK), SCIO \"Address: 0x0008; MAK; SAK\"",
        "packet 2, attempt 2, kind 3 (Data), flags 0x01 (SAK), SCIO \"Data: 0x02; NoMAK; SAK\""};
    for (const char* kind : kinds) EXPECT_TRUE(Contains(frames, kind)) << kind;

    // The reported bit rate depends on the sample rate: 41.7 KHz is 24 samples a bit at 1 MHz, and
    // 40.0 KHz is 50 samples a bit at 2 MHz.
    host_test::HostRun faster = RunHost({"decode", host_test::UnioPlugin(), "--simulate", "--rate", "2000000"});
    ASSERT_EQ(faster.exitCode, 0) << faster.err;
    EXPECT_TRUE(Contains(FrameLines(faster.out), "SCIO \"Header; Bit-rate: 40.0 KHz\""));
}

TEST(SimulateCommand, JtagSimulationDecodesToItsScans) {
    // The simulator shifts its values most significant bit first: read them in that order.
    host_test::HostRun run = RunHost({"decode", host_test::JtagPlugin(), "--simulate", "--rate", "1000000", "--set",
                                      "TRST=none", "--set", "Shift-IR bit order=0", "--set", "Shift-DR bit order=0"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // Four of the five channels, as TRST is set to none.
    EXPECT_NE(run.out.find("simulated 4 channels at 1000000 Hz"), std::string::npos) << run.out;
    std::vector<std::string> frames = FrameLines(run.out);
    for (const char* scan :
         {"TMS \"Shift-IR\", TDI \"0x80\" (8 bits), TDO \"0x0A\"",
          "TMS \"Shift-IR\", TDI \"0x81\" (8 bits), TDO \"0x0B\"",
          "TMS \"Shift-DR\", TDI \"0x82838485868788898A8B\" (80 bits), TDO \"0x0C0D0E0F101112131415\""})
        EXPECT_TRUE(Contains(frames, scan)) << scan;
    // By default the first bit shifted is bit 0: 0x80 shifted from its top bit reads 0x01.
    host_test::HostRun lsb =
        RunHost({"decode", host_test::JtagPlugin(), "--simulate", "--rate", "1000000", "--set", "TRST=none"});
    ASSERT_EQ(lsb.exitCode, 0) << lsb.err;
    // The TDO value is mirrored in the same way: 0x0A is 00001010, which read from the other end
    // is 01010000, or 0x50.
    EXPECT_TRUE(Contains(FrameLines(lsb.out), "TMS \"Shift-IR\", TDI \"0x01\" (8 bits), TDO \"0x50\"")) << lsb.out;

    // No --rate is given in this run, yet 1000000 Hz is expected below, so that is the default
    // being checked.
    host_test::HostRun two =
        RunHost({"simulate", host_test::JtagPlugin(), "--set", "TMS=0", "--set", "TCK=1", "--set", "TDI=none", "--set",
                 "TDO=none", "--set", "TRST=none", "--vcd", host_test::ScratchPath("jtag two.vcd")});
    ASSERT_EQ(two.exitCode, 0) << two.err;
    EXPECT_NE(two.out.find("simulated 2 channels at 1000000 Hz"), std::string::npos) << two.out;
    std::string vcd = host_test::ReadTextFile(host_test::ScratchPath("jtag two.vcd"));
    // The $upscope directly after the second variable shows that no channel set to none was
    // declared in the file.
    EXPECT_NE(vcd.find("$var wire 1 ! TMS $end\n$var wire 1 \" TCK $end\n$upscope"), std::string::npos) << vcd;
}

}  // namespace
