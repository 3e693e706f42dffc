// analyzer-host on capture files as real tools write them: the committed fixtures decode
// to the frames of the same waveform given directly, their printed frame lists match the
// golden files, session files match their VCD twins, JSON and CSV agree with the listing,
// malformed inputs give one clear line, and the picture carries the capture.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "fixture_files.h"
#include "host_test_environment.h"
#include "session_samples.h"
#include "test_vcd.h"

namespace {

using host_test::FixturePath;
using host_test::Lines;
using host_test::RunHost;

// Picks the frame lines out of a run's listing, in order. rfind with start position 0 can match
// only at the start of a line, so a summary such as "1 frame in the window, of 3" is left out.
std::vector<std::string> FrameLines(const std::string& out) {
    std::vector<std::string> frames;
    for (const std::string& line : Lines(out))
        if (line.rfind("frame ", 0) == 0) frames.push_back(line);
    return frames;
}

// The --map options put the four bits of the vector on channels 0 to 3, and the --set options give
// the plugin those same channel numbers. The two halves must change together, or the plugin would
// read the wrong line.
std::vector<std::string> JtagMaps() {
    return {"--map", "jtag[0]=0", "--map", "jtag[1]=1", "--map", "jtag[2]=2", "--map", "jtag[3]=3",
            "--set", "TCK=0",     "--set", "TMS=1",     "--set", "TDI=2",     "--set", "TDO=3"};
}

// Takes the first list by value and appends to that copy, so a fixture's own options stay
// unchanged and calls can be nested, as Decode does.
std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// One capture file with all that is needed to decode it: jtag chooses the plugin, options follow
// the file name on the command line, and golden names the expected output.
struct Fixture {
    const char* file;
    bool jtag;
    std::vector<std::string> options;
    const char* golden;
};

// The order is part of the contract: other tests pick entries by index (0 and 1 for UNI/O, 3, 4
// and 5 for JTAG), so a new fixture belongs at the end. The list is built on the first call and
// returned by reference, so it stays valid for the whole run.
const std::vector<Fixture>& Fixtures() {
    static const std::vector<Fixture> fixtures = {
        {"unio_sigrok.vcd", false, {}, "unio_sigrok.txt"},
        {"unio.sr", false, {}, "unio_sr.txt"},
        {"unio_iverilog.vcd", false, {"--map", "eeprom.scio=0", "--rate", "1000000"}, "unio_iverilog.txt"},
        {"jtag_sigrok.vcd", true, {}, "jtag_sigrok.txt"},
        {"jtag.sr", true, {}, "jtag_sr.txt"},
        {"jtag_vector.vcd", true, JtagMaps(), "jtag_vector.txt"},
    };
    return fixtures;
}

// Builds the command line as plugin, file, the fixture's options, then the caller's extra ones.
// The exit code is not looked at here; a test has to check it before it relies on the output.
host_test::HostRun Decode(const Fixture& fixture, const std::vector<std::string>& more = {}) {
    std::vector<std::string> arguments = {"decode", fixture.jtag ? host_test::JtagPlugin() : host_test::UnioPlugin(),
                                          FixturePath(fixture.file)};
    return RunHost(Concat(Concat(arguments, fixture.options), more));
}

TEST(CaptureFiles, FrameListsMatchTheGoldenFiles) {
    for (const Fixture& fixture : Fixtures()) {
        host_test::HostRun run = Decode(fixture);
        ASSERT_EQ(run.exitCode, 0) << fixture.file << ": " << run.err;
        // Without this, a listing with no frames would pass whenever its golden file held none
        // either.
        EXPECT_FALSE(FrameLines(run.out).empty()) << fixture.file;
        // CompareWithGolden gets the whole output, not only the frame lines, so summary lines
        // count too. An empty string means they match.
        EXPECT_EQ(host_test::CompareWithGolden(fixture.golden, run.out), "") << fixture.file;
    }
}

// The transaction the UNI/O fixtures hold, written by the test's own builder.
std::string DirectUnioVcd() {
    // The line writes into vcd as its methods are called, so the text can be taken only after the
    // last of them, with the line's own time as the end of the file.
    host_test::TestVcd vcd("1 us");
    host_test::UnioLine line(vcd, vcd.AddSignal("SCIO"), 12);
    line.Level(1);
    line.StandbyAndHeader();
    line.Byte(0xA0);
    // Two acknowledge bits follow each byte. After 0xA0 they are 1 and 1, shown elsewhere as "MAK;
    // SAK"; after 0x03 they are 0 and 1, shown as "NoMAK; SAK".
    line.Bit(1);
    line.Bit(1);
    line.Byte(0x03);
    line.Bit(0);
    line.Bit(1);
    line.Hold(175);
    return vcd.Text(line.Now());
}

TEST(CaptureFiles, EveryShapeDecodesToTheFramesOfTheDirectWaveform) {
    std::string direct = host_test::ScratchPath("unio direct.vcd");
    host_test::WriteTextFile(direct, DirectUnioVcd());
    host_test::HostRun reference = RunHost({"decode", host_test::UnioPlugin(), direct});
    ASSERT_EQ(reference.exitCode, 0) << reference.err;
    std::vector<std::string> frames = FrameLines(reference.out);
    // The header, the address and the data byte make three frames. Fixing the number here keeps
    // the comparisons below from passing on two equally empty lists.
    ASSERT_EQ(frames.size(), 3u) << reference.out;
    for (const Fixture& fixture : Fixtures()) {
        // The direct waveform is a UNI/O one, so the JTAG fixtures have nothing to be compared
        // with here.
        if (fixture.jtag) continue;
        host_test::HostRun run = Decode(fixture);
        ASSERT_EQ(run.exitCode, 0) << fixture.file << ": " << run.err;
        // Whole lines are compared, with their sample numbers and times, so a fixture must agree
        // on timing as well as on the decoded bytes.
        EXPECT_EQ(FrameLines(run.out), frames) << fixture.file;
    }
}

// A session file and the VCD sigrok-cli writes from it; the JTAG lines as bits of one
// vector in a file that starts at #40 give the same states 40 samples later.
TEST(CaptureFiles, SessionFilesMatchTheirVcdTwins) {
    // Indexes into Fixtures(): unio.sr with unio_sigrok.vcd, then jtag.sr with jtag_sigrok.vcd.
    const std::pair<int, int> twins[] = {{1, 0}, {4, 3}};
    for (const auto& [session, vcd] : twins) {
        host_test::HostRun a = Decode(Fixtures()[session]), b = Decode(Fixtures()[vcd]);
        ASSERT_EQ(a.exitCode, 0) << a.err;
        ASSERT_EQ(b.exitCode, 0) << b.err;
        EXPECT_EQ(FrameLines(a.out), FrameLines(b.out)) << Fixtures()[session].file;
    }
    host_test::HostRun sigrokRun = Decode(Fixtures()[3], {"--format", "json"});
    host_test::HostRun vectorRun = Decode(Fixtures()[5], {"--format", "json"});
    ASSERT_EQ(sigrokRun.exitCode, 0) << sigrokRun.err;
    ASSERT_EQ(vectorRun.exitCode, 0) << vectorRun.err;
    std::vector<std::string> a = Lines(sigrokRun.out), b = Lines(vectorRun.out);
    // The loop takes its bound from a and indexes b with it, so a difference in length has to stop
    // the test here.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 1; i < a.size(); ++i) {  // the first state starts at 0 in both
        auto x = nlohmann::json::parse(a[i]), y = nlohmann::json::parse(b[i]);
        // The state that starts at sample 86 in the sigrok file must start at 126 in the vector
        // file.
        EXPECT_EQ(x["first_sample"].get<int64_t>() + 40, y["first_sample"].get<int64_t>()) << i;
        EXPECT_EQ(x["kind"], y["kind"]) << i;
        EXPECT_EQ(x["bubbles"], y["bubbles"]) << i;
    }
}

