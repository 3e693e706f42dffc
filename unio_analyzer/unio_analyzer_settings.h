// The one setting of the UNI/O analyzer: the SCIO channel.
#pragma once

#include <analyzer_framework/analyzer_settings.h>
#include <analyzer_framework/setting_interface.h>

class UnioAnalyzerSettings : public AnalyzerSettings {
public:
    UnioAnalyzerSettings();
    ~UnioAnalyzerSettings();

    ANALYZER_FRAMEWORK_DELETING_DESTRUCTOR(UnioAnalyzerSettings)
    bool ApplyInterfaces() override;
    void RestoreSettings(const uint8_t* stored) override;
    SettingsBlobRecord* StoreSettings() override;

    // Block and control both allocated.
    bool IsUsable() const;

    ChannelId channel;                                // the SCIO channel
    AnalyzerSettingInterfaceChannel* channelControl;  // owned
};

constexpr const char UnioSettingsTag[] = "VorlixUnioAnalyzer";
