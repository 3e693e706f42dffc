// Outputs that must not lose anything: every hostile target or failure below leaves the
// old file as it was, no partial file beside it, and a non-zero exit with one clear line.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "host_test_environment.h"

namespace {

namespace fs = std::filesystem;
using host_test::Lines;
using host_test::RunHost;
using host_test::ScratchPath;

// Temporary files an output leaves behind while it is written.
std::vector<std::string> PartialFiles(const fs::path& folder) {
    std::vector<std::string> partial;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".partial") partial.push_back(entry.path().filename().string());
    return partial;
}

std::vector<std::string> JtagSimulation(const std::string& until) {
    return {"decode", host_test::JtagPlugin(), "--simulate", "--until", until};
}

std::vector<std::string> With(std::vector<std::string> arguments, const std::vector<std::string>& more) {
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

void ExpectOneErrorLine(const host_test::HostRun& run, const std::string& part, const std::string& what) {
    EXPECT_EQ(run.exitCode, 1) << what << "\n" << run.err;
    // With --format json the run's own lines go to standard error too: only the
    // program's messages count, and of those not the notes.
    std::vector<std::string> errors;
    for (const std::string& line : Lines(run.err))
        if (line.rfind("analyzer-host: ", 0) == 0 && line.rfind("analyzer-host: note: ", 0) != 0)
            errors.push_back(line);
    ASSERT_EQ(errors.size(), 1u) << what << "\n" << run.err;
    EXPECT_NE(errors[0].find(part), std::string::npos) << what << ": " << errors[0];
}

TEST(OutputSafety, HostileTargetsAreRefusedBeforeTheWork) {
    const fs::path folder = ScratchPath("targets");
    fs::create_directories(folder);
    const std::string readOnly = (folder / "read only.txt").string();
    host_test::WriteTextFile(readOnly, "kept\n");
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const std::string capture = (folder / "capture.vcd").string();
    host_test::WriteTextFile(capture,
                             "$timescale 1 us $end\n$var wire 1 ! TCK $end\n$var wire 1 \" TMS $end\n"
                             "$enddefinitions $end\n#0 0! 0\"\n#5 1!\n#10 0!\n#20\n");
    const std::string settings = (folder / "settings.bin").string();
    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::string message;
    };
    const std::string svg = (folder / "picture.svg").string();
    // An output that does not exist yet is the same file under any name of it.
    const std::string fresh = (folder / "fresh.x").string();
    fs::create_directories(folder / "sub");
    std::vector<Case> cases = {
        {"a new file and its sub/.. name",
         {"--svg", fresh, "--html", (folder / "sub" / ".." / "fresh.x").string()},
         "name the same file"},
        // A bare name in the working folder: no folder of its own to resolve.
        {"a bare new name and its ./ name", {"--svg", "fresh.x", "--html", "./fresh.x"}, "name the same file"},
        {"a bare new name and its absolute name",
         {"--svg", "fresh.x", "--html", fs::absolute("fresh.x").string()},
         "name the same file"},
        {"a folder", {"--export", folder.string()}, "is a folder, not a file"},
        {"a read-only file", {"--export", readOnly}, "is read-only"},
        {"the capture itself", {"--export", capture}, "which this run reads"},
        {"the capture as the picture", {"--svg", capture}, "which this run reads"},
        {"two outputs, one file", {"--export", svg, "--svg", svg}, "name the same file"},
        {"two outputs on standard output", {"--export", "-", "--svg", "-"}, "both write to standard output"},
        {"no such folder", {"--export", (folder / "none" / "x.txt").string()}, "there is no folder"},
        {"settings into a folder", {"--save-settings", folder.string()}, "is a folder, not a file"},
        {"the restored settings file", {"--settings", settings, "--save-settings", settings}, "which this run reads"},
    };
#if !defined(_WIN32)
    const std::string link = (folder / "link to capture.vcd").string();
    fs::remove(link);
    fs::create_symlink(capture, link);
    cases.push_back({"the capture under another name", {"--export", link}, "which this run reads"});
    cases.push_back({"a device", {"--export", "/dev/null"}, "is not a regular file"});
    const std::string newLink = (folder / "link to fresh.x").string();
    fs::remove(newLink);
    fs::create_symlink(folder / "sub" / "new.x", newLink);
    cases.push_back({"a link to a new file",
                     {"--svg", newLink, "--html", (folder / "sub" / "new.x").string()},
                     "is a link to a file that does not exist"});
#endif
    host_test::WriteTextFile(settings, "");
    for (const Case& c : cases) {
        const std::string before = host_test::ReadTextFile(capture);
        host_test::HostRun run = RunHost(With({"decode", host_test::JtagPlugin(), capture}, c.options));
        ExpectOneErrorLine(run, c.message, c.what);
        EXPECT_EQ(run.out.find("frame "), std::string::npos) << c.what << ": refused before decoding";
        EXPECT_EQ(host_test::ReadTextFile(capture), before) << c.what;
        EXPECT_EQ(host_test::ReadTextFile(readOnly), "kept\n") << c.what;
        EXPECT_TRUE(PartialFiles(folder).empty()) << c.what;
        EXPECT_FALSE(fs::exists(fresh)) << c.what;
        EXPECT_FALSE(fs::exists("fresh.x")) << c.what;
        EXPECT_FALSE(fs::exists(folder / "sub" / "new.x")) << c.what;
    }
    fs::permissions(readOnly, fs::perms::owner_all);
    fs::remove_all(folder);
    fs::remove("fresh.x");  // when a row above wrongly wrote it
}

