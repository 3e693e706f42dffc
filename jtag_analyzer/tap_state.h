// The IEEE 1149.1 TAP controller: state numbers, names and successors, as one table.
#pragma once

#include <cstdint>

#include <analyzer_framework/types.h>

enum TapState : int32_t {
    TestLogicReset = 0,
    RunTestIdle = 1,
    SelectDrScan = 2,
    CaptureDr = 3,
    ShiftDr = 4,
    Exit1Dr = 5,
    PauseDr = 6,
    Exit2Dr = 7,
    UpdateDr = 8,
    SelectIrScan = 9,
    CaptureIr = 10,
    ShiftIr = 11,
    Exit1Ir = 12,
    PauseIr = 13,
    Exit2Ir = 14,
    UpdateIr = 15,
};
constexpr uint32_t TapStateCount = 16;

// One row per state: its successors for the TMS level sampled on a rising TCK edge, and
// its long and short names.
struct TapStateRow {
    TapState state;
    TapState tmsLow;
    TapState tmsHigh;
    const char* longName;
    const char* shortName;
};

// The IEEE 1149.1 state diagram; row i is state i.
inline constexpr TapStateRow TapStates[TapStateCount] = {
    {TestLogicReset, RunTestIdle, TestLogicReset, "Test-Logic-Reset", "TstLogRst"},
    {RunTestIdle, RunTestIdle, SelectDrScan, "Run-Test/Idle", "RunTstIdl"},
    {SelectDrScan, CaptureDr, SelectIrScan, "Select-DR-Scan", "SelDRScn"},
    {CaptureDr, ShiftDr, Exit1Dr, "Capture-DR", "CapDR"},
    {ShiftDr, ShiftDr, Exit1Dr, "Shift-DR", "ShDR"},
    {Exit1Dr, PauseDr, UpdateDr, "Exit1-DR", "Ex1DR"},
    {PauseDr, PauseDr, Exit2Dr, "Pause-DR", "PsDR"},
    {Exit2Dr, ShiftDr, UpdateDr, "Exit2-DR", "Ex2DR"},
    {UpdateDr, RunTestIdle, SelectDrScan, "Update-DR", "UpdDR"},
    {SelectIrScan, CaptureIr, TestLogicReset, "Select-IR-Scan", "SelIRScn"},
    {CaptureIr, ShiftIr, Exit1Ir, "Capture-IR", "CapIR"},
    {ShiftIr, ShiftIr, Exit1Ir, "Shift-IR", "ShIR"},
    {Exit1Ir, PauseIr, UpdateIr, "Exit1-IR", "Ex1IR"},
    {PauseIr, PauseIr, Exit2Ir, "Pause-IR", "PsIR"},
    {Exit2Ir, ShiftIr, UpdateIr, "Exit2-IR", "Ex2IR"},
    {UpdateIr, RunTestIdle, SelectDrScan, "Update-IR", "UpdIR"},
};

constexpr bool RowsFollowTheStateNumbers() {
    for (uint32_t i = 0; i < TapStateCount; ++i) {
        const TapStateRow& row = TapStates[i];
        if (row.state != static_cast<int32_t>(i)) return false;
        if (row.tmsLow < 0 || row.tmsLow >= static_cast<int32_t>(TapStateCount)) return false;
        if (row.tmsHigh < 0 || row.tmsHigh >= static_cast<int32_t>(TapStateCount)) return false;
    }
    return true;
}
static_assert(RowsFollowTheStateNumbers(), "row i must be state i, and every successor a state");

// Successor of state for the TMS level sampled on a rising TCK edge. A value outside
// 0..15 is no state the decoder can follow: it is taken as reset, the state a TAP powers
// up in, so the next steps run through the table again.
constexpr int32_t NextTapState(int32_t state, Level tms) {
    if (static_cast<uint32_t>(state) >= TapStateCount) return TestLogicReset;
    const TapStateRow& row = TapStates[state];
    return tms == Level::High ? row.tmsHigh : row.tmsLow;
}
// Long and short names; "<undefined>" / "<undef>" above 15.
constexpr const char* TapStateName(uint32_t state) {
    return state < TapStateCount ? TapStates[state].longName : "<undefined>";
}
constexpr const char* TapStateShortName(uint32_t state) {
    return state < TapStateCount ? TapStates[state].shortName : "<undef>";
}