// Splits one CSV line in a single pass, with quoted telling whether a comma separates or is text.
// The list starts with one empty field, so an empty line gives one field and a trailing comma
// gives an empty last one. For example 1,"a ""b"", c", gives three fields: 1, then a "b", c, then
// an empty one.
std::vector<std::string> CsvFields(const std::string& line) {
    std::vector<std::string> fields(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quoted) {
            // A doubled quote inside quotes stands for one quote. It must be tested before the
            // closing quote, and the extra step of i skips its second half, which would otherwise
            // end the field.
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') fields.back() += '"', ++i;
            else if (c == '"') quoted = false;
            else fields.back() += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back() += c;
        }
    }
    return fields;
}

TEST(CaptureFiles, JsonAndCsvAgreeWithTheListing) {
    // One UNI/O and one JTAG session, so both sides of the Shift-DR branch below are run.
    for (const Fixture& fixture : {Fixtures()[1], Fixtures()[4]}) {
        // With --layer none the JSON output is one object per frame and the CSV output one row per
        // frame, so line i of each can be set beside frame line i of the listing.
        host_test::HostRun text = Decode(fixture), json = Decode(fixture, {"--format", "json", "--layer", "none"}),
                           csv = Decode(fixture, {"--format", "csv", "--layer", "none"});
        ASSERT_EQ(json.exitCode, 0) << json.err;
        ASSERT_EQ(csv.exitCode, 0) << csv.err;
        std::vector<std::string> listed = FrameLines(text.out), objects = Lines(json.out), rows = Lines(csv.out);
        ASSERT_EQ(objects.size(), listed.size()) << "standard output holds only the frames";
        // The one extra row is the header.
        ASSERT_EQ(rows.size(), listed.size() + 1);
        std::vector<std::string> header = CsvFields(rows[0]);
        ASSERT_GE(header.size(), 15u);
        EXPECT_EQ(header[0], "index");
        // A name that is not in the header gives header.size(), which is no valid index into a
        // row. For "bits" the assertion on firstBubble catches that.
        auto column = [&header](const std::string& name) {
            return static_cast<size_t>(std::find(header.begin(), header.end(), name) - header.begin());
        };
        // The bubble columns begin right after "bits" and run to the end of the row; the loop over
        // c depends on this layout.
        const size_t firstBubble = column("bits") + 1;
        ASSERT_LT(firstBubble, header.size());
        bool sawShift = false;
        for (size_t i = 0; i < listed.size(); ++i) {
            nlohmann::json frame = nlohmann::json::parse(objects[i]);
            std::vector<std::string> row = CsvFields(rows[i + 1]);
            ASSERT_EQ(row.size(), header.size()) << rows[i + 1];
            unsigned long long index = 0;
            long long first = 0, last = 0;
            char seconds[64] = {};
            // The time is read as text so that it can be compared character for character with the
            // JSON and CSV. %63s leaves room for the terminator in the 64 bytes, and the result is
            // 4 because the literal text after the last conversion is not counted.
            ASSERT_EQ(
                std::sscanf(listed[i].c_str(), "frame %llu: samples %lld-%lld, %63s s", &index, &first, &last, seconds),
                4);
            EXPECT_EQ(frame["type"], "frame");
            EXPECT_EQ(frame["index"].get<unsigned long long>(), index);
            EXPECT_EQ(frame["first_sample"].get<long long>(), first);
            EXPECT_EQ(frame["last_sample"].get<long long>(), last);
            // Both fixtures are sampled at 1 MHz, so a sample number divided by 1e6 is its time in
            // seconds.
            EXPECT_DOUBLE_EQ(frame["start_time"].get<double>(), first / 1e6);
            // The time is written as the exact decimal the listing shows, not a binary fraction.
            EXPECT_NE(objects[i].find("\"start_time\":" + std::string(seconds) + ","), std::string::npos) << objects[i];
            // The first three columns are checked by position, the later ones by name.
            EXPECT_EQ(row[0], std::to_string(index));
            EXPECT_EQ(row[1], std::to_string(first));
            EXPECT_EQ(row[2], std::to_string(last));
            EXPECT_EQ(row[column("start_time")], seconds);
            const std::string kind = std::to_string(frame["kind"].get<int>());
            EXPECT_NE(listed[i].find(", kind " + kind + " (" + frame["kind_name"].get<std::string>() + "),"),
                      std::string::npos)
                << listed[i];
            EXPECT_EQ(row[column("kind_name")], frame["kind_name"]);
            EXPECT_EQ(row[column("error")], frame["error"].get<bool>() ? "1" : "0");
            EXPECT_EQ(row[column("discarded")], frame["discarded"].get<bool>() ? "1" : "0");
            // Each bubble the listing shows is the longest of the JSON texts and the CSV column.
            for (size_t c = firstBubble; c < header.size(); ++c) {
                const std::string& label = header[c];
                // Stays empty when the frame has no bubble under this label, and the CSV cell must
                // then be empty too. Of texts with equal length the first is kept, since only a
                // longer one replaces it.
                std::string shown;
                if (frame["bubbles"].contains(label))
                    for (const auto& t : frame["bubbles"][label])
                        if (t.get<std::string>().size() > shown.size()) shown = t.get<std::string>();
                EXPECT_EQ(row[c], shown) << label;
                if (!shown.empty()) {
                    EXPECT_NE(listed[i].find(label + " \"" + shown + "\""), std::string::npos);
                }
                // The frame's "text" field repeats the bubble of the first bubble column.
                if (c == firstBubble) {
                    EXPECT_EQ(frame["text"], shown);
                }
            }
            if (fixture.jtag && frame["kind"] == 4) {  // Shift-DR: TDI and TDO texts, and the bit count
                sawShift = true;
                ASSERT_TRUE(frame.contains("tdi") && frame.contains("tdo") && frame.contains("bits")) << objects[i];
                EXPECT_EQ(frame["tdi"], row[column("TDI")]);
                EXPECT_EQ(frame["tdo"], row[column("TDO")]);
                EXPECT_FALSE(frame["tdi"].get<std::string>().empty());
                const std::string bits = std::to_string(frame["bits"].get<int>());
                EXPECT_EQ(row[column("bits")], bits);
                EXPECT_NE(listed[i].find("(" + bits + " bits)"), std::string::npos) << listed[i];
            } else {
                // A frame without a bit count leaves the key out of the JSON altogether, while the
                // CSV keeps its column and leaves the cell empty.
                EXPECT_FALSE(frame.contains("bits")) << objects[i];
                EXPECT_EQ(row[column("bits")], "");
            }
        }
        // Shows that the Shift-DR checks really ran for the JTAG file and that the UNI/O file
        // never reached them.
        EXPECT_EQ(sawShift, fixture.jtag);
        EXPECT_EQ(json.err.find('\r'), std::string::npos) << "no progress line when standard error is a file";
    }
}

