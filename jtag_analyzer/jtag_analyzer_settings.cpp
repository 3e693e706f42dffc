#include "jtag_analyzer_settings.h"

#include <analyzer_framework/settings_archive.h>

#include "tap_state.h"

namespace {

constexpr uint32_t JtagChannelCount = 5;

struct ChannelControlSetup {
    const char* title;
    const char* tooltip;
    bool optional;
};

// TMS, TCK, TDI, TDO, TRST: the reported labels are the titles.
constexpr ChannelControlSetup ChannelSetups[JtagChannelCount] = {
    {"TMS", "JTAG Test mode select", false},
    {"TCK", "JTAG Test clock", false},
    {"TDI", "JTAG Test data input", true},
    {"TDO", "JTAG Test data output", true},
    {"TRST", "JTAG Test reset", true},
};

constexpr const char MissingClockMessage[] = "Please select inputs for TMS and TCK channels.";
constexpr const char DuplicateMessage[] = "Please select different channels for each input.";
constexpr const char InitialStateMessage[] = "Please select a TAP initial state from the list.";
constexpr const char BitOrderMessage[] = "Please select a bit order from the list.";

// Truncates value toward zero into result when that lands within low..high. NaN, the
// infinities and far values fail without the undefined double-to-int conversion.
bool TruncateInRange(double value, int32_t low, int32_t high, int32_t& result) {
    if (!(value > low - 1.0 && value < high + 1.0)) return false;
    result = static_cast<int32_t>(value);
    return true;
}

void SetUpBitOrderControl(AnalyzerSettingInterfaceNumberList& control, const char* title, const char* tooltip,
                          const char* mostFirstTooltip, const char* leastFirstTooltip, int32_t order) {
    control.SetCaption(title, tooltip);
    control.AddChoice(MostSignificantFirst, "Most significant bit first", mostFirstTooltip);
    control.AddChoice(LeastSignificantFirst, "Least significant bit first", leastFirstTooltip);
    control.SelectValue(order);
}

}  // namespace

JtagAnalyzerSettings::JtagAnalyzerSettings()
    : tmsChannel(NoChannel),
      tckChannel(NoChannel),
      tdiChannel(NoChannel),
      tdoChannel(NoChannel),
      trstChannel(NoChannel),
      initialState(RunTestIdle),
      irBitOrder(MostSignificantFirst),
      drBitOrder(MostSignificantFirst) {
    AnalyzerSettingInterfaceChannel* channelControls[JtagChannelCount] = {&tmsControl, &tckControl, &tdiControl,
                                                                         &tdoControl, &trstControl};
    const ChannelId* channels[JtagChannelCount] = {&tmsChannel, &tckChannel, &tdiChannel, &tdoChannel,
                                                   &trstChannel};
    for (uint32_t i = 0; i < JtagChannelCount; ++i) {
        channelControls[i]->SetCaption(ChannelSetups[i].title, ChannelSetups[i].tooltip);
        channelControls[i]->SelectChannel(*channels[i]);
        if (ChannelSetups[i].optional) channelControls[i]->AllowNoChannel(true);
    }

    initialStateControl.SetCaption("TAP initial state", "JTAG TAP controller initial state");
    for (uint32_t state = 0; state < TapStateCount; ++state)
        initialStateControl.AddChoice(state, TapStateName(state), TapStateName(state));
    initialStateControl.SelectValue(initialState);

    SetUpBitOrderControl(irBitOrderControl, "Shift-IR bit order", "Instruction register shift bit order",
                         "Instruction register shift MOST significant bit first",
                         "Instruction register shift LEAST significant bit first", irBitOrder);
    SetUpBitOrderControl(drBitOrderControl, "Shift-DR bit order", "Data register shift bit order",
                         "Data register shift MOST significant bit first",
                         "Data register shift LEAST significant bit first", drBitOrder);

    for (AnalyzerSettingInterfaceChannel* control : channelControls) RegisterInterface(control);
    RegisterInterface(&initialStateControl);
    RegisterInterface(&irBitOrderControl);
    RegisterInterface(&drBitOrderControl);

    AddExportChoice(0, "Export as text/csv file");
    AddExportFileType(0, "csv", "csv");
    AddExportFileType(0, "text", "txt");

    ResetChannelList();
    for (uint32_t i = 0; i < JtagChannelCount; ++i) DeclareChannel(*channels[i], ChannelSetups[i].title, false);
}

// The controls are members: C++ destroys them in reverse order (drBitOrderControl first)
// before the base releases its block.
JtagAnalyzerSettings::~JtagAnalyzerSettings() = default;

