// --svf: the files played back. OpenOCD (Debian's openocd, its dummy adapter with the chain
// declared) must parse and play every SVF written here; its TDO checks fail, since a dummy
// adapter reads no target, so every error it reports must be one of those. And an SVF
// turned back into a capture by the tests' own player decodes to the same scans.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "fixture_files.h"
#include "host_test_environment.h"
#include "layer_harness.h"
#include "peer_tools.h"
#include "svf_player.h"

namespace {

constexpr const char* FlashSession = "olimex_stm32-h103_flash_fancyblink.sr";

struct SvfCase {
    const char* name;
    std::vector<std::string> source;  // a capture file, or --simulate
    std::vector<std::string> options;
    std::vector<uint32_t> chain;  // IR lengths from TDO, as the replay's decode and OpenOCD get them
};

const std::vector<SvfCase>& Cases() {
    static const std::vector<SvfCase> cases = {
        // TRST pulses, a Pause inside the IR and the DR scan, Update straight into the next
        // scan, and a scan that TRST cuts short.
        {"simulation", {"--simulate"}, {}, {16}},
        {"flash session", {host_test::FixturePath(FlashSession)}, {"--chain", "4,5"}, {4, 5}},
        {"flash session, TAP 0", {host_test::FixturePath(FlashSession)}, {"--chain", "4,5", "--svf-tap", "0"}, {4, 5}},
    };
    return cases;
}

struct Written {
    std::string path;
    std::string svf;
    std::vector<std::string> scans;  // the scans layer's IR and DR scan texts of the source
    uint64_t statements = 0;
};

// The record texts of "scans scans:" lines, after their times.
std::vector<std::string> ScanTexts(const std::string& out) {
    std::vector<std::string> texts;
    for (const std::string& line : host_test::Lines(out)) {
        if (line.rfind("scans scans: ", 0) != 0) continue;
        size_t at = line.find(" s: ");
        size_t flagged = line.find(" s, flagged: ");
        std::string text = at != std::string::npos ? line.substr(at + 4) : line.substr(flagged + 13);
        if (text.rfind("IR scan", 0) == 0 || text.rfind("DR scan", 0) == 0) texts.push_back(text);
    }
    return texts;
}

Written WriteSvf(const SvfCase& row) {
    Written written;
    written.path = host_test::ScratchPath(std::string(row.name) + ".svf");
    std::vector<std::string> arguments = {"decode", host_test::JtagPlugin()};
    arguments.insert(arguments.end(), row.source.begin(), row.source.end());
    arguments.insert(arguments.end(), row.options.begin(), row.options.end());
    for (const char* word : {"--layer", "scans", "--layers-only", "--svf"}) arguments.push_back(word);
    arguments.push_back(written.path);
    host_test::HostRun run = host_test::RunHost(arguments);
    EXPECT_EQ(run.exitCode, 0) << row.name << ": " << run.err;
    written.svf = host_test::ReadTextFile(written.path);
    written.scans = ScanTexts(run.out);
    size_t at = run.out.find("svf: " + written.path + " (");
    if (at != std::string::npos) written.statements = std::stoull(run.out.substr(at + written.path.size() + 7));
    return written;
}

#if !defined(_WIN32)
TEST(SvfReplay, OpenOcdParsesAndPlaysEverySvf) {
    for (const SvfCase& row : Cases()) {
        Written written = WriteSvf(row);
        ASSERT_GT(written.statements, 0u) << row.name;
        std::string config = "adapter driver dummy; adapter speed 1000; reset_config trst_only";
        for (size_t k = 0; k < row.chain.size(); ++k)
            config += "; jtag newtap chain tap" + std::to_string(k) + " -irlen " + std::to_string(row.chain[k]) +
                      " -expected-id 0";
        host_test::ToolRun run = host_test::RunTool(
            "timeout 120 openocd -c " + host_test::ShellQuote(config) + " -c init -c " +
            host_test::ShellQuote("svf -quiet -ignore_error {" + written.path + "}") + " -c shutdown");
        ASSERT_NE(run.output.find("svf processing file"), std::string::npos) << row.name << ": " << run.output;
        size_t tdoErrors = 0;
        std::stringstream lines(run.output.substr(run.output.find("svf processing file")));
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("Error: tdo check error", 0) == 0) ++tdoErrors;
            else if (line.rfind("Error:     ", 0) == 0) continue;  // READ, WANT, MASK of a TDO check
            else EXPECT_EQ(line.rfind("Error", 0), std::string::npos) << row.name << ": " << line;
        }
        EXPECT_GT(tdoErrors, 0u) << row.name;
        std::string played =
            "for " + std::to_string(written.statements) + " commands with " + std::to_string(tdoErrors) + " errors";
        EXPECT_NE(run.output.find(played), std::string::npos) << row.name << ": " << run.output;
    }
}
#endif

// Played back onto a capture of the tests' own and decoded, every scan comes back bit for
// bit; only the simulation's scan that TRST cuts short is not replayed (no SVF statement
// clocks half a scan), and the SVF says so.
TEST(SvfReplay, PlayedBackTheScansDecodeTheSame) {
    for (const SvfCase& row : Cases()) {
        Written written = WriteSvf(row);
        ASSERT_FALSE(written.scans.empty()) << row.name;
        TestCapture capture(1000000);
        JtagChannels channels;
        channels.trst = 4;
        JtagWaveform wave(capture, channels);
        ASSERT_EQ(host_test::PlaySvf(written.svf, wave), "") << row.name;
        wave.Finish();
        auto borrowed = host_test::BorrowedCapture(capture, 1000000);
        host_test::LayerDecode replay =
            host_test::DecodeLayers(host_test::JtagPlugin(), *borrowed, {"TMS=0", "TCK=1", "TDI=2", "TDO=3", "TRST=4"},
                                    host_test::Layers({"scans"}, row.chain));
        ASSERT_EQ(replay.error, "") << row.name;
        std::vector<std::string> expected, got;
        for (const std::string& text : written.scans)
            if (text.find("left through Test-Logic-Reset") == std::string::npos) expected.push_back(text);
        for (const std::string& text : replay.Texts("scans", "scans"))
            if (text.rfind("IR scan", 0) == 0 || text.rfind("DR scan", 0) == 0) got.push_back(text);
        EXPECT_EQ(got, expected) << row.name;
        if (expected.size() != written.scans.size()) {
            EXPECT_NE(written.svf.find("! TRST in the middle of a walk"), std::string::npos) << row.name;
        }
    }
}

}  // namespace