TEST(CaptureFiles, WindowAndImportReport) {
    host_test::HostRun whole = RunHost({"import", FixturePath("unio_sigrok.vcd")});
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    // 44 changes after the initial level at #0, up to the end at #1600.
    EXPECT_NE(whole.out.find("channel 0: libsigrok.SCIO, 44 edges\n"), std::string::npos) << whole.out;
    // The space after 1600 is part of the match, so a longer number such as 16000 would not pass.
    EXPECT_NE(whole.out.find("samples: 0-1600 "), std::string::npos) << whole.out;

    // 800 us to 1.2 ms: the changes at 813 ... 1197, 24 us apart at most.
    host_test::HostRun window = RunHost({"import", FixturePath("unio.sr"), "--from", "800us", "--to", "1.2ms"});
    ASSERT_EQ(window.exitCode, 0) << window.err;
    EXPECT_NE(window.out.find("samples: 800-1200 "), std::string::npos) << window.out;
    // The same window in plain sample numbers: at 1 MHz, 800us is sample 800 and 1.2ms is sample
    // 1200. This run reads the VCD and the one before it the session file, so only their last
    // lines are compared.
    host_test::HostRun samples = RunHost({"import", FixturePath("unio_sigrok.vcd"), "--from", "800", "--to", "1200"});
    ASSERT_EQ(samples.exitCode, 0) << samples.err;
    EXPECT_EQ(Lines(samples.out).back(), Lines(window.out).back());  // the same edges

    // In decode the window is a view: the whole capture is decoded, and the frames that
    // overlap the window are shown whole, as the whole decode has them.
    host_test::HostRun all = Decode(Fixtures()[4]);
    ASSERT_EQ(all.exitCode, 0) << all.err;
    // Holds a window twice, as the text given on the command line and as the sample numbers it
    // must come to: "60us" is sample 60 at 1 MHz, and a bare "150" already is a sample number.
    struct Window {
        const char* from;
        const char* to;
        long long first, last;  // in samples at 1 MHz
    };
    const Window windows[] = {
        {"60us", "150", 60, 150},
        {"100", "120", 100, 120},    // inside the Shift-DR at 86-165
        {"1ms", "3ms", 1000, 3000},  // after the last frame
    };
    for (const Window& w : windows) {
        std::vector<std::string> expected;
        for (const std::string& line : FrameLines(all.out)) {
            long long first = 0, last = 0;
            // %*u reads the frame index without storing or counting it, so two conversions are the
            // full result.
            ASSERT_EQ(std::sscanf(line.c_str(), "frame %*u: samples %lld-%lld", &first, &last), 2);
            // Both ends are inclusive, and touching the window is enough. Frame 86-165 with window
            // 100-120 is kept because 165 >= 100 and 86 <= 120. For the window after the last
            // frame the expected list stays empty.
            if (last >= w.first && first <= w.last) expected.push_back(line);
        }
        host_test::HostRun decoded = Decode(Fixtures()[4], {"--from", w.from, "--to", w.to});
        ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
        EXPECT_EQ(FrameLines(decoded.out), expected) << w.from << " " << w.to;
    }
    host_test::HostRun inside = Decode(Fixtures()[4], {"--from", "100", "--to", "120"});
    ASSERT_EQ(FrameLines(inside.out).size(), 1u) << inside.out;
    // The frame keeps the number 7 and the full range it has in the whole decode; neither is
    // counted or cut from the start of the window.
    EXPECT_EQ(FrameLines(inside.out)[0].rfind("frame 7: samples 86-165, ", 0), 0u) << inside.out;
    // Inside a UNI/O transaction: the address byte at 945-1184 whole, with its packet.
    host_test::HostRun byte = Decode(Fixtures()[0], {"--from", "1ms", "--to", "1100"});
    ASSERT_EQ(byte.exitCode, 0) << byte.err;
    // 1ms to 1100 covers samples 1000 to 1100, which lie within the second frame alone, so the
    // result must be exactly the line at index 1 of the full listing.
    EXPECT_EQ(FrameLines(byte.out), std::vector<std::string>{FrameLines(Decode(Fixtures()[0]).out)[1]});
    EXPECT_NE(byte.out.find("1 frame in the window, of 3\n"), std::string::npos) << byte.out;
}