bool JtagAnalyzerSettings::IsUsable() const {
    return AnalyzerSettings::IsUsable() && tmsControl.IsUsable() && tckControl.IsUsable() && tdiControl.IsUsable() &&
           tdoControl.IsUsable() && trstControl.IsUsable() && initialStateControl.IsUsable() &&
           irBitOrderControl.IsUsable() && drBitOrderControl.IsUsable() &&
           HostBlock()->channelCount == JtagChannelCount;
}

bool JtagAnalyzerSettings::ApplyInterfaces() {
    const ChannelId chosen[JtagChannelCount] = {tmsControl.SelectedChannel(), tckControl.SelectedChannel(),
                                                tdiControl.SelectedChannel(), tdoControl.SelectedChannel(),
                                                trstControl.SelectedChannel()};
    if (chosen[0] == NoChannel || chosen[1] == NoChannel) {
        SetErrorMessage(MissingClockMessage);
        return false;
    }
    if (HasDuplicateChannels(chosen, JtagChannelCount)) {
        SetErrorMessage(DuplicateMessage);
        return false;
    }
    // The host writes one of the offered values; anything else is refused rather than
    // guessed at, since the decoder can start only in a real state.
    int32_t state = 0;
    int32_t irOrder = 0;
    int32_t drOrder = 0;
    if (!TruncateInRange(initialStateControl.SelectedValue(), 0, TapStateCount - 1, state)) {
        SetErrorMessage(InitialStateMessage);
        return false;
    }
    if (!TruncateInRange(irBitOrderControl.SelectedValue(), MostSignificantFirst, LeastSignificantFirst, irOrder) ||
        !TruncateInRange(drBitOrderControl.SelectedValue(), MostSignificantFirst, LeastSignificantFirst, drOrder)) {
        SetErrorMessage(BitOrderMessage);
        return false;
    }

    tmsChannel = chosen[0];
    tckChannel = chosen[1];
    tdiChannel = chosen[2];
    tdoChannel = chosen[3];
    trstChannel = chosen[4];
    DeclareJtagChannels();
    initialState = state;
    irBitOrder = irOrder;
    drBitOrder = drOrder;
    return true;
}

void JtagAnalyzerSettings::DeclareJtagChannels() {
    ResetChannelList();
    DeclareChannel(tmsChannel, "TMS", true);
    DeclareChannel(tckChannel, "TCK", true);
    DeclareChannel(tdiChannel, "TDI", tdiChannel != NoChannel);
    DeclareChannel(tdoChannel, "TDO", tdoChannel != NoChannel);
    DeclareChannel(trstChannel, "TRST", trstChannel != NoChannel);
}

void JtagAnalyzerSettings::RestoreSettings(const uint8_t* stored) {
    SettingsArchive archive;
    archive.LoadBlob(stored);
    archive.ReadChannel(tmsChannel);
    archive.ReadChannel(tckChannel);
    archive.ReadChannel(tdiChannel);
    archive.ReadChannel(tdoChannel);
    archive.ReadChannel(trstChannel);
    // Out-of-range numbers are skipped one by one; each keeps its previous value.
    uint32_t number = 0;
    if (archive.ReadNumber(number) && number < TapStateCount) initialState = static_cast<int32_t>(number);
    if (archive.ReadNumber(number) && number <= 1) irBitOrder = static_cast<int32_t>(number);
    if (archive.ReadNumber(number) && number <= 1) drBitOrder = static_cast<int32_t>(number);
    DeclareJtagChannels();
    RefreshControls();
}

void JtagAnalyzerSettings::RefreshControls() {
    tmsControl.SelectChannel(tmsChannel);
    tckControl.SelectChannel(tckChannel);
    tdiControl.SelectChannel(tdiChannel);
    tdoControl.SelectChannel(tdoChannel);
    trstControl.SelectChannel(trstChannel);
    initialStateControl.SelectValue(initialState);
    irBitOrderControl.SelectValue(irBitOrder);
    drBitOrderControl.SelectValue(drBitOrder);
}

SettingsBlobRecord* JtagAnalyzerSettings::StoreSettings() {
    SettingsArchive archive;
    archive.WriteChannel(tmsChannel);
    archive.WriteChannel(tckChannel);
    archive.WriteChannel(tdiChannel);
    archive.WriteChannel(tdoChannel);
    archive.WriteChannel(trstChannel);
    archive.WriteNumber(static_cast<uint32_t>(initialState));
    archive.WriteNumber(static_cast<uint32_t>(irBitOrder));
    archive.WriteNumber(static_cast<uint32_t>(drBitOrder));
    return PublishSettingsBlob(archive.RawBlob());
}
