// Decoding in segments, each an analyzer of its own, against one analyzer over the whole
// capture: the frame list (text, JSON, CSV), the markers, the layer records and the export
// are the same bytes. Cuts are asked for at every chance (--segment 1) and at a few
// lengths, over the fixtures, the simulations and captures built to put cuts where they
// are most easily wrong.
#include <gtest/gtest.h>

#include <algorithm>

#include "capture/capture_file.h"
#include "commands/host_session.h"
#include "commands/segment_plan.h"
#include "commands/settings_choices.h"
#include "fixture_files.h"
#include "host_test_environment.h"
#include "test_vcd.h"

namespace {

struct Outputs {
    int exitCode = 0;
    std::string out, exported;
};

// One decode with its export, the frame list on standard output.
Outputs Decode(std::vector<std::string> arguments) {
    // One name for every run: the notes name the export file.
    const std::string exported = host_test::ScratchPath("decode.export");
    arguments.insert(arguments.end(), {"--markers", "--export", exported});
    host_test::HostRun run = host_test::RunHost(arguments);
    return {run.exitCode, run.out, host_test::ReadTextFile(exported)};
}

std::vector<std::string> With(std::vector<std::string> arguments, const std::vector<std::string>& more) {
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

// The sequential decode against segmented ones, in every format.
void ExpectSegmentsChangeNothing(const std::vector<std::string>& decode, const std::string& what) {
    for (const char* format : {"text", "json", "csv"}) {
        const Outputs reference = Decode(With(decode, {"--format", format, "--jobs", "1", "--segment", "all"}));
        ASSERT_EQ(reference.exitCode, 0) << what << ": " << reference.out;
        ASSERT_FALSE(reference.out.empty()) << what;
        for (const char* length : {"1", "97", "5000"}) {
            const Outputs segmented = Decode(With(decode, {"--format", format, "--jobs", "4", "--segment", length}));
            const std::string where = what + " --format " + format + " --segment " + length;
            EXPECT_EQ(segmented.exitCode, reference.exitCode) << where;
            EXPECT_EQ(segmented.out, reference.out) << where;
            EXPECT_EQ(segmented.exported, reference.exported) << where;
        }
    }
}

// The cuts the planner finds in a capture, with the settings the decode would use.
size_t CutsIn(const std::string& plugin, const std::string& path, const std::vector<std::string>& sets) {
    commands::HostSession session;
    EXPECT_EQ(session.Open(plugin), "");
    capture::CaptureImport imported = capture::ImportCaptureFile(path, {});
    EXPECT_EQ(imported.error, "") << path;
    if (!imported.capture) return 0;
    commands::AssignPickersByName(session.Settings(), {}, imported.channelNames);
    for (const std::string& set : sets) EXPECT_EQ(commands::ApplyChoice(session.Settings(), set), "") << set;
    EXPECT_TRUE(session.Settings().ApplyInterfaces());
    return commands::PlanSegments(session.ExportName(), session.Settings(), *imported.capture, 1).cuts.size();
}

TEST(SegmentedDecode, SharedCapturesDecodeAlikeInSegments) {
    const std::pair<const char*, bool> fixtures[] = {
        {"jtag.sr", true},
        {"olimex_stm32-h103_irscan_drscan.sr", true},
        {"keil_mcb2140_idle.sr", true},
        {"olimex_stm32-h103_flash_fancyblink.sr", true},
        {"unio.sr", false},
        {"unio_sigrok.vcd", false},
    };
    for (const auto& [file, jtag] : fixtures) {
        const std::string plugin = jtag ? host_test::JtagPlugin() : host_test::UnioPlugin();
        ExpectSegmentsChangeNothing({"decode", plugin, host_test::FixturePath(file)}, file);
    }
    // The planner does cut them: the equality above is not that of one analyzer twice.
    EXPECT_GT(CutsIn(host_test::JtagPlugin(), host_test::FixturePath("jtag.sr"), {}), 5u);
    EXPECT_GT(CutsIn(host_test::JtagPlugin(), host_test::FixturePath("keil_mcb2140_idle.sr"), {}), 100u);
}

TEST(SegmentedDecode, SimulationsDecodeAlikeInSegments) {
    ExpectSegmentsChangeNothing({"decode", host_test::JtagPlugin(), "--simulate", "--until", "300000"}, "JTAG");
    ExpectSegmentsChangeNothing({"decode", host_test::UnioPlugin(), "--simulate", "--until", "200ms"}, "UNI/O");
}

// JTAG at one sample per half clock: TMS changing one sample before the rising edges the
// cuts are placed on, TRST pulses on and beside the edges a cut would take, and a shift
// as long as the capture, which has no cut at all.
std::string AdversarialJtag(bool endlessShift) {
    host_test::TestVcd vcd("1 us");
    const size_t tck = vcd.AddSignal("TCK"), tms = vcd.AddSignal("TMS"), tdi = vcd.AddSignal("TDI"),
                 tdo = vcd.AddSignal("TDO"), trst = vcd.AddSignal("TRST");
    struct Change {
        uint64_t time;
        size_t signal;
        int level;
    };
    std::vector<Change> changes = {{1, trst, 1}};
    uint32_t seed = 12345;
    auto random = [&seed] { return static_cast<int>(((seed = seed * 1103515245u + 12345u) >> 16) & 1); };
    const int scan[] = {0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0};  // Idle, Select, Capture, Shift..., Exit1, Update
    uint64_t now = 2;
    for (int clock = 0; clock < 3000; ++clock, now += 4) {
        const int level = endlessShift ? (clock < 4 ? scan[clock % 4] : 0) : scan[clock % 12];
        changes.push_back({now, tms, level});  // one sample before the rising edge
        changes.push_back({now, tdi, random()});
        changes.push_back({now + 1, tck, 1});
        changes.push_back({now + 1, tdo, random()});
        changes.push_back({now + 2, tck, 0});
        if (!endlessShift && clock % 97 == 40) {
            // A reset pulse on the rising edge, or one sample after it or before the next.
            const uint64_t at = now + 1 + static_cast<uint64_t>(clock % 3);
            changes.push_back({at, trst, 0});
            changes.push_back({at + 1, trst, 1});
        }
    }
    std::stable_sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.time < b.time; });
    for (const Change& change : changes) vcd.Set(change.time, change.signal, change.level);
    return vcd.Text(now + 5);
}

