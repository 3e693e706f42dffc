// The IEEE 1149.1 TAP controller: state numbers, names and successors.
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

// Successor of state for the TMS level sampled on a rising TCK edge.
int32_t NextTapState(int32_t state, Level tms);
// Long and short names; "<undefined>" / "<undef>" above 15.
const char* TapStateName(uint32_t state);
const char* TapStateShortName(uint32_t state);
