// The plug-ins as the host sees them through the contract alone: exports, slot values by
// table index, host block fields, and a worker that parks at the end of a capture.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "capture/capture_set.h"
#include "commands/settings_choices.h"
#include "contract/analyzer_object.h"
#include "contract/plugin_library.h"
#include "contract/results_object.h"
#include "contract/settings_object.h"
#include "contract/slot_call.h"
#include "host_test_environment.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cmath>
#include <dlfcn.h>
#endif

namespace {

struct PluginCase {
    const char* label;
    std::string (*path)();
    const char* name;
    uint32_t minimumSampleRate;
    uint32_t analyzer2Marker;
};

const PluginCase Plugins[] = {
    {"unio", host_test::UnioPlugin, "UNI/O", 1000000, 1},
    {"jtag", host_test::JtagPlugin, "JTAG", 9600, 0},
    {"swd", host_test::SwdPlugin, "SWD", 9600, 0},
};

class PluginContract : public ::testing::TestWithParam<PluginCase> {};

TEST_P(PluginContract, ExportsAndSlotValuesByIndex) {
    const PluginCase& plugin = GetParam();
    contract::PluginLibrary library;
    ASSERT_EQ(library.Load(plugin.path()), "");
    EXPECT_STREQ(library.GetAnalyzerName(), plugin.name);

    void* object = library.CreateAnalyzer();
    ASSERT_NE(object, nullptr);
    contract::AnalyzerObject analyzer(object);
    EXPECT_EQ(analyzer.MinimumSampleRate(), plugin.minimumSampleRate);  // slot 3
    EXPECT_EQ(analyzer.Name(), plugin.name);                            // slot 4
    EXPECT_FALSE(analyzer.WantsRerun());                                // slot 5
    ASSERT_NE(analyzer.HostBlock(), nullptr);
    EXPECT_EQ(analyzer.Analyzer2Marker(), plugin.analyzer2Marker);
    EXPECT_NE(analyzer.SettingsObject(), nullptr);
    EXPECT_EQ(analyzer.ResultsObject(), nullptr);
    EXPECT_EQ(analyzer.StopFlag(), 0u);

    library.DestroyAnalyzer(nullptr);  // does nothing
    library.DestroyAnalyzer(object);
}

// Slot 0 called by the host itself, as one entry taking the flags word (bit 0: free).
TEST_P(PluginContract, SlotZeroDestroysAndFrees) {
    contract::PluginLibrary library;
    ASSERT_EQ(library.Load(GetParam().path()), "");
    for (int round = 0; round < 3; ++round) {
        void* object = library.CreateAnalyzer();
        ASSERT_NE(object, nullptr);
        contract::DestroyObject(object);
    }
}

INSTANTIATE_TEST_SUITE_P(BothPlugins, PluginContract, ::testing::ValuesIn(Plugins),
                         [](const auto& info) { return std::string(info.param.label); });

// A capture whose channel 0 holds a constant level: the worker finds nothing to decode,
// reaches the end of channel 0 and parks, which the host sees as a non-zero stopFlag. The
// JTAG decoder's one state visit, never left, still ends there as a frame.
struct ParkCase {
    const char* label;
    std::string (*path)();
    std::vector<std::string> settings;
    uint64_t frames;
};

class WorkerParking : public ::testing::TestWithParam<ParkCase> {};

TEST_P(WorkerParking, WorkerAtTheEndOfTheCaptureIsSeenParked) {
    const ParkCase& plugin = GetParam();
    contract::PluginLibrary library;
    ASSERT_EQ(library.Load(plugin.path()), "");
    contract::AnalyzerObject analyzer(library.CreateAnalyzer());
    contract::SettingsObject settings(analyzer.SettingsObject());
    for (const std::string& assignment : plugin.settings) ASSERT_EQ(commands::ApplyChoice(settings, assignment), "");
    ASSERT_TRUE(settings.ApplyInterfaces()) << settings.ErrorText();

    // Static: the parked worker may read the capture until the process ends.
    static capture::CaptureSet* capture = nullptr;
    capture = new capture::CaptureSet(1000000);
    capture->Writer(0).LevelTo(true);
    capture->Writer(0).Extend(5000 * 100);
    capture->Writer(1).Extend(5000 * 100);
    analyzer.SetCaptureInfo(&capture->Info());
    if (analyzer.Analyzer2Marker() == 1) {
        analyzer.PrepareResults();
        EXPECT_NE(analyzer.ResultsObject(), nullptr);
    } else {
        EXPECT_EQ(analyzer.ResultsObject(), nullptr);  // made by RunAnalysis itself
    }
    ASSERT_TRUE(analyzer.StartWorker());
    ASSERT_TRUE(analyzer.WaitUntilParked(20000));
    EXPECT_NE(analyzer.StopFlag(), 0u);
    void* results = analyzer.ResultsObject();
    ASSERT_NE(results, nullptr);
    EXPECT_EQ(contract::ResultsObject(results).FrameCount(), plugin.frames);
}

INSTANTIATE_TEST_SUITE_P(BothPlugins, WorkerParking,
                         ::testing::Values(ParkCase{"unio", host_test::UnioPlugin, {"SCIO=0"}, 0},
                                           ParkCase{"jtag", host_test::JtagPlugin, {"TMS=0", "TCK=1"}, 1},
                                           ParkCase{"swd", host_test::SwdPlugin, {"SWCLK=0", "SWDIO=1"}, 0}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(PluginLoading, FileThatIsNoLibraryIsOneClearError) {
    std::string path = host_test::ScratchPath("not a plugin.dll");
    host_test::WriteTextFile(path, "this is text, not a shared library\n");
    contract::PluginLibrary library;
    std::string error = library.Load(path);
    EXPECT_EQ(error.rfind("cannot load plug-in " + path + ": ", 0), 0u) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
}

TEST(PluginLoading, LibraryWithoutTheExportsNamesThem) {
#if defined(_WIN32)
    char path[MAX_PATH] = {};
    GetModuleFileNameA(GetModuleHandleA("kernel32.dll"), path, sizeof path);
#else
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(static_cast<double (*)(double)>(&std::cos)), &info), 0);
    const char* path = info.dli_fname;
#endif
    contract::PluginLibrary library;
    std::string error = library.Load(path);
    EXPECT_NE(error.find("not an analyzer plug-in"), std::string::npos) << error;
    EXPECT_NE(error.find("GetAnalyzerName, CreateAnalyzer, DestroyAnalyzer"), std::string::npos) << error;
}

}  // namespace