TEST(OutputSafety, ExportsReplaceTheTargetWholeOrNotAtAll) {
    const fs::path folder = ScratchPath("exports");
    fs::create_directories(folder);
    const std::string target = (folder / "export.txt").string();
    host_test::WriteTextFile(target, "old export\n");

    // A complete export replaces the old file; "-" puts it on standard output instead.
    host_test::HostRun whole = RunHost(With(JtagSimulation("20000"), {"--export", target}));
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    std::string exported = host_test::ReadTextFile(target);
    EXPECT_EQ(exported.rfind("Time [s];TAP state;TDI;TDO\n", 0), 0u) << exported;
    host_test::HostRun piped =
        RunHost(With(JtagSimulation("20000"), {"--output", (folder / "frames.txt").string(), "--export", "-"}));
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    EXPECT_EQ(piped.out, exported) << "standard output holds the export alone";
    EXPECT_TRUE(PartialFiles(folder).empty());

#if !defined(_WIN32)
    // Through a link, the file it points to is replaced and the link stays.
    const std::string link = (folder / "link.txt").string();
    fs::remove(link);
    fs::create_symlink(target, link);
    host_test::WriteTextFile(target, "old export\n");
    host_test::HostRun linked = RunHost(With(JtagSimulation("20000"), {"--export", link}));
    ASSERT_EQ(linked.exitCode, 0) << linked.err;
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(host_test::ReadTextFile(target), exported);

    // A full disk: the export stops short, the old file stays.
    host_test::WriteTextFile(target, "old export\n");
    host_test::RunConditions full;
    full.fileSizeLimit = 64 * 1024;
    full.standardOutput = "/dev/null";
    host_test::HostRun cut = host_test::RunHostUnder(With(JtagSimulation("20000000"), {"--export", target}), full);
    ExpectOneErrorLine(cut, target, "a full disk");
    EXPECT_EQ(host_test::ReadTextFile(target), "old export\n");
    EXPECT_TRUE(PartialFiles(folder).empty());

    // The same for the frame list written to a file, and for the picture.
    const std::string list = (folder / "frames.json").string();
    host_test::WriteTextFile(list, "old list\n");
    host_test::HostRun listCut =
        host_test::RunHostUnder(With(JtagSimulation("20000000"), {"--format", "json", "--output", list}), full);
    ExpectOneErrorLine(listCut, list, "a full disk under the frame list");
    EXPECT_EQ(host_test::ReadTextFile(list), "old list\n");
    EXPECT_TRUE(PartialFiles(folder).empty());

    // Ctrl-C while the frame list is being written: nothing is replaced, nothing is left.
    host_test::RunConditions interrupted;
    interrupted.interruptWhen = [&folder] { return !PartialFiles(folder).empty(); };
    host_test::HostRun stopped =
        host_test::RunHostUnder(With(JtagSimulation("500000000"), {"--output", list}), interrupted);
    EXPECT_EQ(stopped.exitCode, 130) << stopped.err;
    EXPECT_NE(stopped.err.find("analyzer-host: interrupted; no output file was changed"), std::string::npos)
        << stopped.err;
    EXPECT_EQ(host_test::ReadTextFile(list), "old list\n");
    EXPECT_TRUE(PartialFiles(folder).empty());

    // Ctrl-C while the export is written, after the frame list and the picture are
    // complete: the outputs are replaced together at the end, so none of them is yet.
    const std::string svg = (folder / "picture.svg").string(), settings = (folder / "settings.bin").string();
    for (const std::string& old : {svg, settings}) host_test::WriteTextFile(old, "old\n");
    host_test::RunConditions duringExport;
    duringExport.interruptWhen = [&folder] {
        for (const std::string& name : PartialFiles(folder))
            if (name.rfind(".export.txt.", 0) == 0) return true;
        return false;
    };
    host_test::HostRun late =
        host_test::RunHostUnder(With(JtagSimulation("1000000000"),
                                     {"--output", list, "--svg", svg, "--save-settings", settings, "--export", target}),
                                duringExport);
    EXPECT_EQ(late.exitCode, 130) << late.err;
    EXPECT_NE(late.err.find("analyzer-host: interrupted; no output file was changed"), std::string::npos) << late.err;
    EXPECT_EQ(host_test::ReadTextFile(list), "old list\n");
    EXPECT_EQ(host_test::ReadTextFile(svg), "old\n");
    EXPECT_EQ(host_test::ReadTextFile(settings), "old\n");
    EXPECT_EQ(host_test::ReadTextFile(target), "old export\n");
    EXPECT_TRUE(PartialFiles(folder).empty());

    // Standard output that cannot be written is a failure; a reader that went away is not.
    host_test::RunConditions fullOutput;
    fullOutput.standardOutput = "/dev/full";
    host_test::HostRun lost = host_test::RunHostUnder(JtagSimulation("20000"), fullOutput);
    ExpectOneErrorLine(lost, "cannot write standard output", "/dev/full");
#endif
    fs::remove_all(folder);
}

