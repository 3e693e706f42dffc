// The plug-ins as the host sees them through the contract alone: exports, slot values by
// table index, host block fields, and a worker that parks at the end of a capture.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "registered_plugins.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cmath>
#include <dlfcn.h>
#endif

namespace {

// Every plug-in of the plug-in list, by its library beside the tests.
class PluginContract : public ::testing::TestWithParam<RegisteredPlugin> {};

TEST_P(PluginContract, ExportsAndSlotValuesByIndex) {
    const RegisteredPlugin& plugin = GetParam();
    contract::PluginLibrary library;
    ASSERT_EQ(library.Load(host_test::PluginPath(plugin.name)), "");
    EXPECT_STREQ(library.GetAnalyzerName(), plugin.title);

    void* object = library.CreateAnalyzer();
    ASSERT_NE(object, nullptr);
    contract::AnalyzerObject analyzer(object);
    EXPECT_GT(analyzer.MinimumSampleRate(), 0u);  // slot 3
    EXPECT_EQ(analyzer.Name(), plugin.title);     // slot 4
    EXPECT_FALSE(analyzer.WantsRerun());          // slot 5
    ASSERT_NE(analyzer.HostBlock(), nullptr);
    EXPECT_LE(analyzer.Analyzer2Marker(), 1u);
    EXPECT_NE(analyzer.SettingsObject(), nullptr);
    EXPECT_EQ(analyzer.ResultsObject(), nullptr);
    EXPECT_EQ(analyzer.StopFlag(), 0u);

    library.DestroyAnalyzer(nullptr);  // does nothing
    library.DestroyAnalyzer(object);
}

// Slot 0 called by the host itself, as one entry taking the flags word (bit 0: free).
TEST_P(PluginContract, SlotZeroDestroysAndFrees) {
    contract::PluginLibrary library;
    ASSERT_EQ(library.Load(host_test::PluginPath(GetParam().name)), "");
    for (int round = 0; round < 3; ++round) {
        void* object = library.CreateAnalyzer();
        ASSERT_NE(object, nullptr);
        contract::DestroyObject(object);
    }
}

// A capture whose channels hold constant levels, channel 0 high: the worker finds nothing
// to decode, reaches the end of channel 0 and parks, which the host sees as a non-zero
// stopFlag. Its results are there, made by slot 6 or by RunAnalysis itself, and hold at
// most the one unit that lasts the whole capture (JTAG's state visit, never left).
TEST_P(PluginContract, WorkerAtTheEndOfTheCaptureIsSeenParked) {
    contract::PluginLibrary library;
    ASSERT_EQ(library.Load(host_test::PluginPath(GetParam().name)), "");
    contract::AnalyzerObject analyzer(library.CreateAnalyzer());
    contract::SettingsObject settings(analyzer.SettingsObject());
    uint32_t next = 0;
    for (const contract::ControlView& control : settings.Controls()) {
        if (control.kind == 1) contract::SettingsObject::SelectChannel(control.object, {0, next++});
    }
    ASSERT_TRUE(settings.ApplyInterfaces()) << settings.ErrorText();

    // Static: the parked worker may read the capture until the process ends.
    static capture::CaptureSet* capture = nullptr;
    capture = new capture::CaptureSet(std::max(analyzer.MinimumSampleRate(), 1000000u));
    capture->Writer(0).LevelTo(true);
    for (uint32_t channel = 0; channel < std::max(next, 1u); ++channel) capture->Writer(channel).Extend(5000 * 100);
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
    EXPECT_LE(contract::ResultsObject(results).FrameCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(ListedPlugins, PluginContract, ::testing::ValuesIn(RegisteredPlugins),
                         [](const auto& info) { return std::string(info.param.name); });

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
