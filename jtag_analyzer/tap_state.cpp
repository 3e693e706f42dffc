#include "tap_state.h"

namespace {

struct TapSuccessors {
    int32_t tmsLow;
    int32_t tmsHigh;
};

// The IEEE 1149.1 state diagram, indexed by TapState.
constexpr TapSuccessors NextStateTable[TapStateCount] = {
    {RunTestIdle, TestLogicReset},  // Test-Logic-Reset
    {RunTestIdle, SelectDrScan},    // Run-Test/Idle
    {CaptureDr, SelectIrScan},      // Select-DR-Scan
    {ShiftDr, Exit1Dr},             // Capture-DR
    {ShiftDr, Exit1Dr},             // Shift-DR
    {PauseDr, UpdateDr},            // Exit1-DR
    {PauseDr, Exit2Dr},             // Pause-DR
    {ShiftDr, UpdateDr},            // Exit2-DR
    {RunTestIdle, SelectDrScan},    // Update-DR
    {CaptureIr, TestLogicReset},    // Select-IR-Scan
    {ShiftIr, Exit1Ir},             // Capture-IR
    {ShiftIr, Exit1Ir},             // Shift-IR
    {PauseIr, UpdateIr},            // Exit1-IR
    {PauseIr, Exit2Ir},             // Pause-IR
    {ShiftIr, UpdateIr},            // Exit2-IR
    {RunTestIdle, SelectDrScan},    // Update-IR
};

constexpr const char* LongNames[TapStateCount] = {
    "Test-Logic-Reset", "Run-Test/Idle", "Select-DR-Scan", "Capture-DR", "Shift-DR",   "Exit1-DR",
    "Pause-DR",         "Exit2-DR",      "Update-DR",      "Select-IR-Scan", "Capture-IR", "Shift-IR",
    "Exit1-IR",         "Pause-IR",      "Exit2-IR",       "Update-IR",
};

constexpr const char* ShortNames[TapStateCount] = {
    "TstLogRst", "RunTstIdl", "SelDRScn", "CapDR", "ShDR",  "Ex1DR", "PsDR",  "Ex2DR",
    "UpdDR",     "SelIRScn",  "CapIR",    "ShIR",  "Ex1IR", "PsIR",  "Ex2IR", "UpdIR",
};

// Every successor is itself a state, so stepping never leaves the table.
constexpr bool SuccessorsInRange() {
    for (const TapSuccessors& next : NextStateTable) {
        if (next.tmsLow < 0 || next.tmsLow >= static_cast<int32_t>(TapStateCount)) return false;
        if (next.tmsHigh < 0 || next.tmsHigh >= static_cast<int32_t>(TapStateCount)) return false;
    }
    return true;
}
static_assert(SuccessorsInRange());
static_assert(NextStateTable[SelectIrScan].tmsHigh == TestLogicReset);

}  // namespace

int32_t NextTapState(int32_t state, Level tms) {
    // A value outside 0..15 is no state the decoder can follow: take it as reset, the
    // state a TAP powers up in, so the next steps run through the table again.
    if (static_cast<uint32_t>(state) >= TapStateCount) return TestLogicReset;
    const TapSuccessors& next = NextStateTable[state];
    return tms == Level::High ? next.tmsHigh : next.tmsLow;
}

const char* TapStateName(uint32_t state) { return state < TapStateCount ? LongNames[state] : "<undefined>"; }

const char* TapStateShortName(uint32_t state) { return state < TapStateCount ? ShortNames[state] : "<undef>"; }
