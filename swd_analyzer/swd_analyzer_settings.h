// SWD settings: the SWCLK and SWDIO channels, and whether overrun detection is on where
// the capture starts (CTRL/STAT writes and reads in the capture then say).
#pragma once

#include <analyzer_framework/analyzer_settings.h>
#include <analyzer_framework/setting_interface.h>

constexpr const char SwdSettingsTag[] = "SwdAnalyzerSettings";

class SwdAnalyzerSettings : public AnalyzerSettings {
public:
    SwdAnalyzerSettings();
    ~SwdAnalyzerSettings();

    ANALYZER_FRAMEWORK_DELETING_DESTRUCTOR(SwdAnalyzerSettings)
    bool ApplyInterfaces() override;
    void RestoreSettings(const uint8_t* stored) override;
    SettingsBlobRecord* StoreSettings() override;

    void RefreshControls();
    void DeclareSwdChannels();
    // Block and every control allocated.
    bool IsUsable() const;

    ChannelId swclkChannel;
    ChannelId swdioChannel;
    int32_t overrunDetection;  // 0 off, 1 on

    AnalyzerSettingInterfaceChannel swclkControl;
    AnalyzerSettingInterfaceChannel swdioControl;
    AnalyzerSettingInterfaceNumberList overrunControl;
};