TEST(SegmentedDecode, JtagCutsBesideStateChangesAndResetsHold) {
    for (bool endless : {false, true}) {
        const std::string path = host_test::ScratchPath(endless ? "endless shift.vcd" : "resets.vcd");
        host_test::WriteTextFile(path, AdversarialJtag(endless));
        ExpectSegmentsChangeNothing({"decode", host_test::JtagPlugin(), path}, path);
        const size_t cuts = CutsIn(host_test::JtagPlugin(), path, {});
        // The endless shift is cut only on the state changes of its first clocks.
        if (endless) EXPECT_LE(cuts, 4u) << "a shift as long as the capture has no cut";
        else EXPECT_GT(cuts, 100u);
    }
}

// UNI/O at 1 MHz: standby pulses of exactly the shortest length (601 samples) and one
// sample shorter, failed attempts before them, a glitch right after a standby pulse.
std::string AdversarialUnio() {
    host_test::TestVcd vcd("1 us");
    host_test::UnioLine line(vcd, vcd.AddSignal("SCIO"), 12);
    line.Level(1);
    line.Hold(700);
    for (int transaction = 0; transaction < 40; ++transaction) {
        line.Level(0);
        line.Hold(5);
        line.Byte(0x55);
        line.Bit(1);
        line.IdleSlot();
        line.Byte(0xA0);
        line.Bit(1);
        line.Bit(transaction % 5 == 3 ? 0 : 1);  // now and then a NoSAK: the attempt fails
        line.Byte(static_cast<uint8_t>(transaction));
        line.Bit(0);
        line.Bit(1);
        line.Level(1);
        if (transaction % 7 == 2) {
            line.Hold(30);  // a glitch of one sample in the idle stretch
            line.Level(0);
            line.Hold(1);
            line.Level(1);
        }
        line.Hold(transaction % 2 ? 601 : 600);
    }
    line.Hold(50);
    return vcd.Text(line.Now());
}

TEST(SegmentedDecode, UnioCutsAtTheShortestStandbyPulsesHold) {
    const std::string path = host_test::ScratchPath("standby.vcd");
    host_test::WriteTextFile(path, AdversarialUnio());
    ExpectSegmentsChangeNothing({"decode", host_test::UnioPlugin(), path}, path);
    EXPECT_GT(CutsIn(host_test::UnioPlugin(), path, {}), 10u);
}

}  // namespace