#if !defined(__SANITIZE_ADDRESS__)
// Megabytes of address space for a run: in all under Linux, beyond what the process holds
// at its start under Windows (the system's own images and heaps there).
uint64_t MemoryCeiling(uint64_t linux, uint64_t windows) {
#if defined(_WIN32)
    (void)linux;
    return windows << 20;
#else
    (void)windows;
    return linux << 20;
#endif
}

// Under an address-space ceiling (a sanitizer's shadow memory would take it all, so the
// sanitizer build leaves this out): what was decoded is still printed and exported whole,
// one line says where it stops, and the exit is non-zero.
TEST(OutputSafety, MemoryRunningOutKeepsWhatWasDecoded) {
    const fs::path folder = ScratchPath("memory");
    fs::create_directories(folder);
    const std::string exported = (folder / "export.txt").string();
    host_test::RunConditions ceiling;
    ceiling.memoryLimit = MemoryCeiling(130, 170);
    host_test::HostRun run =
        host_test::RunHostUnder(With(JtagSimulation("1000000000"), {"--export", exported}), ceiling);
    ExpectOneErrorLine(run, "the results store ran out of memory: the frames end at sample ", "results store");
    unsigned long long frames = 0;
    const size_t at = run.err.find(" frames); simulate less with --until");
    ASSERT_NE(at, std::string::npos) << run.err;
    frames = std::stoull(run.err.substr(run.err.rfind('(', at) + 1));
    EXPECT_GT(frames, 1000u);
    size_t listed = 0;
    for (const std::string& line : Lines(run.out)) listed += line.rfind("frame ", 0) == 0;
    EXPECT_EQ(listed, frames);
    EXPECT_NE(run.out.find("\ncut short: the frames stop at sample "), std::string::npos) << "the list says so";
    EXPECT_NE(run.out.find(" frames): the results store ran out of memory\n"), std::string::npos);
    EXPECT_EQ(Lines(host_test::ReadTextFile(exported)).size(), frames + 1) << "the header and one line a frame";

    ceiling.memoryLimit = MemoryCeiling(60, 110);
    host_test::HostRun simulated = host_test::RunHostUnder(
        {"simulate", host_test::JtagPlugin(), "--until", "4000000000", "--vcd", (folder / "big.vcd").string()},
        ceiling);
    ExpectOneErrorLine(simulated, "the simulation stopped at sample ", "simulation");
    EXPECT_NE(simulated.err.find("memory ran out; simulate less with --until"), std::string::npos) << simulated.err;
    EXPECT_FALSE(fs::exists(folder / "big.vcd"));
}
#endif

