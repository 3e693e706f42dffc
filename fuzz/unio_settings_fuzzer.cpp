// Any 1024 bytes restored into the UNI/O settings: stored again they restore to the same
// channel, byte for byte; applying the dialog and a short decode then run safely.
#include <cstdio>

#include "fuzzed_capture.h"
#include "settings_blob.h"
#include "unio_analyzer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const SettingsArea input = AreaFromInput(data, size);
    UnioAnalyzer* analyzer = new UnioAnalyzer();
    if (!analyzer->IsUsable()) std::abort();
    UnioAnalyzerSettings& settings = *analyzer->Settings();
    settings.RestoreSettings(input.data());
    const ChannelId restored = settings.channel;

    const SettingsArea stored = AreaFromRecord(settings.StoreSettings());
    UnioAnalyzerSettings again;
    again.RestoreSettings(stored.data());
    if (!SameChannel(again.channel, restored)) {
        std::fprintf(stderr, "channel %u restored as %u after a store\n", restored.channelIndex,
                     again.channel.channelIndex);
        std::abort();
    }
    if (!SameRecord(again.StoreSettings(), settings.StoreSettings())) {
        std::fprintf(stderr, "store, restore, store is not byte-identical\n");
        std::abort();
    }

    // The dialog shows the restored channel; applying it unchanged keeps it.
    if (settings.ApplyInterfaces() && settings.channel.channelIndex != restored.channelIndex) {
        std::fprintf(stderr, "applying the restored dialog moved the channel %u to %u\n", restored.channelIndex,
                     settings.channel.channelIndex);
        std::abort();
    }

    TestCapture capture(1000000);
    DrawBusyCapture(capture, 3000);
    analyzer->PrepareResults();
    RunToParkHere(*analyzer, capture.Info());
    if (analyzer->HostBlock()->stopFlag == 0) std::abort();
    analyzer->DeletingDestructor(1);
    return 0;
}