// Paths with spaces, and on Windows drive paths with backslashes (FixturePath gives those).
TEST(CaptureFiles, PathsWithSpaces) {
    std::string copy = host_test::ScratchPath("a session copy.sr");
    // Overwriting lets the test run again in a scratch folder that still holds the copy.
    std::filesystem::copy_file(FixturePath("unio.sr"), copy, std::filesystem::copy_options::overwrite_existing);
    std::string svg = host_test::ScratchPath("picture of it.svg");
    host_test::HostRun run = RunHost({"decode", host_test::UnioPlugin(), copy, "--svg", svg});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(FrameLines(run.out).size(), 3u);
    EXPECT_TRUE(std::filesystem::exists(svg));
}

// One refused input. contents is written to a file called name exactly as given, so an empty
// string makes an empty file, as the empty.vcd case needs. message is only a part of the expected
// line.
struct Malformed {
    const char* name;
    std::string contents;            // written to the scratch folder; empty: the name is a fixture argument
    std::vector<std::string> extra;  // more arguments
    const char* message;
};

TEST(CaptureFiles, MalformedInputsGiveOneClearLine) {
    const std::string head =
        "$timescale 1 us $end\n$scope module m $end\n$var wire 1 ! a $end\n"
        "$var wire 8 \" bus [7:0] $end\n$upscope $end\n$enddefinitions $end\n";
    std::ifstream sessionFile(FixturePath("unio.sr"), std::ios::binary);
    std::string sessionBytes((std::istreambuf_iterator<char>(sessionFile)), std::istreambuf_iterator<char>());
    std::string corrupt = host_test::StoredZip({{"metadata",
                                                 "[device 1]\ncapturefile=logic-1\ntotal probes=1\n"
                                                 "samplerate=1 MHz\nprobe1=A\nunitsize=1\n"},
                                                {"logic-1-1", std::string(64, '\x01')}});
    corrupt[corrupt.find(std::string(64, '\x01')) + 10] = '\x00';
    const Malformed cases[] = {
        {"truncated.sr", sessionBytes.substr(0, sessionBytes.size() / 2), {}, "truncated?"},
        {"no samples.sr",
         host_test::StoredZip({{"metadata",
                                "[device 1]\ncapturefile=logic-1\ntotal probes=1\nsamplerate=1 MHz\n"
                                "probe1=A\nunitsize=1\n"}}),
         {},
         "no sample data (no member logic-1-1)"},
        {"no metadata.sr", host_test::StoredZip({{"logic-1-1", "abc"}}), {}, "no metadata member"},
        {"bad rate.sr",
         host_test::StoredZip(
             {{"metadata", "[device 1]\ncapturefile=logic-1\ntotal probes=1\nsamplerate=fast\n"}, {"logic-1-1", "a"}}),
         {},
         "samplerate 'fast' is not a rate"},
        {"crc.sr", corrupt, {}, "fails its CRC check"},
        {"bad timescale.vcd", "$timescale 7 qs $end\n$enddefinitions $end\n", {}, ":1: bad timescale '7qs'"},
        {"cut in a var.vcd", head.substr(0, 60), {}, ":3: $var without $end"},
        {"truncated.vcd", head.substr(0, head.find("$upscope")), {}, "file ends before $enddefinitions"},
        {"backwards.vcd", head + "#0 1!\n#10 0!\n#5 1!\n", {}, ":9: timestamp 5 goes back from 10"},
        {"value.vcd", head + "#0 1!\n#3 k!\n", {}, ":8: unknown value 'k!'"},
        {"type.vcd", "$var analog 1 ! a $end\n", {}, ":1: unknown $var type 'analog'"},
        {"names.vcd", head + "#0 1!\n#9\n", {"--map", "clk=0"}, "no signal 'clk'; one-bit signals: m.a; vectors"},
        {"wide.vcd",
         head + "#0 1!\n#9\n",
         {"--map", "bus=0"},
         "'m.bus[7:0]' is 8 bits wide; choose one bit, e.g. bus[0]"},
        {"bit.vcd", head + "#0 1!\n#9\n", {"--map", "bus[8]=0"}, "has bits 7 to 0; there is no bit 8"},
        {"window.vcd", head + "#0 1!\n#9\n", {"--from", "5ms", "--to", "1ms"}, "--from must come before --to"},
        {"unit.vcd", head + "#0 1!\n#9\n", {"--from", "10xs"}, "--from '10xs': unknown unit 'xs'"},
        {"empty.vcd", "", {}, "the file is empty"},
    };
    for (const Malformed& bad : cases) {
        std::string path = host_test::ScratchPath(bad.name);
        {
            std::ofstream file(path, std::ios::binary | std::ios::trunc);
            file << bad.contents;
        }
        host_test::HostRun run = RunHost(Concat({"import", path}, bad.extra));
        EXPECT_NE(run.exitCode, 0) << bad.name;
        std::vector<std::string> lines = Lines(run.err);
        ASSERT_EQ(lines.size(), 1u) << bad.name << ":\n" << run.err;
        EXPECT_EQ(lines[0].rfind("analyzer-host: ", 0), 0u) << lines[0];
        EXPECT_NE(lines[0].find(bad.message), std::string::npos) << bad.name << ": " << lines[0];
        if (bad.extra.empty() || std::string(bad.name) == "names.vcd") {
            EXPECT_NE(lines[0].find(bad.name), std::string::npos) << "names the file: " << lines[0];
        }
        // decode reads the file the same way and stops with the same line (given its input,
        // which it would otherwise refuse first).
        host_test::HostRun decode =
            RunHost(Concat({"decode", host_test::UnioPlugin(), path, "--set", "SCIO=0"}, bad.extra));
        EXPECT_NE(decode.exitCode, 0);
        EXPECT_EQ(Lines(decode.err), lines) << bad.name;
    }
    host_test::HostRun folder = RunHost({"import", host_test::ScratchPath("")});
    EXPECT_NE(folder.exitCode, 0);
    EXPECT_NE(folder.err.find("is a folder"), std::string::npos) << folder.err;
}

