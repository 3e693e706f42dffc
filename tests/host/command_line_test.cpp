// The command line as a user meets it: every message starts with the program's name, the
// exit code says what kind of failure it was (1: a file, a setting or the decode; 2: the
// command line), units and names are read as engineers write them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>

#include "fixture_files.h"
#include "host_test_environment.h"
#include "test_vcd.h"

namespace {

using host_test::Lines;
using host_test::RunHost;

// A short JTAG capture whose signals carry other names than the inputs, and a TRST line.
std::string PadVcd() {
    host_test::TestVcd vcd("1 us");
    // The order matters: the rows below rely on pad_clk being channel 0, pad_mode 1 and TRST 2.
    size_t clock = vcd.AddSignal("pad_clk"), mode = vcd.AddSignal("pad_mode"), reset = vcd.AddSignal("TRST");
    vcd.Set(0, reset, 1);
    // Twelve clock periods of 10 us, rising at 5, 15 ... 115. The mode line changes only together
    // with the falling clock, so it is steady at each rising edge. It is High for six of them, one
    // more than the five that bring a JTAG state machine to reset from any state, then Low.
    for (int k = 0; k < 12; ++k) {
        vcd.Set(10 * k, mode, k < 6 ? 1 : 0);
        vcd.Set(10 * k, clock, 0);
        vcd.Set(10 * k + 5, clock, 1);
    }
    // The end at 130 is what the rows with an open upper bound report as "samples: 20-130".
    return vcd.Text(130);
}

// An empty err does not demand a silent standard error; it only leaves the text unchecked. The
// program-name prefix is still required of every line.
struct Row {
    const char* what;
    std::vector<std::string> arguments;
    int exitCode;
    std::string err;  // a part of standard error's first line, or empty
    std::string out;  // a part of standard output, or empty
};

TEST(CommandLine, EveryRowGivesItsExitCodeAndMessage) {
    const std::string capture = host_test::ScratchPath("pads.vcd");
    host_test::WriteTextFile(capture, PadVcd());
    // The same header with a body that breaks at once: what the header settles is said
    // before the body is read.
    const std::string pads = PadVcd(), broken = host_test::ScratchPath("broken body.vcd");
    host_test::WriteTextFile(broken, pads.substr(0, pads.find("$enddefinitions $end") + 21) + "#0 q!\n");
    const std::string jtag = host_test::JtagPlugin(), unio = host_test::UnioPlugin();
    const std::string settings = host_test::ScratchPath("no trst.bin");
    ASSERT_EQ(
        RunHost({"info", jtag, "--set", "TMS=1", "--set", "TCK=0", "--set", "TRST=none", "--save-settings", settings})
            .exitCode,
        0);
    const std::vector<Row> rows = {
        {"unknown command",
         {"frob"},
         2,
         "analyzer-host: unknown command 'frob'; the commands are info, decode, "
         "import, simulate",
         ""},
        {"no command", {}, 2, "analyzer-host: give a command: info, decode, import, simulate", ""},
        {"unknown option",
         {"decode", jtag, capture, "--bogus"},
         2,
         "analyzer-host: The following argument was not expected: --bogus (analyzer-host decode --help)",
         ""},
        {"missing plug-in", {"decode"}, 2, "analyzer-host: plugin is required", ""},
        {"version", {"--version"}, 0, "", "analyzer-host 1.0.0"},
        {"help names the exit codes", {"--help"}, 0, "", "Exit codes: 0 done; 1 "},
        {"bad base", {"decode", jtag, capture, "--base", "oct"}, 2, "--base must be hex, dec, bin or ascii", ""},
        {"rate 0", {"import", capture, "--rate", "0"}, 2, "analyzer-host: --rate must be at least 1 Hz", ""},
        {"rate not whole", {"import", capture, "--rate", "2.5"}, 2, "is not a whole number of hertz", ""},
        {"rate too high", {"import", capture, "--rate", "5G"}, 2, "is above the largest rate", ""},
        {"rate in M", {"import", capture, "--rate", "10M"}, 0, "", "sample rate 10000000 Hz"},
        {"rate in MHz", {"import", capture, "--rate", "4MHz"}, 0, "", "sample rate 4000000 Hz"},
        {"rate in k", {"import", capture, "--rate", "100k"}, 0, "", "sample rate 100000 Hz"},
        {"rate with a fraction", {"import", capture, "--rate", "2.4576M"}, 0, "", "sample rate 2457600 Hz"},
        {"rate in exponent form", {"import", capture, "--rate", "1e6"}, 0, "", "sample rate 1000000 Hz"},
        {"time in exponent form", {"import", capture, "--from", "2e-5s"}, 0, "", "samples: 20-130 "},
        {"time in micro sign", {"import", capture, "--from", "20\xC2\xB5s"}, 0, "", "samples: 20-130 "},
        {"time in us", {"import", capture, "--from", "20us", "--to", "0.1ms"}, 0, "", "samples: 20-100 "},
        {"until with a capture",
         {"decode", jtag, capture, "--until", "100"},
         2,
         "--until sets how far --simulate simulates; with a capture file use --to",
         ""},
        {"no input named",
         {"decode", jtag, capture},
         1,
         "analyzer-host: no signal is named TMS or TCK; give --set TMS=N --set TCK=N (a channel number or a signal "
         "name); nothing is decoded without it",
         ""},
        {"no input named, before the body is read",
         {"decode", jtag, broken},
         1,
         "analyzer-host: no signal is named TMS or TCK; give --set TMS=N --set TCK=N",
         ""},
        {"a channel the capture lacks, before the body is read",
         {"decode", jtag, broken, "--set", "TMS=1", "--set", "TCK=15"},
         1,
         "analyzer-host: TCK is set to channel 15, which the capture does not have (its channels: 0, 1, 2)",
         ""},
        {"the broken body itself",
         {"decode", jtag, broken, "--set", "TMS=1", "--set", "TCK=0"},
         1,
         "broken body.vcd:9: unknown value 'q!'",
         ""},
        // Either plug-in without its inputs decodes nothing: the same refusal, in the same words.
        {"SCIO on no channel",
         {"decode", unio, capture},
         1,
         "analyzer-host: no signal is named SCIO; give --set SCIO=N (a channel number or a signal name); nothing is "
         "decoded without it",
         ""},
        {"inputs by signal name",
         {"decode", jtag, capture, "--set", "TMS=pad_mode", "--set", "TCK=test.pad_clk"},
         0,
         "",
         "assigned TRST=2 by signal name"},
        {"an unknown signal name",
         {"decode", jtag, capture, "--set", "TMS=pad_mod", "--set", "TCK=0"},
         1,
         "--set TMS=pad_mod: no signal of that name; the channels: test.pad_clk (0), test.pad_mode (1), test.TRST (2)",
         ""},
        {"a channel the capture lacks",
         {"decode", jtag, capture, "--set", "TMS=1", "--set", "TCK=15"},
         1,
         "analyzer-host: TCK is set to channel 15, which the capture does not have (its channels: 0, 1, 2)",
         ""},
        {"a missing capture",
         {"decode", jtag, "/nosuch.sr"},
         1,
         "analyzer-host: cannot open capture file /nosuch.sr: no such file",
         ""},
    };
    for (const Row& row : rows) {
        host_test::HostRun run = RunHost(row.arguments);
        EXPECT_EQ(run.exitCode, row.exitCode) << row.what << "\n" << run.err;
        for (const std::string& line : Lines(run.err)) {
            EXPECT_EQ(line.rfind("analyzer-host: ", 0), 0u) << row.what << ": " << line;
        }
        if (!row.err.empty()) {
            ASSERT_FALSE(run.err.empty()) << row.what;
            std::string first;
            for (const std::string& line : Lines(run.err))
                if (first.empty() && line.find("note: ") == std::string::npos) first = line;
            EXPECT_NE(first.find(row.err), std::string::npos) << row.what << ": " << run.err;
        }
        if (!row.out.empty()) {
            EXPECT_NE(run.out.find(row.out), std::string::npos) << row.what << ": " << run.out;
        }
    }
    // A file that is no plug-in: the system's reason, with the file named in it.
    const std::string fake = host_test::ScratchPath("not a plugin.dll");
    host_test::WriteTextFile(fake, "not a library\n");
    host_test::HostRun notPlugin = RunHost({"info", fake});
    EXPECT_EQ(notPlugin.exitCode, 1);
    EXPECT_EQ(notPlugin.err.rfind("analyzer-host: cannot load plug-in " + fake + ": ", 0), 0u) << notPlugin.err;
    EXPECT_EQ(notPlugin.err.find("%1"), std::string::npos) << notPlugin.err;
    EXPECT_EQ(Lines(notPlugin.err).size(), 1u) << notPlugin.err;
    // A settings file saved with TRST on no channel keeps it so, even where a signal is named TRST.
    host_test::HostRun restored = RunHost({"decode", jtag, capture, "--settings", settings});
    ASSERT_EQ(restored.exitCode, 0) << restored.err;
    EXPECT_EQ(restored.out.find("assigned TRST"), std::string::npos) << restored.out;
}

// Every option that takes a number, given something no number or range check can pass:
// a usage error (exit 2) in the usual wording, before anything is read or drawn.
TEST(CommandLine, NumbersOutsideEveryRangeAreUsageErrors) {
    const std::string capture = host_test::ScratchPath("pads.vcd");
    host_test::WriteTextFile(capture, PadVcd());
    const std::string jtag = host_test::JtagPlugin();
    const std::vector<std::string> decode = {"decode", jtag, capture, "--set", "TMS=1", "--set", "TCK=0"};
    const std::vector<std::string> simulate = {"decode", jtag, "--simulate", "--set", "TMS=1", "--set", "TCK=0"};
    struct Option {
        const std::vector<std::string>& command;
        std::string name;
    };
    const Option options[] = {{decode, "--width"}, {decode, "--timeout"}, {decode, "--rate"},
                              {decode, "--from"},  {decode, "--to"},      {simulate, "--until"}};
    for (const Option& option : options) {
        for (const std::string value : {"nan", "NaN", "-nan", "inf", "-inf", "infinity", "1e999", "-1e999"}) {
            std::vector<std::string> arguments = option.command;
            arguments.push_back(option.name);
            arguments.push_back(value);
            host_test::HostRun run = RunHost(arguments);
            const std::string what = option.name + " " + value;
            EXPECT_EQ(run.exitCode, 2) << what << "\n" << run.err;
            EXPECT_EQ(Lines(run.err).size(), 1u) << what << "\n" << run.err;
            EXPECT_EQ(run.err.rfind("analyzer-host: ", 0), 0u) << what << "\n" << run.err;
            EXPECT_NE(run.err.find(option.name), std::string::npos) << what << "\n" << run.err;
            EXPECT_EQ(run.out, "") << what;
        }
    }
}

// The speed import reports is of the samples it went through, not of the file's bytes: a
// session compresses its samples a thousandfold.
TEST(CommandLine, ImportSpeedCountsSamples) {
    host_test::HostRun run = RunHost({"import", host_test::FixturePath("keil_mcb2140_idle.sr")});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    uint64_t first = 0, end = 0;
    for (const std::string& line : Lines(run.out))
        if (line.rfind("samples: ", 0) == 0) {
            ASSERT_EQ(std::sscanf(line.c_str(), "samples: %llu-%llu", reinterpret_cast<unsigned long long*>(&first),
                                  reinterpret_cast<unsigned long long*>(&end)),
                      2)
                << line;
        }
    ASSERT_GT(end, 1000000u) << run.out;
    double seconds = 0, millions = 0;
    for (const std::string& line : Lines(run.err))
        if (line.rfind("analyzer-host: imported in ", 0) == 0) {
            ASSERT_EQ(std::sscanf(line.c_str(), "analyzer-host: imported in %lf s (%lf million samples/s)", &seconds,
                                  &millions),
                      2)
                << line;
        }
    ASSERT_GT(seconds, 0) << run.err;
    const double expected = static_cast<double>(end) / seconds / 1e6;
    EXPECT_NEAR(millions, expected, 0.05 + expected * 0.01) << run.err;
}

}  // namespace
