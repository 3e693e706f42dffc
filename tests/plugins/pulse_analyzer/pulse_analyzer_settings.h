// The one setting of the pulse-width analyzer: its channel.
#pragma once

#include <analyzer_framework/analyzer_settings.h>
#include <analyzer_framework/setting_interface.h>

class PulseAnalyzerSettings : public AnalyzerSettings {
public:
    PulseAnalyzerSettings();
    ~PulseAnalyzerSettings();

    ANALYZER_FRAMEWORK_DELETING_DESTRUCTOR(PulseAnalyzerSettings)
    bool ApplyInterfaces() override;
    void RestoreSettings(const uint8_t* stored) override;
    SettingsBlobRecord* StoreSettings() override;

    // Block and control both allocated.
    bool IsUsable() const;

    ChannelId channel;
    AnalyzerSettingInterfaceChannel control;
};
