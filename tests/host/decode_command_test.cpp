// analyzer-host decode on VCD files written here: frames and export files compared with
// values worked out from the waveforms.
#include <array>
#include <utility>

#include <gtest/gtest.h>

#include "commands/frame_formats.h"
#include "commands/frame_listing.h"
#include "commands/layer_output.h"
#include "host_test_environment.h"
#include "test_vcd.h"

namespace {

using namespace std::string_literals;
using host_test::Lines;
using host_test::RunHost;

// Standby, start header, address 0xA0 (MAK, SAK), data 0x03 (NoMAK, SAK) at 1 MHz with a
// bit period of 24 samples; the bus sits on channel 2 and another signal comes first.
std::string UnioTransactionVcd() {
    host_test::TestVcd vcd("1 us");
    size_t other = vcd.AddSignal("noise");
    size_t scio = vcd.AddSignal("scio_line");
    vcd.Set(0, other, 0);
    host_test::UnioLine line(vcd, scio, 12);
    line.Level(1);
    line.StandbyAndHeader();  // the header's low pulse ends at 705
    line.Byte(0xA0);
    line.Bit(1);
    line.Bit(1);
    line.Byte(0x03);
    line.Bit(0);  // NoMAK
    line.Bit(1);  // SAK
    line.Hold(175);
    return vcd.Text(line.Now());
}

TEST(DecodeCommand, UnioTransactionFramesAndExport) {
    std::string capture = host_test::ScratchPath("unio transaction.vcd");
    std::string exported = host_test::ScratchPath("unio export.csv");
    host_test::WriteTextFile(capture, UnioTransactionVcd());
    host_test::HostRun run = RunHost(
        {"decode", host_test::UnioPlugin(), capture, "--map", "scio_line=2", "--set", "SCIO=2", "--export", exported});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> expected = {
        "sample rate 1000000 Hz: one sample per timescale unit (1 us); --rate sets another",
        "channel 0: test.noise",  // no --map names it: the first channel left
        "channel 2: test.scio_line",
        // The EEPROM layer by default, among the frames where its transaction starts: 0x03
        // is READ, which needs a two-byte word address.
        "eeprom EEPROM: samples 700-1424, 0.0007 s, flagged: 0xA0 READ; no word address",
        "frame 0: samples 700-944, 0.0007 s, packet 0, attempt 0, kind 0 (Header), flags 0x00, SCIO \"Header; "
        "Bit-rate: 41.7 KHz\"",
        "frame 1: samples 945-1184, 0.000945 s, packet 0, attempt 0, kind 1 (Address8), flags 0x03 (MAK SAK), SCIO "
        "\"Address: 0xA0; MAK; SAK\"",
        "frame 2: samples 1185-1424, 0.001185 s, packet 0, attempt 0, kind 3 (Data), flags 0x01 (SAK), SCIO \"Data: "
        "0x03; NoMAK; SAK\"",
        "3 frames",
        "markers: SCIO 21",  // header MAK, then 8 bits, MAK and SAK of each byte
        "layer records: eeprom 1 (1 flagged)",
        "export: " + exported + " (" +
            std::to_string(host_test::ReadTextFile(exported).size() +
#if defined(_WIN32)
                           2
#else
                           0
#endif
                           ) +
            " bytes)",
    };
    EXPECT_EQ(Lines(run.out), expected);
    EXPECT_EQ(host_test::ReadTextFile(exported),
              "Time [s],Packet ID,Address,Data,MAK,SAK\n0.001185s,0,0xA0,0x03,NoMAK,SAK\n");

    host_test::HostRun decimal = RunHost({"decode", host_test::UnioPlugin(), capture, "--map", "scio_line=2", "--set",
                                          "SCIO=2", "--base", "dec", "--export", exported});
    ASSERT_EQ(decimal.exitCode, 0) << decimal.err;
    EXPECT_NE(decimal.out.find("SCIO \"Data: 3; NoMAK; SAK\""), std::string::npos) << decimal.out;
    EXPECT_EQ(host_test::ReadTextFile(exported),
              "Time [s],Packet ID,Address,Data,MAK,SAK\n0.001185s,0,160,3,NoMAK,SAK\n");
}

// A failed attempt (the address gets NoSAK), a standby pulse, then a whole transaction.
// The failed attempt's frames are hidden by the next attempt: the listing, the bubble
// texts and the export must all count the same frames.
TEST(DecodeCommand, DiscardedFramesAreCountedAlikeEverywhere) {
    host_test::TestVcd vcd("1 us");
    host_test::UnioLine line(vcd, vcd.AddSignal("SCIO"), 12);
    line.Level(1);
    for (bool acknowledged : {false, true}) {
        line.StandbyAndHeader();
        line.Byte(0xA0);
        line.Bit(1);
        if (!acknowledged) {
            line.IdleSlot();  // NoSAK: the attempt fails
            continue;
        }
        line.Bit(1);
        line.Byte(0x42);
        line.Bit(0);
        line.Bit(1);
    }
    line.Hold(100);
    std::string capture = host_test::ScratchPath("unio discarded.vcd");
    std::string exported = host_test::ScratchPath("unio discarded.csv");
    host_test::WriteTextFile(capture, vcd.Text(line.Now()));

    // The old view: failed attempts left out.
    host_test::HostRun hidden =
        RunHost({"decode", host_test::UnioPlugin(), capture, "--hide-discarded", "--export", exported});
    ASSERT_EQ(hidden.exitCode, 0) << hidden.err;
    std::vector<std::string> frames;
    for (const std::string& l : Lines(hidden.out))
        if (l.rfind("frame", 0) == 0 || l.find(" frames") != std::string::npos) frames.push_back(l);
    EXPECT_EQ(frames, (std::vector<std::string>{"frame 0: samples 1885-2129, 0.001885 s, packet 0, attempt 0, kind 0 "
                                                "(Header), flags 0x00, SCIO \"Header; Bit-rate: 41.7 KHz\"",
                                                "frame 1: samples 2130-2369, 0.00213 s, packet 0, attempt 0, kind 1 "
                                                "(Address8), flags 0x03 (MAK SAK), SCIO \"Address: 0xA0; MAK; SAK\"",
                                                "frame 2: samples 2370-2609, 0.00237 s, packet 0, attempt 0, kind 3 "
                                                "(Data), flags 0x01 (SAK), SCIO \"Data: 0x42; NoMAK; SAK\"",
                                                "3 frames (2 discarded, not shown)"}));
    EXPECT_EQ(host_test::ReadTextFile(exported),
              "Time [s],Packet ID,Address,Data,MAK,SAK\n0.00237s,0,0xA0,0x42,NoMAK,SAK\n");

    // By default the failed attempt is shown, marked, with an attempt number of its own;
    // the export then counts the same frames (the failed attempt has no data row).
    host_test::HostRun all = RunHost({"decode", host_test::UnioPlugin(), capture, "--export", exported});
    ASSERT_EQ(all.exitCode, 0) << all.err;
    std::vector<std::string> lines;
    for (const std::string& l : Lines(all.out))
        if (l.rfind("frame", 0) == 0 || l.find(" frames") != std::string::npos) lines.push_back(l);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"frame 0: samples 700-944, 0.0007 s, packet 0, attempt 0, kind 0 (Header), "
                                        "flags 0x00, discarded, SCIO \"Header; Bit-rate: 41.7 KHz\"",
                                        "frame 1: samples 945-1184, 0.000945 s, packet 0, attempt 0, kind 1 "
                                        "(Address8), flags 0x02 (MAK), discarded, SCIO \"Address: 0xA0; MAK; NoSAK\"",
                                        "frame 2: samples 1885-2129, 0.001885 s, packet 0, attempt 1, kind 0 (Header), "
                                        "flags 0x00, SCIO \"Header; Bit-rate: 41.7 KHz\"",
                                        "frame 3: samples 2130-2369, 0.00213 s, packet 0, attempt 1, kind 1 "
                                        "(Address8), flags 0x03 (MAK SAK), SCIO \"Address: 0xA0; MAK; SAK\"",
                                        "frame 4: samples 2370-2609, 0.00237 s, packet 0, attempt 1, kind 3 (Data), "
                                        "flags 0x01 (SAK), SCIO \"Data: 0x42; NoMAK; SAK\"",
                                        "5 frames (2 of discarded packets)"}));
    EXPECT_EQ(host_test::ReadTextFile(exported),
              "Time [s],Packet ID,Address,Data,MAK,SAK\n0.00237s,0,0xA0,0x42,NoMAK,SAK\n");
}

