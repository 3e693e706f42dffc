// Folders named outside ASCII, as users have them: a space and an umlaut, letters outside
// the ANSI code page, a user's name. The plug-in is loaded from each, the capture read
// from it and every output written into it; on Windows that needs wide names end to end.
#include <gtest/gtest.h>

#include <filesystem>

#include "fixture_files.h"
#include "host_test_environment.h"
#include "native/native_path.h"

namespace {

namespace fs = std::filesystem;
using native::PathOf;
using native::TextOf;

TEST(NativePaths, FoldersOutsideAsciiHoldThePluginTheCaptureAndEveryOutput) {
    for (const std::string name : {"sub \xC3\xBC", "\xE6\x97\xA5\xE6\x9C\xAC", "J\xC3\xBCrgen"}) {
        SCOPED_TRACE(name);
        const fs::path folder = PathOf(host_test::ScratchPath(name));
        fs::create_directories(folder);
        const fs::path plugin = folder / PathOf(TextOf(PathOf(host_test::JtagPlugin()).filename()));
        fs::copy_file(PathOf(host_test::JtagPlugin()), plugin, fs::copy_options::overwrite_existing);
        const fs::path capture = folder / PathOf(name + " capture.sr");
        fs::copy_file(PathOf(host_test::FixturePath("jtag.sr")), capture, fs::copy_options::overwrite_existing);
        auto in = [&folder](const std::string& file) { return TextOf(folder / PathOf(file)); };

        host_test::HostRun run =
            host_test::RunHost({"decode", TextOf(plugin), TextOf(capture), "--output", in(name + ".txt"), "--svg",
                                in(name + ".svg"), "--html", in("viewer " + name + ".html"), "--export",
                                in(name + ".csv"), "--save-settings", in(name + ".bin")});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE((run.out + run.err).find("frames: " + in(name + ".txt")), std::string::npos) << "named as given\n"
                                                                                               << run.err;
        const std::string frames = host_test::ReadTextFile(in(name + ".txt"));
        EXPECT_EQ(frames.rfind("frame 0:", 0), 0u) << frames.substr(0, 200);
        EXPECT_EQ(host_test::ReadTextFile(in(name + ".csv")).rfind("Time [s];TAP state;TDI;TDO\n", 0), 0u);
        EXPECT_NE(host_test::ReadTextFile(in(name + ".svg")).find("</svg>"), std::string::npos);
        EXPECT_NE(host_test::ReadTextFile(in("viewer " + name + ".html")).find("</html>"), std::string::npos);
        EXPECT_FALSE(host_test::ReadTextFile(in(name + ".bin")).empty());

        // Settings read back and a simulation written there too.
        host_test::HostRun simulated = host_test::RunHost(
            {"simulate", TextOf(plugin), "--settings", in(name + ".bin"), "--vcd", in(name + ".vcd")});
        ASSERT_EQ(simulated.exitCode, 0) << simulated.err;
        EXPECT_NE(host_test::ReadTextFile(in(name + ".vcd")).find("$enddefinitions"), std::string::npos);
        for (const auto& entry : fs::directory_iterator(folder))
            EXPECT_NE(entry.path().extension(), ".partial") << TextOf(entry.path());
    }
}

}  // namespace
