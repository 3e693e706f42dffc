#include "plugin_session.h"

#include <analyzer_framework/analyzer_settings.h>
#include <analyzer_framework/setting_interface.h>

#include "support/test_capture.h"

PluginSession::PluginSession(const PluginEntries& plugin) : plugin_(plugin), analyzer_(plugin.createAnalyzer()) {}

PluginSession::~PluginSession() { plugin_.destroyAnalyzer(analyzer_); }

bool PluginSession::AssignChannels() {
    AnalyzerSettings* settings = analyzer_->HostBlock()->settingsObject;
    const SettingsHostBlock* block = settings->HostBlock();
    uint32_t next = 0;
    for (uint32_t i = 0; i < block->controlCount; ++i) {
        AnalyzerSettingInterface* control = block->controls[i];
        if (control->InterfaceKind() != static_cast<int32_t>(ControlKind::Channel)) continue;
        static_cast<AnalyzerSettingInterfaceChannel*>(control)->SelectChannel(ChannelId(0, next++));
    }
    return settings->ApplyInterfaces();
}

CaptureInfo& PluginSession::Simulate(uint64_t samples) {
    const uint32_t minimum = analyzer_->MinimumSampleRate();
    rate_ = minimum > 1000000 ? minimum : 1000000;
    before_ = CaptureInfo{};
    before_.sampleRate = rate_;
    analyzer_->HostBlock()->captureInfo = &before_;
    SimChannel* channels = nullptr;
    const uint32_t count = analyzer_->GenerateSimulation(samples, rate_, &channels);
    capture_ = CaptureOfSimulation(channels, count, rate_);
    return capture_;
}

void PluginSession::PrepareResults() {
    if (analyzer_->HostBlock()->analyzer2Marker == 1) static_cast<Analyzer2*>(analyzer_)->PrepareResults();
}

AnalyzerResults* PluginSession::Results() const {
    return __atomic_load_n(&analyzer_->HostBlock()->resultsObject, __ATOMIC_ACQUIRE);
}