// A session whose metadata has no samplerate key (sigrok reads it as a capture without a
// rate) is imported and decoded in samples: the same frames as at its real rate, times as
// sample numbers everywhere the host writes them. --rate still gives it one; an empty or
// malformed samplerate stays an error.
TEST(CaptureFiles, SessionWithoutARateDecodesInSamples) {
    host_test::SessionSamples unio;
    ASSERT_EQ(host_test::ReadSessionSamples(FixturePath("unio.sr"), unio), "");
    ASSERT_EQ(unio.sampleRate, 1000000u);
    const std::string samples(unio.bytes.begin(), unio.bytes.end());
    auto session = [&](const std::string& name, const std::string& rateLine) {
        const std::string path = host_test::ScratchPath(name);
        host_test::WriteTextFile(path, host_test::StoredZip({{"metadata", "[device 1]\ncapturefile=logic-1\n" +
                                                                              rateLine + "probe1=SCIO\nunitsize=1\n"},
                                                             {"logic-1-1", samples}}));
        return path;
    };
    const std::string rated = session("rated.sr", "samplerate=1 MHz\n"), rateless = session("no rate.sr", "");
    const std::string plugin = host_test::UnioPlugin();

    host_test::HostRun import = RunHost({"import", rateless});
    ASSERT_EQ(import.exitCode, 0) << import.err;
    EXPECT_NE(import.out.find("no sample rate (the file gives none): times are sample numbers"), std::string::npos)
        << import.out;
    EXPECT_NE(import.out.find("samples: 0-" + std::to_string(unio.SampleCount()) + " (" +
                              std::to_string(unio.SampleCount()) + " samples)\n"),
              std::string::npos)
        << import.out;
    EXPECT_NE(import.err.find("the metadata gives no samplerate"), std::string::npos) << import.err;

    // The frames of the rated twin, without their seconds.
    host_test::HostRun withRate = RunHost({"decode", plugin, rated}), without = RunHost({"decode", plugin, rateless});
    ASSERT_EQ(without.exitCode, 0) << without.err;
    const std::vector<std::string> ratedFrames = FrameLines(withRate.out), frames = FrameLines(without.out);
    ASSERT_EQ(frames.size(), 3u) << without.out << without.err;
    ASSERT_EQ(ratedFrames.size(), frames.size());
    for (size_t i = 0; i < frames.size(); ++i) {
        std::string expected = ratedFrames[i];
        const size_t seconds = expected.find(", ", expected.find(": samples ")), end = expected.find(" s, ", seconds);
        expected.erase(seconds, end + 2 - seconds);
        EXPECT_EQ(frames[i], expected);
    }
    EXPECT_NE(without.err.find("the capture has no sample rate; the analyzer is handed 1000000 Hz"), std::string::npos)
        << without.err;
    EXPECT_EQ(without.out.find(" s,"), std::string::npos) << without.out;
    EXPECT_EQ(without.out.find(" s:"), std::string::npos) << without.out;

    // JSON and CSV: the time fields hold the sample numbers.
    host_test::HostRun json = RunHost({"decode", plugin, rateless, "--format", "json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    size_t jsonFrames = 0;
    for (const std::string& line : Lines(json.out)) {
        nlohmann::json object = nlohmann::json::parse(line);
        if (object["type"] == "frame") {
            ++jsonFrames;
            EXPECT_EQ(object["start_time"], object["first_sample"]) << line;
            EXPECT_EQ(object["end_time"], object["last_sample"]) << line;
        } else if (object["type"] == "record") {
            EXPECT_EQ(object["start_time"].get<double>(), object["first_sample"].get<double>()) << line;
        }
    }
    EXPECT_EQ(jsonFrames, 3u);
    host_test::HostRun csv = RunHost({"decode", plugin, rateless, "--format", "csv"});
    ASSERT_EQ(csv.exitCode, 0) << csv.err;
    const std::vector<std::string> rows = Lines(csv.out);
    ASSERT_GE(rows.size(), 2u);
    EXPECT_EQ(rows[1].rfind("0,700,944,700,944,", 0), 0u) << rows[1];

    // The pictures count samples.
    const std::string svg = host_test::ScratchPath("no rate.svg"), html = host_test::ScratchPath("no rate.html");
    ASSERT_EQ(RunHost({"decode", plugin, rateless, "--svg", svg, "--html", html}).exitCode, 0);
    EXPECT_NE(host_test::ReadTextFile(svg).find("no sample rate"), std::string::npos);
    EXPECT_NE(host_test::ReadTextFile(html).find("\"rate\":0"), std::string::npos);

    // Windows in samples work; a time has nothing to be placed by.
    host_test::HostRun window = RunHost({"decode", plugin, rateless, "--from", "950"});
    EXPECT_EQ(window.exitCode, 0) << window.err;
    EXPECT_EQ(FrameLines(window.out).size(), 2u) << window.out;
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"import", rateless, "--from", "1ms"},
          std::vector<std::string>{"decode", plugin, rateless, "--to", "1ms"}}) {
        host_test::HostRun timed = RunHost(command);
        EXPECT_EQ(timed.exitCode, 1) << command[0];
        EXPECT_NE(timed.err.find("the capture has no sample rate to place a time"), std::string::npos) << timed.err;
    }

    // --rate wins; an empty or malformed samplerate is still refused.
    host_test::HostRun given = RunHost({"decode", plugin, rateless, "--rate", "1MHz"});
    EXPECT_EQ(FrameLines(given.out), ratedFrames);
    EXPECT_EQ(given.err.find("no samplerate"), std::string::npos) << given.err;
    for (const char* line : {"samplerate=\n", "samplerate=fast\n"}) {
        host_test::HostRun bad = RunHost({"import", session("bad rate.sr", line)});
        EXPECT_EQ(bad.exitCode, 1) << line;
        EXPECT_NE(bad.err.find("is not a rate; give --rate HZ"), std::string::npos) << bad.err;
    }
}