// Run-Test/Idle, a four-bit DR scan (TDI 1,0,1,0; TDO 0,1,1,0) and back, TCK period 10
// samples, rising at 5 + 10k; the signals carry the inputs' names, so they are assigned
// by name.
std::string JtagScanVcd() {
    host_test::TestVcd vcd("1 us");
    size_t tms = vcd.AddSignal("TMS"), tck = vcd.AddSignal("TCK"), tdi = vcd.AddSignal("TDI"),
           tdo = vcd.AddSignal("TDO");
    const int clocks[][3] = {{1, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 1, 0}, {0, 0, 1},
                             {0, 1, 1}, {1, 0, 0}, {1, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    uint64_t time = 0;
    for (const auto& clock : clocks) {
        vcd.Set(time, tms, clock[0]);
        vcd.Set(time, tdi, clock[1]);
        vcd.Set(time, tdo, clock[2]);
        vcd.Set(time, tck, 0);
        vcd.Set(time + 5, tck, 1);
        time += 10;
    }
    vcd.Set(time, tck, 0);
    return vcd.Text(time + 10);
}

TEST(DecodeCommand, JtagScanFramesAndExport) {
    std::string capture = host_test::ScratchPath("jtag scan.vcd");
    std::string exported = host_test::ScratchPath("jtag export.txt");
    host_test::WriteTextFile(capture, JtagScanVcd());
    host_test::HostRun run = RunHost({"decode", host_test::JtagPlugin(), capture, "--export", exported});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> lines = Lines(run.out);
    std::vector<std::string> frames;
    for (const std::string& line : lines)
        if (line.rfind("frame ", 0) == 0 || line.rfind("assigned ", 0) == 0) frames.push_back(line);
    EXPECT_EQ(
        frames,
        (std::vector<std::string>{
            "assigned TMS=0 by signal name",
            "assigned TCK=1 by signal name",
            "assigned TDI=2 by signal name",
            "assigned TDO=3 by signal name",
            "frame 0: samples 0-5, 0.0 s, packet 0, kind 1 (Run-Test/Idle), flags 0x00, TMS \"Run-Test/Idle\"",
            "frame 1: samples 6-15, 0.000006 s, packet 0, kind 2 (Select-DR-Scan), flags 0x00, TMS \"Select-DR-Scan\"",
            "frame 2: samples 16-25, 0.000016 s, packet 0, kind 3 (Capture-DR), flags 0x00, TMS \"Capture-DR\"",
            "frame 3: samples 26-65, 0.000026 s, packet 0, kind 4 (Shift-DR), flags 0x00, TMS \"Shift-DR\", "
            "TDI \"0x05\" (4 bits), TDO \"0x06\"",
            "frame 4: samples 66-75, 0.000066 s, packet 0, kind 5 (Exit1-DR), flags 0x00, TMS \"Exit1-DR\"",
            "frame 5: samples 76-85, 0.000076 s, packet 0, kind 8 (Update-DR), flags 0x00, TMS \"Update-DR\"",
            // Run-Test/Idle is still in force where the data ends, at 110.
            "frame 6: samples 86-110, 0.000086 s, packet 0, kind 1 (Run-Test/Idle), flags 0x00, TMS \"Run-Test/Idle\"",
        }));
    EXPECT_EQ(host_test::ReadTextFile(exported),
              "Time [s];TAP state;TDI;TDO\n0.0s;Run-Test/Idle;;\n0.000006s;Select-DR-Scan;;\n"
              "0.000016s;Capture-DR;;\n0.000026s;Shift-DR;0x05;0x06\n0.000066s;Exit1-DR;;\n"
              "0.000076s;Update-DR;;\n0.000086s;Run-Test/Idle;;\n");

    host_test::HostRun binary = RunHost({"decode", host_test::JtagPlugin(), capture, "--base", "bin"});
    EXPECT_NE(binary.out.find("TDI \"0b00000101\" (4 bits), TDO \"0b00000110\""), std::string::npos) << binary.out;
    // The plug-in's own order when asked for: the first bit shifted is the most significant.
    host_test::HostRun msb = RunHost({"decode", host_test::JtagPlugin(), capture, "--set", "Shift-DR bit order=0"});
    EXPECT_NE(msb.out.find("TDI \"0x0A\" (4 bits), TDO \"0x06\""), std::string::npos) << msb.out;
}

// The end of the data cuts a capture inside a Shift-DR, or after TRST pulses that follow
// the last clock. TCK rises at 5 + 10k; TMS, TDI and TDO are set at 10k. The shifted
// values are palindromes, so they read alike in either bit order.
struct JtagTail {
    const char* name;
    std::vector<std::array<int, 3>> clocks;      // TMS, TDI, TDO per clock
    std::vector<std::pair<uint64_t, int>> trst;  // TRST changes after the clocks
    uint64_t end;
    std::vector<std::string> frames;  // the frames from Shift-DR on
};

class JtagTailOfTheData : public ::testing::TestWithParam<JtagTail> {};

TEST_P(JtagTailOfTheData, EndsTheVisitInForceWhereTheDataEnds) {
    const JtagTail& c = GetParam();
    host_test::TestVcd vcd("1 us");
    size_t tms = vcd.AddSignal("TMS"), tck = vcd.AddSignal("TCK"), tdi = vcd.AddSignal("TDI"),
           tdo = vcd.AddSignal("TDO"), trst = vcd.AddSignal("TRST");
    vcd.Set(0, trst, 1);
    uint64_t time = 0;
    for (const auto& clock : c.clocks) {
        vcd.Set(time, tms, clock[0]);
        vcd.Set(time, tdi, clock[1]);
        vcd.Set(time, tdo, clock[2]);
        vcd.Set(time, tck, 0);
        vcd.Set(time + 5, tck, 1);
        time += 10;
    }
    vcd.Set(time, tck, 0);
    for (const auto& [at, level] : c.trst) vcd.Set(at, trst, level);
    const std::string capture = host_test::ScratchPath(std::string("jtag tail ") + c.name + ".vcd");
    host_test::WriteTextFile(capture, vcd.Text(c.end));

    host_test::HostRun run = RunHost({"decode", host_test::JtagPlugin(), capture});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::string> frames;
    for (const std::string& line : Lines(run.out))
        if (line.rfind("frame ", 0) == 0) frames.push_back(line);
    std::vector<std::string> expected = {
        "frame 0: samples 0-5, 0.0 s, packet 0, kind 1 (Run-Test/Idle), flags 0x00, TMS \"Run-Test/Idle\"",
        "frame 1: samples 6-15, 0.000006 s, packet 0, kind 2 (Select-DR-Scan), flags 0x00, TMS \"Select-DR-Scan\"",
        "frame 2: samples 16-25, 0.000016 s, packet 0, kind 3 (Capture-DR), flags 0x00, TMS \"Capture-DR\"",
    };
    expected.insert(expected.end(), c.frames.begin(), c.frames.end());
    EXPECT_EQ(frames, expected) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JtagTailOfTheData,
    ::testing::Values(
        JtagTail{"InsideShiftDr",
                 {{1, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 1, 0}},
                 {},
                 90,
                 {"frame 3: samples 26-90, 0.000026 s, packet 0, kind 4 (Shift-DR), flags 0x00, TMS \"Shift-DR\", "
                  "TDI \"0x05\" (3 bits), TDO \"0x02\""}},
        JtagTail{"TrstPulsesAfterTheLastClock",
                 {{1, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 1, 0}},
                 {{67, 0}, {70, 1}, {80, 0}, {81, 1}},
                 100,
                 {"frame 3: samples 26-67, 0.000026 s, packet 0, kind 4 (Shift-DR), flags 0x00, TMS \"Shift-DR\", "
                  "TDI \"0x05\" (3 bits), TDO \"0x02\"",
                  "frame 4: samples 68-80, 0.000068 s, packet 0, kind 0 (Test-Logic-Reset), flags 0x00, TMS "
                  "\"Test-Logic-Reset\"",
                  "frame 5: samples 81-100, 0.000081 s, packet 0, kind 0 (Test-Logic-Reset), flags 0x00, TMS "
                  "\"Test-Logic-Reset\""}}),
    [](const ::testing::TestParamInfo<JtagTail>& info) { return std::string(info.param.name); });

TEST(DecodeCommand, ErrorsAreOneLineAndANonZeroExit) {
    std::string broken = host_test::ScratchPath("broken capture.vcd");
    host_test::WriteTextFile(broken,
                             "$timescale 1 us $end\n$var wire 1 ! s $end\n$enddefinitions $end\n#0 1!\n#3 7!\n");
    std::string good = host_test::ScratchPath("good capture.vcd");
    host_test::WriteTextFile(good, JtagScanVcd());
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    };
    const Case cases[] = {
        {{"decode", host_test::UnioPlugin(), broken, "--set", "SCIO=0"}, broken + ":5: unknown value '7!'"},
        {{"decode", host_test::JtagPlugin(), host_test::ScratchPath("missing.vcd")},
         "cannot open capture file " + host_test::ScratchPath("missing.vcd")},
        {{"decode", host_test::JtagPlugin(), good, "--export", host_test::ScratchPath("no such folder/out.txt")},
         "--export " + host_test::ScratchPath("no such folder/out.txt") + ": there is no folder " +
             host_test::ScratchPath("no such folder")},
        {{"decode", host_test::JtagPlugin(), good, "--base", "oct"},
         "--base must be hex, dec, bin or ascii, not 'oct'"},
        {{"decode", host_test::JtagPlugin(), good, "--map", "TMS=16"},
         "--map needs SIGNAL=CHANNEL with a channel 0 to 15, not 'TMS=16'"},
        {{"decode", host_test::JtagPlugin()}, "decode needs a capture file or --simulate"},
        {{"info", host_test::ScratchPath("absent plugin.so")},
         "cannot load plug-in " + host_test::ScratchPath("absent plugin.so") + ": "},
    };
    for (const Case& c : cases) {
        host_test::HostRun run = RunHost(c.arguments);
        EXPECT_NE(run.exitCode, 0) << c.error;
        std::vector<std::string> errors = Lines(run.err);
        ASSERT_EQ(errors.size(), 1u) << run.err;
        EXPECT_EQ(errors[0].rfind("analyzer-host: " + c.error, 0), 0u) << run.err;
    }
}

// Times in listings: exact where the rate divides a power of ten up to 10^15, else to a
// tenth of the sample period, rounded half up; a trailing zero kept after the point only.
// Rates change from case to case, as the text of one rate must not leak into the next.
TEST(FrameListing, TimesAreExactOrRoundedHalfUp) {
    struct Case {
        int64_t sample;
        uint32_t rate;
        const char* text;
    };
    const Case cases[] = {
        {0, 4000000, "0.0"},
        {1, 4000000, "0.00000025"},
        {-1, 4000000, "-0.00000025"},
        {6, 1000000, "0.000006"},
        {1, 3, "0.3"},
        {2, 3, "0.7"},
        {10, 11, "0.91"},
        {300, 301, "0.997"},
        {5000000000, 1000000, "5000.0"},
        {5000000000, 3, "1666666666.7"},
        {1, 1024, "0.0009765625"},
        {1, 32768, "0.000030517578125"},
        {7, 1, "7"},
        {1, 12000000, "0.00000008"},
        {5, 12000000, "0.00000042"},
        {4294967296, 4000000, "1073.741824"},
        {INT64_MAX, 4000000, "2305843009213.69395175"},
        {INT64_MIN, 4000000, "-2305843009213.693952"},
        {123456789, 100000000, "1.23456789"},
        // No rate: the time is the sample number.
        {5, 0, "5"},
        {-1, 0, "-1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(commands::SecondsText(c.sample, c.rate), c.text) << c.sample << " at " << c.rate;
        const std::string unit = c.rate ? " s" : c.sample == 1 || c.sample == -1 ? " sample" : " samples";
        EXPECT_EQ(commands::TimeText(c.sample, c.rate), c.text + unit) << c.sample << " at " << c.rate;
    }
}

// The text outputs show every byte a terminal would obey as \xNN: a bubble's text and
// label in the frame list (Ascii texts carry the capture's bytes), a marker's label and a
// layer record's text. Valid UTF-8 and printable ASCII pass unchanged.
TEST(FrameListing, ControlBytesAndInvalidUtf8AreEscaped) {
    struct Case {
        std::string text, shown;
    };
    const Case cases[] = {
        {"'\x7F'", "'\\x7F'"},
        {"\x1B]0;owned\x07", "\\x1B]0;owned\\x07"},
        {"\x1B[31mred\x1B[0m", "\\x1B[31mred\\x1B[0m"},
        {"a\0b\tc\r\n"s, "a\\x00b\\x09c\\x0D\\x0A"},
        {"\xC2\x9B"
         "6n",
         "\\xC2\\x9B6n"},
        {"\xFF\xFE\xC0\xAF\xED\xA0\x80", "\\xFF\\xFE\\xC0\\xAF\\xED\\xA0\\x80"},
        {"J\xC3\xBCrgen \xE6\x97\xA5\xE6\x9C\xAC \xC2\xA0", "J\xC3\xBCrgen \xE6\x97\xA5\xE6\x9C\xAC \xC2\xA0"},
        {"0x41 'A' \"quoted\", 100%", "0x41 'A' \"quoted\", 100%"},
    };
    for (const Case& c : cases) {
        commands::ListedFrame listed;
        listed.bubbles.push_back({2, c.text, c.text, {c.text}});
        std::ostringstream frame;
        commands::PrintFrame(frame, listed, 1000000);
        EXPECT_EQ(frame.str(),
                  "frame 0: samples 0-0, 0.0 s, packet 0, kind 0, flags 0x00, " + c.shown + " \"" + c.shown + "\"\n")
            << c.shown;

        std::ostringstream marker;
        commands::MakeFrameSink(commands::FrameFormat::Text, marker, 1000000, {})->Marker(c.text, {7, 10});
        EXPECT_EQ(marker.str(), "marker " + c.shown + ": sample 7, kind 10 (one)\n") << c.shown;

        std::ostringstream record;
        commands::LayerRecordWriter writer(record, commands::RecordFormat::Text, 1000000, {"scans"});
        writer.Write({"scans", "TAP 0", 3, 4, c.text, "", false, {}});
        EXPECT_EQ(record.str(), "scans TAP 0: samples 3-4, 0.000003 s: " + c.shown + "\n") << c.shown;
    }
}

}  // namespace
