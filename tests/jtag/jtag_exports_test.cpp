// The plug-in's entry points and slot table, called the way the host calls them.
#include "exports.cpp"

#include <gtest/gtest.h>

#include "support/slot_call.h"
#include <platform/platform.h>

#include "support/test_capture.h"

namespace {

using DestructorSlot = void*(SLOT_CALL*)(void*, uint32_t);
using RateSlot = uint32_t(SLOT_CALL*)(void*);
using NameSlot = const char*(SLOT_CALL*)(void*);
using RerunSlot = bool(SLOT_CALL*)(void*);
using SimulationSlot = uint32_t(SLOT_CALL*)(void*, uint64_t, uint32_t, SimChannel**);

// The methods are reached by slot number, as the host does, so reordering the virtual methods
// breaks this test even though the code would still compile.
TEST(JtagExports, NameAndSlotValuesThroughTheTable) {
    EXPECT_STREQ(GetAnalyzerName(), "JTAG");
    Analyzer* analyzer = CreateAnalyzer();
    ASSERT_NE(analyzer, nullptr);
    // Two const char pointers are compared by address here, so the slot must return the very same
    // string that the entry point returns.
    EXPECT_EQ(SlotOf<NameSlot>(analyzer, 4)(analyzer), GetAnalyzerName());
    EXPECT_EQ(SlotOf<RateSlot>(analyzer, 3)(analyzer), 9600u);
    EXPECT_FALSE(SlotOf<RerunSlot>(analyzer, 5)(analyzer));

    const AnalyzerHostBlock* block = analyzer->HostBlock();
    EXPECT_EQ(block->analyzer2Marker, 0u);
    EXPECT_EQ(block->settingsObject, &static_cast<JtagAnalyzer*>(analyzer)->settings);
    // The results object does not exist until a decode has run.
    EXPECT_EQ(block->resultsObject, nullptr);

    // No DestroyAnalyzer follows for this object, so the slot call has to end its life. The next
    // line checks that destroying null is accepted.
    SlotOf<DestructorSlot>(analyzer, 0)(analyzer, 1);
    DestroyAnalyzer(nullptr);
}

TEST(JtagExports, SimulationSlotGivesOneChannelPerAssignedLine) {
    for (bool all : {false, true}) {
        Analyzer* analyzer = CreateAnalyzer();
        ASSERT_NE(analyzer, nullptr);
        JtagAnalyzerSettings& settings = static_cast<JtagAnalyzer*>(analyzer)->settings;
        settings.tmsChannel = ChannelId(0, 0);
        settings.tckChannel = ChannelId(0, 1);
        if (all) {
            settings.tdiChannel = ChannelId(0, 2);
            settings.tdoChannel = ChannelId(0, 3);
            settings.trstChannel = ChannelId(0, 4);
        }
        TestCapture capture(1000000);
        // The analyzer keeps a pointer to a local object, so it is destroyed before the capture
        // goes out of scope at the end of the loop body.
        analyzer->HostBlock()->captureInfo = &capture.Info();
        SimChannel* channels = nullptr;
        EXPECT_EQ(SlotOf<SimulationSlot>(analyzer, 2)(analyzer, 1000, 1000000, &channels), all ? 5u : 2u);
        EXPECT_NE(channels, nullptr);
        DestroyAnalyzer(analyzer);
    }
}

}  // namespace
