// JTAG settings: five channels, the TAP initial state and the two shift bit orders.
#pragma once

#include <analyzer_framework/analyzer_settings.h>
#include <analyzer_framework/setting_interface.h>

// Holds each setting twice, as a plain value and as the control the host shows. ApplyInterfaces
// copies the selections into the values once they have passed its checks, RefreshControls goes the
// other way, and the stored blob carries the values.
class JtagAnalyzerSettings : public AnalyzerSettings {
public:
    JtagAnalyzerSettings();
    ~JtagAnalyzerSettings();

    ANALYZER_FRAMEWORK_DELETING_DESTRUCTOR(JtagAnalyzerSettings)
    bool ApplyInterfaces() override;
    void RestoreSettings(const uint8_t* stored) override;
    SettingsBlobRecord* StoreSettings() override;

    void RefreshControls();
    // Reads the channel values, so it has to run after they change; until then the base reports
    // the former list.
    void DeclareJtagChannels();
    // Block and every control allocated.
    bool IsUsable() const;

    ChannelId tmsChannel;
    ChannelId tckChannel;
    ChannelId tdiChannel;
    ChannelId tdoChannel;
    ChannelId trstChannel;
    int32_t initialState;
    int32_t irBitOrder;
    int32_t drBitOrder;

    AnalyzerSettingInterfaceChannel tmsControl;
    AnalyzerSettingInterfaceChannel tckControl;
    AnalyzerSettingInterfaceChannel tdiControl;
    AnalyzerSettingInterfaceChannel tdoControl;
    AnalyzerSettingInterfaceChannel trstControl;
    AnalyzerSettingInterfaceNumberList initialStateControl;
    AnalyzerSettingInterfaceNumberList irBitOrderControl;
    AnalyzerSettingInterfaceNumberList drBitOrderControl;
};
