#include "jtag_analyzer_settings.h"

#include <array>
#include <iterator>

#include <analyzer_framework/settings_blob_layout.h>

#include "tap_state.h"

namespace {

// The five inputs, in the order of the controls, the reported channels and the blob: the
// control's title and tooltip, whether it may stay at NoChannel, the reported label, and
// the value and control each one lives in.
struct JtagChannelRow {
    const char* title;
    const char* tooltip;
    bool mayBeNone;
    const char* label;
    ChannelId JtagAnalyzerSettings::*channel;
    AnalyzerSettingInterfaceChannel JtagAnalyzerSettings::*control;
};

constexpr JtagChannelRow JtagChannels[] = {
    {"TMS", "JTAG Test mode select", false, "TMS", &JtagAnalyzerSettings::tmsChannel,
     &JtagAnalyzerSettings::tmsControl},
    {"TCK", "JTAG Test clock", false, "TCK", &JtagAnalyzerSettings::tckChannel, &JtagAnalyzerSettings::tckControl},
    {"TDI", "JTAG Test data input", true, "TDI", &JtagAnalyzerSettings::tdiChannel, &JtagAnalyzerSettings::tdiControl},
    {"TDO", "JTAG Test data output", true, "TDO", &JtagAnalyzerSettings::tdoChannel, &JtagAnalyzerSettings::tdoControl},
    {"TRST", "JTAG Test reset", true, "TRST", &JtagAnalyzerSettings::trstChannel, &JtagAnalyzerSettings::trstControl},
};
constexpr uint32_t JtagChannelCount = std::size(JtagChannels);

// The blob: the five channels in row order, then the initial state and both bit orders,
// each number taken on restore only when it is one the controls offer.
using JtagBlobItem = BlobItem<JtagAnalyzerSettings>;
constexpr auto JtagBlobLayout = [] {
    std::array<JtagBlobItem, JtagChannelCount + 3> items{};
    for (uint32_t i = 0; i < JtagChannelCount; ++i) items[i] = JtagBlobItem::Channel(JtagChannels[i].channel);
    items[JtagChannelCount] = JtagBlobItem::Number(&JtagAnalyzerSettings::initialState, TapStateCount);
    items[JtagChannelCount + 1] = JtagBlobItem::Number(&JtagAnalyzerSettings::irBitOrder, LeastSignificantFirst + 1);
    items[JtagChannelCount + 2] = JtagBlobItem::Number(&JtagAnalyzerSettings::drBitOrder, LeastSignificantFirst + 1);
    return items;
}();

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
    for (const JtagChannelRow& row : JtagChannels) {
        AnalyzerSettingInterfaceChannel& control = this->*row.control;
        control.SetCaption(row.title, row.tooltip);
        control.SelectChannel(this->*row.channel);
        if (row.mayBeNone) control.AllowNoChannel(true);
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

    for (const JtagChannelRow& row : JtagChannels) RegisterInterface(&(this->*row.control));
    RegisterInterface(&initialStateControl);
    RegisterInterface(&irBitOrderControl);
    RegisterInterface(&drBitOrderControl);

    AddExportChoice(0, "Export as text/csv file");
    AddExportFileType(0, "csv", "csv");
    AddExportFileType(0, "text", "txt");

    ResetChannelList();
    for (const JtagChannelRow& row : JtagChannels) DeclareChannel(this->*row.channel, row.label, false);
}

// The controls are members: C++ destroys them in reverse order (drBitOrderControl first)
// before the base releases its block.
JtagAnalyzerSettings::~JtagAnalyzerSettings() = default;

bool JtagAnalyzerSettings::IsUsable() const {
    for (const JtagChannelRow& row : JtagChannels) {
        if (!(this->*row.control).IsUsable()) return false;
    }
    return AnalyzerSettings::IsUsable() && initialStateControl.IsUsable() && irBitOrderControl.IsUsable() &&
           drBitOrderControl.IsUsable() && HostBlock()->channelCount == JtagChannelCount;
}

bool JtagAnalyzerSettings::ApplyInterfaces() {
    ChannelId chosen[JtagChannelCount];
    for (uint32_t i = 0; i < JtagChannelCount; ++i) {
        chosen[i] = (this->*JtagChannels[i].control).SelectedChannel();
        if (!JtagChannels[i].mayBeNone && chosen[i] == NoChannel) {
            SetErrorMessage(MissingClockMessage);
            return false;
        }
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

    for (uint32_t i = 0; i < JtagChannelCount; ++i) this->*JtagChannels[i].channel = chosen[i];
    DeclareJtagChannels();
    initialState = state;
    irBitOrder = irOrder;
    drBitOrder = drOrder;
    return true;
}

// A required input is reported as used whatever it holds; an optional one when it names a channel.
void JtagAnalyzerSettings::DeclareJtagChannels() {
    ResetChannelList();
    for (const JtagChannelRow& row : JtagChannels) {
        const ChannelId& channel = this->*row.channel;
        DeclareChannel(channel, row.label, !row.mayBeNone || channel != NoChannel);
    }
}

void JtagAnalyzerSettings::RestoreSettings(const uint8_t* stored) {
    SettingsArchive archive;
    archive.LoadBlob(stored);
    // Out-of-range numbers are skipped one by one; each keeps its previous value.
    ReadBlobItems(archive, *this, JtagBlobLayout);
    DeclareJtagChannels();
    RefreshControls();
}

void JtagAnalyzerSettings::RefreshControls() {
    for (const JtagChannelRow& row : JtagChannels) (this->*row.control).SelectChannel(this->*row.channel);
    initialStateControl.SelectValue(initialState);
    irBitOrderControl.SelectValue(irBitOrder);
    drBitOrderControl.SelectValue(drBitOrder);
}

SettingsBlobRecord* JtagAnalyzerSettings::StoreSettings() {
    SettingsArchive archive;
    WriteBlobItems(archive, *this, JtagBlobLayout);
    return PublishSettingsBlob(archive.RawBlob());
}
