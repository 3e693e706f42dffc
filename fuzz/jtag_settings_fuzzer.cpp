// Any 1024 bytes restored into the JTAG settings: stored again they restore to the same
// values, byte for byte; applying the dialog and a short decode then run safely.
#include <cstdio>

#include "fuzzed_capture.h"
#include "jtag_analyzer.h"
#include "settings_blob.h"

namespace {

// A copy of the settings, kept so that later calls on the same object can be compared with what
// was first restored.
struct JtagValues {
    ChannelId channels[5];
    int32_t initialState;
    int32_t irBitOrder;
    int32_t drBitOrder;
};

JtagValues ValuesOf(const JtagAnalyzerSettings& s) {
    return {{s.tmsChannel, s.tckChannel, s.tdiChannel, s.tdoChannel, s.trstChannel},
            s.initialState,
            s.irBitOrder,
            s.drBitOrder};
}

// compareDevices is false for the dialog check, where only the channel index has to survive.
bool SameValues(const JtagValues& a, const JtagValues& b, bool compareDevices) {
    for (int i = 0; i < 5; ++i) {
        if (a.channels[i].channelIndex != b.channels[i].channelIndex) return false;
        if (compareDevices && a.channels[i].deviceId != b.channels[i].deviceId) return false;
    }
    return a.initialState == b.initialState && a.irBitOrder == b.irBitOrder && a.drBitOrder == b.drBitOrder;
}

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const SettingsArea input = AreaFromInput(data, size);
    auto* analyzer = new JtagAnalyzer();
    if (!analyzer->IsUsable()) std::abort();
    JtagAnalyzerSettings& settings = analyzer->settings;
    settings.RestoreSettings(input.data());
    const JtagValues restored = ValuesOf(settings);
    if (restored.initialState < 0 || restored.initialState > 15) Fail("restored initial state out of range");
    if (restored.irBitOrder < 0 || restored.irBitOrder > 1 || restored.drBitOrder < 0 || restored.drBitOrder > 1) {
        Fail("restored bit order out of range");
    }

    // The record may be shorter than the area; the rest stays zero.
    const SettingsArea stored = AreaFromRecord(settings.StoreSettings());
    JtagAnalyzerSettings again;
    again.RestoreSettings(stored.data());
    if (!SameValues(ValuesOf(again), restored, true)) Fail("a stored blob restores to other values");
    // Comparing the bytes as well catches differences in length or in stored data that JtagValues
    // does not hold.
    if (!SameRecord(again.StoreSettings(), settings.StoreSettings()))
        Fail("store, restore, store is not byte-identical");

    // The dialog shows the restored values; applying it unchanged keeps them.
    if (settings.ApplyInterfaces() && !SameValues(ValuesOf(settings), restored, false)) {
        Fail("applying the restored dialog changed the settings");
    }

    TestCapture capture(1000000);
    // Channel 0 toggles every 3 samples and channel 15 every 3 + 15 * 7 = 108, so a restored
    // channel from 0 to 15 has edges to decode.
    DrawBusyCapture(capture, 3000);
    RunToParkHere(*analyzer, capture.Info());
    // A stop flag still at zero means the worker did not park.
    if (analyzer->HostBlock()->stopFlag == 0) std::abort();
    // Comes last because settings refers into the analyzer that this destroys.
    analyzer->DeletingDestructor(1);
    return 0;
}
