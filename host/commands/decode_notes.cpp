#include "commands/decode_notes.h"

#include <cstdio>
#include <string>

#include "contract/run_store_view.h"

namespace commands {
namespace {

// As the largest uint32_t it also fails the range checks against ChannelCount, so an unassigned
// line can be passed to ShapeOf as it is.
constexpr uint32_t NoInput = 0xFFFFFFFFu;

// The capture channel a channel picker of this title holds, or NoInput.
uint32_t InputChannel(const std::vector<contract::ControlView>& controls, const char* title) {
    // The title must match exactly, and the first match decides, even when its channel is
    // unassigned.
    for (const contract::ControlView& control : controls)
        if (control.kind == static_cast<int32_t>(contract::ControlKind::Channel) && control.title == title)
            return contract::IsNoChannel(control.channel) ? NoInput : control.channel.channelIndex;
    return NoInput;
}

// The defaults describe a channel that is out of range or not captured, so test present before
// reading startsHigh as a real low level.
struct ChannelShape {
    bool present = false;
    bool startsHigh = false;
    uint64_t changes = 0;
};

// Level changes of a captured channel, counted up to a limit.
ChannelShape ShapeOf(capture::CaptureSet& capture, uint32_t channel, uint64_t limit) {
    ChannelShape shape;
    if (channel >= contract::ChannelCount || !capture.HasChannel(channel)) return shape;
    const contract::RunStoreSnapshot store = contract::SnapshotOf(capture.Info(), channel);
    shape.present = store.chunkTable != nullptr;
    if (!shape.present || store.runCount == 0) return shape;
    uint32_t previous = contract::RunWordAt(store, 0) & contract::RunLevelBit;
    shape.startsHigh = previous != 0;
    // Only a level that differs from the run before counts, so high, high, low gives 1. The limit
    // ends the walk early on long captures.
    for (uint32_t n = 1; n < store.runCount && shape.changes < limit; ++n) {
        const uint32_t level = contract::RunWordAt(store, n) & contract::RunLevelBit;
        if (level != previous) ++shape.changes;
        previous = level;
    }
    return shape;
}

std::string ChannelName(uint32_t channel) { return "channel " + std::to_string(channel); }

std::vector<std::string> JtagNotes(const contract::SettingsObject& settings, capture::CaptureSet& capture,
                                   const DecodeResults& results, const FrameCensus& census) {
    std::vector<std::string> notes;
    const std::vector<contract::ControlView> controls = settings.Controls();
    const uint32_t trst = InputChannel(controls, "TRST"), tck = InputChannel(controls, "TCK"),
                   tms = InputChannel(controls, "TMS"), tdi = InputChannel(controls, "TDI"),
                   tdo = InputChannel(controls, "TDO");
    if (trst != NoInput) {
        ChannelShape shape = ShapeOf(capture, trst, 1);
        if (shape.present && !shape.startsHigh && shape.changes == 0) {
            notes.push_back("TRST (" + ChannelName(trst) +
                            ") is low for the whole capture: the TAP is held in Test-Logic-Reset and no scan "
                            "is decoded; give --set TRST=none if that line is not the TAP's reset");
            return notes;
        }
    }
    // Two-wire debug traffic on the TMS and TCK lines: the data line changes on a large part
    // of the clocks, while TDI and TDO (where there are any) never change.
    const uint64_t clocks = tck < contract::ChannelCount ? results.MarkerCount(tck) : 0;
    if (clocks >= 64 && tms != NoInput && tms != tck) {
        const uint64_t tmsChanges = ShapeOf(capture, tms, clocks).changes;
        bool dataStill = true;
        for (uint32_t line : {tdi, tdo})
            if (line != NoInput && ShapeOf(capture, line, 1).changes > 0) dataStill = false;
        if (dataStill && tmsChanges * 10 > clocks * 3) {
            char percent[16];
            std::snprintf(percent, sizeof percent, "%.0f%%", 100.0 * static_cast<double>(tmsChanges) / clocks);
            notes.push_back(
                std::string("TMS changes on ") + percent + " of the TCK clocks while " +
                (tdi == NoInput && tdo == NoInput ? "no TDI or TDO is assigned" : "TDI and TDO never change") +
                ": is this four-wire JTAG? Two-wire debug traffic (SWD, cJTAG) does not decode as "
                "JTAG");
        }
    }
    if (notes.empty() && census.frames > 0 && census.shiftFrames == 0)
        notes.push_back(
            "no IR or DR scan is reached in this capture (no Shift-IR or Shift-DR frame): check that "
            "TMS and TCK are on the right channels (--set TMS=N --set TCK=N)");
    return notes;
}

}  // namespace

std::vector<std::string> CaptureNotes(const contract::AnalyzerFacts* facts, const contract::SettingsObject& settings,
                                      capture::CaptureSet& capture, const DecodeResults& results,
                                      const FrameCensus& census) {
    if (facts && std::string(facts->name) == "JTAG") return JtagNotes(settings, capture, results, census);
    return {};
}

}  // namespace commands