TEST(OutputSafety, AWorkerThatDoesNotFinishInTimeIsStoppedBeforeAnythingIsFreed) {
    // --timeout 0: the worker is asked to stop at once; the run ends with what was decoded
    // and a non-zero exit, never a crash.
    // Large enough that the decode cannot end before the host looks, even on a loaded machine.
    host_test::HostRun run = RunHost(With(JtagSimulation("300000000"), {"--timeout", "0"}));
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("analyzer-host: the worker did not finish within 0 s (--timeout); it was stopped"),
              std::string::npos)
        << run.err;
    for (const char* bad : {"4294968", "-1", "nan"}) {
        host_test::HostRun refused = RunHost(With(JtagSimulation("1000"), {"--timeout", bad}));
        EXPECT_EQ(refused.exitCode, 2) << bad;
        EXPECT_NE(refused.err.find("analyzer-host: --timeout must be 0 to 1000000 seconds"), std::string::npos)
            << bad << ": " << refused.err;
    }
}

// Standard output has one user: a "-" output takes it alone (its bytes as a file would
// hold them), the run's other lines go to standard error, and a frame list that would
// share it is refused. Nothing of it passes through a temporary file: a link planted in
// the temporary folder, under any name, is never followed.
TEST(OutputSafety, StandardOutputHasOneUserAndNoTemporaryFile) {
    const fs::path folder = ScratchPath("standard output");
    const fs::path temporary = folder / "tmp";
    fs::create_directories(temporary);
    const std::string victim = (folder / "victim.txt").string();
    host_test::WriteTextFile(victim, "kept\n");
#if defined(_WIN32)
    const char* variable = "TMP";
#else
    const char* variable = "TMPDIR";
    // The names a fixed temporary file would have, each a link to a file of the user's.
    for (const char* name : {"analyzer-host-viewer.html", "analyzer-host-export.txt"})
        fs::create_symlink(victim, temporary / name);
#endif
    const char* oldValue = std::getenv(variable);
    const std::string restore = oldValue ? oldValue : "";
    const auto setVariable = [variable](const std::string& value) {
#if defined(_WIN32)
        _putenv_s(variable, value.c_str());
#else
        if (value.empty()) unsetenv(variable);
        else setenv(variable, value.c_str(), 1);
#endif
    };
    setVariable(temporary.string());

    const std::string frames = (folder / "frames.txt").string();
    const std::vector<std::string> decode = With(JtagSimulation("20000"), {"--output", frames});
    // Each output's file, to compare standard output with.
    struct Case {
        const char* option;
        const char* file;
    };
    const Case cases[] = {{"--svg", "picture.svg"},
                          {"--html", "viewer.html"},
                          {"--export", "export.txt"},
                          {"--save-settings", "settings.bin"}};
    for (const Case& c : cases) {
        const std::string file = (folder / c.file).string();
        ASSERT_EQ(RunHost(With(decode, {c.option, file})).exitCode, 0) << c.option;
        host_test::RunConditions piped;
        piped.standardOutput = (folder / "out.bin").string();
        host_test::HostRun run = host_test::RunHostUnder(With(decode, {c.option, "-"}), piped);
        EXPECT_EQ(run.exitCode, 0) << c.option << ": " << run.err;
        std::string bytes = host_test::ReadTextFile(file), piece;
        std::ifstream out(piped.standardOutput, std::ios::binary);
        std::string got((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
        std::string expected;
        {
            std::ifstream written(file, std::ios::binary);
            expected.assign(std::istreambuf_iterator<char>(written), std::istreambuf_iterator<char>());
        }
        EXPECT_FALSE(expected.empty()) << c.option;
        EXPECT_TRUE(got == expected) << c.option << ": standard output holds the file's bytes alone";
        EXPECT_NE(run.err.find("frames: " + frames), std::string::npos) << c.option << ": the notes are on err";

        host_test::HostRun shared = RunHost(With(JtagSimulation("20000"), {c.option, "-"}));
        EXPECT_EQ(shared.exitCode, 2) << c.option;
        EXPECT_NE(shared.err.find(std::string("analyzer-host: ") + c.option +
                                  " - takes standard output, where the frame list goes; give --output FILE"),
                  std::string::npos)
            << c.option << ": " << shared.err;
        EXPECT_EQ(shared.out, "") << c.option;
    }
    // Two runs at once share no temporary name (each lists its frames into a file of its
    // own: two renames onto one file at once may fail on Windows, rightly).
    host_test::HostRun first, second;
    {
        const std::vector<std::string> otherDecode =
            With(JtagSimulation("20000"), {"--output", (folder / "frames 2.txt").string()});
        std::thread other([&] { first = RunHost(With(decode, {"--export", "-"})); });
        second = RunHost(With(otherDecode, {"--export", "-"}));
        other.join();
    }
    EXPECT_EQ(first.exitCode, 0) << first.err;
    EXPECT_EQ(first.out, host_test::ReadTextFile((folder / "export.txt").string()));
    EXPECT_EQ(second.out, first.out);

    // The settings blob of the other commands, too; no file called "-" appears.
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"info", host_test::JtagPlugin()},
          std::vector<std::string>{"simulate", host_test::JtagPlugin(), "--vcd", (folder / "sim.vcd").string()}}) {
        host_test::HostRun run = RunHost(With(command, {"--save-settings", "-"}));
        EXPECT_EQ(run.exitCode, 0) << command[0] << ": " << run.err;
        EXPECT_EQ(run.out.size(), host_test::ReadTextFile((folder / "settings.bin").string()).size()) << command[0];
        EXPECT_FALSE(fs::exists("-")) << command[0];
        fs::remove("-");
    }
    setVariable(restore);
    EXPECT_EQ(host_test::ReadTextFile(victim), "kept\n");
    size_t left = 0;
    for (const auto& entry : fs::directory_iterator(temporary)) left += fs::is_symlink(entry.symlink_status()) ? 0 : 1;
    EXPECT_EQ(left, 0u) << "the temporary folder holds nothing of the runs";
    fs::remove_all(folder);
}