// A session written here with two bytes a sample: the probe in bit 9 is read.
TEST(CaptureFiles, SessionWithTwoBytesASample) {
    std::string samples;
    for (int i = 0; i < 100; ++i) {
        // The level changes every ten samples, starting low, so the changes fall at 10, 20 and so
        // on to 90: the nine edges expected below.
        bool high = (i / 10) % 2 == 1;
        // The low byte comes first and is constantly 0xFF, so a reader that took the wrong byte
        // would see no edges. In the second byte, 0x02 is bit 1, which is bit 9 of the sample and
        // therefore probe10.
        samples.push_back(static_cast<char>(0xFF));
        samples.push_back(static_cast<char>(high ? 0x02 : 0x00));
    }
    std::string path = host_test::ScratchPath("two bytes.sr");
    // The split after 77 bytes falls inside a sample: 38 whole samples take 76 bytes, and the low
    // byte of the next ends the first member while its high byte opens the second. The reader must
    // join the members before it cuts them into samples.
    host_test::WriteTextFile(
        path, host_test::StoredZip({{"metadata",
                                     "[global]\nsigrok version=0.5.2\n\n[device 1]\ncapturefile=logic-1\n"
                                     "total probes=16\nsamplerate=2 kHz\nprobe10=SDA\nprobe1=CLK\n"
                                     "unitsize=2\n"},
                                    {"logic-1-1", samples.substr(0, 77)},
                                    {"logic-1-2", samples.substr(77)}}));
    host_test::HostRun run = RunHost({"import", path, "--map", "SDA=3"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("sample rate 2000 Hz (2 kHz, from the file)"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("channel 3: SDA, 9 edges"), std::string::npos) << run.out;
    // 200 bytes at two bytes a sample make 100 samples.
    EXPECT_NE(run.out.find("samples: 0-100 "), std::string::npos) << run.out;
}

}  // namespace
