/*
 * Checks the TAP step function and the two name lookups against a transition table written out by
 * hand. The first test covers the whole table, comparing states by name; the others walk known
 * paths, pin the numbers of a few states, and probe values outside the table. Apart from the
 * constant table the tests share no state, so each can run alone.
 */
#include <gtest/gtest.h>

#include <climits>
#include <iterator>

#include "tap_state.h"

namespace {

// The IEEE 1149.1 diagram written out by name, independent of the state numbering.
struct Transition {
    const char* state;
    const char* onTmsLow;
    const char* onTmsHigh;
};
// Row n describes the state numbered n, so the order of the rows is itself checked: Shift-DR
// stands in row 4 and Shift-IR in row 11.
constexpr Transition Diagram[] = {
    {"Test-Logic-Reset", "Run-Test/Idle", "Test-Logic-Reset"},
    {"Run-Test/Idle", "Run-Test/Idle", "Select-DR-Scan"},
    {"Select-DR-Scan", "Capture-DR", "Select-IR-Scan"},
    {"Capture-DR", "Shift-DR", "Exit1-DR"},
    {"Shift-DR", "Shift-DR", "Exit1-DR"},
    {"Exit1-DR", "Pause-DR", "Update-DR"},
    {"Pause-DR", "Pause-DR", "Exit2-DR"},
    {"Exit2-DR", "Shift-DR", "Update-DR"},
    {"Update-DR", "Run-Test/Idle", "Select-DR-Scan"},
    {"Select-IR-Scan", "Capture-IR", "Test-Logic-Reset"},
    {"Capture-IR", "Shift-IR", "Exit1-IR"},
    {"Shift-IR", "Shift-IR", "Exit1-IR"},
    {"Exit1-IR", "Pause-IR", "Update-IR"},
    {"Pause-IR", "Pause-IR", "Exit2-IR"},
    {"Exit2-IR", "Shift-IR", "Update-IR"},
    {"Update-IR", "Run-Test/Idle", "Select-DR-Scan"},
};

TEST(TapState, EveryStateAndTmsLevelFollowsTheDiagram) {
    // Stops the test here on a mismatch, since the loop indexes the table by state number.
    ASSERT_EQ(std::size(Diagram), TapStateCount);
    for (uint32_t state = 0; state < TapStateCount; ++state) {
        const Transition& expected = Diagram[state];
        EXPECT_STREQ(TapStateName(state), expected.state) << state;
        int32_t low = NextTapState(static_cast<int32_t>(state), Level::Low);
        int32_t high = NextTapState(static_cast<int32_t>(state), Level::High);
        // A negative result becomes a huge unsigned value here, gets the name "<undefined>" and
        // fails the comparison.
        EXPECT_STREQ(TapStateName(static_cast<uint32_t>(low)), expected.onTmsLow) << expected.state << " TMS 0";
        EXPECT_STREQ(TapStateName(static_cast<uint32_t>(high)), expected.onTmsHigh) << expected.state << " TMS 1";
    }
}

TEST(TapState, NumbersOtherPartsRelyOn) {
    EXPECT_STREQ(TapStateName(ShiftDr), "Shift-DR");
    EXPECT_EQ(ShiftDr, 4);
    EXPECT_STREQ(TapStateName(ShiftIr), "Shift-IR");
    EXPECT_EQ(ShiftIr, 11);
    EXPECT_STREQ(TapStateName(RunTestIdle), "Run-Test/Idle");
    // Reset, then TMS 0 1 0 0 reaches Shift-DR; then 1 1 0 0 reaches Shift-IR.
    int32_t state = TestLogicReset;
    // By number: 0, 1, 2, 3, 4.
    for (Level tms : {Level::Low, Level::High, Level::Low, Level::Low}) state = NextTapState(state, tms);
    EXPECT_EQ(state, ShiftDr);
    // Six steps from Shift-DR, by number: 4, 5, 8, 2, 9, 10, 11. The path leaves through Update-DR
    // and passes Select-DR-Scan to reach the IR column.
    for (Level tms : {Level::High, Level::High, Level::High, Level::High, Level::Low, Level::Low})
        state = NextTapState(state, tms);
    EXPECT_EQ(state, ShiftIr);
}

TEST(TapState, FiveTmsHighStepsResetFromAnyState) {
    for (int32_t start = 0; start < static_cast<int32_t>(TapStateCount); ++start) {
        int32_t state = start;
        // Five is the least that works for every start: Shift-DR needs them all, going 4, 5, 8, 2,
        // 9, 0.
        for (int step = 0; step < 5; ++step) state = NextTapState(state, Level::High);
        EXPECT_EQ(state, TestLogicReset) << TapStateName(start);
        EXPECT_EQ(NextTapState(state, Level::High), TestLogicReset);
    }
}

TEST(TapState, ShortNames) {
    const char* expected[] = {"TstLogRst", "RunTstIdl", "SelDRScn", "CapDR", "ShDR",  "Ex1DR", "PsDR",  "Ex2DR",
                              "UpdDR",     "SelIRScn",  "CapIR",    "ShIR",  "Ex1IR", "PsIR",  "Ex2IR", "UpdIR"};
    for (uint32_t state = 0; state < TapStateCount; ++state) EXPECT_STREQ(TapStateShortName(state), expected[state]);
}

TEST(TapState, ValuesAboveFifteenHaveNoName) {
    // 16 is the first value past the table; the last two have the top bit set and would be
    // negative as signed numbers.
    for (uint32_t value : {16u, 17u, 255u, 0x80000000u, 0xFFFFFFFFu}) {
        EXPECT_STREQ(TapStateName(value), "<undefined>") << value;
        EXPECT_STREQ(TapStateShortName(value), "<undef>") << value;
    }
    EXPECT_STREQ(TapStateName(15), "Update-IR");
    EXPECT_STREQ(TapStateShortName(15), "UpdIR");
}

TEST(TapState, AValueOutsideTheTableIsTakenAsReset) {
    for (int32_t value : {16, 17, 1000, INT32_MAX, -1, INT32_MIN}) {
        // Reset itself steps to Run-Test/Idle on TMS low, so this shows that the bad value yields
        // reset directly and is not first replaced by reset and then stepped.
        EXPECT_EQ(NextTapState(value, Level::Low), TestLogicReset) << value;
        EXPECT_EQ(NextTapState(value, Level::High), TestLogicReset) << value;
    }
}

TEST(TapState, OnlyHighCountsAsTmsOne) {
    // A level word other than 1 is read as low, like any non-high level.
    EXPECT_EQ(NextTapState(RunTestIdle, static_cast<Level>(2)), RunTestIdle);
}

}  // namespace