// A decode cut short (here by --timeout) says so in every output, in the same words:
// where its frames stop and why.
TEST(OutputSafety, ACutShortDecodeMarksEveryOutput) {
    const fs::path folder = ScratchPath("cut short");
    fs::create_directories(folder);
    const std::string svg = (folder / "picture.svg").string(), html = (folder / "viewer.html").string();
    const std::string text = (folder / "frames.txt").string(), json = (folder / "frames.json").string();
    const std::vector<std::string> cut = With(JtagSimulation("300000000"), {"--timeout", "0"});
    host_test::HostRun run = RunHost(With(cut, {"--svg", svg, "--html", html, "--output", text}));
    EXPECT_EQ(run.exitCode, 1) << run.err;
    host_test::HostRun asJson = RunHost(With(cut, {"--format", "json", "--output", json}));
    EXPECT_EQ(asJson.exitCode, 1) << asJson.err;

    const std::vector<std::string> listed = Lines(host_test::ReadTextFile(text));
    ASSERT_FALSE(listed.empty());
    const std::string& line = listed.back();
    EXPECT_EQ(line.rfind("cut short: the frames stop at sample ", 0), 0u) << line;
    EXPECT_NE(line.find("the decode took longer than --timeout 0 s"), std::string::npos) << line;
    EXPECT_NE(host_test::ReadTextFile(svg).find("<text class=\"note\" x=\"10\" y=\""), std::string::npos);
    EXPECT_NE(host_test::ReadTextFile(svg).find(">" + line + "</text>"), std::string::npos) << "the SVG's note";
    const std::string viewer = host_test::ReadTextFile(html);
    EXPECT_NE(viewer.find("<div id=\"cut-short\" role=\"alert\""), std::string::npos);
    EXPECT_NE(viewer.find(line + "</div>"), std::string::npos) << "the viewer's banner";
    const std::vector<std::string> objects = Lines(host_test::ReadTextFile(json));
    ASSERT_FALSE(objects.empty());
    EXPECT_EQ(objects.back().rfind("{\"type\":\"cut_short\",\"reason\":\"timeout\",\"last_sample\":", 0), 0u)
        << objects.back();
    EXPECT_NE(objects.back().find("\"text\":\"cut short: the frames stop at sample "), std::string::npos);

    // A whole decode has none of it.
    host_test::HostRun whole = RunHost(With(JtagSimulation("20000"), {"--svg", svg, "--html", html, "--output", text}));
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    for (const std::string& file : {svg, html, text})
        EXPECT_EQ(host_test::ReadTextFile(file).find("cut short: the frames stop"), std::string::npos) << file;
    fs::remove_all(folder);
}

}  // namespace
