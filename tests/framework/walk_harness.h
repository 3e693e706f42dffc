// An analyzer that only runs a body given by the test, for the tests of the framework's
// walks: its cursors, its progress report, and RunToParkHere to run the body to its park.
#pragma once

#include <cstdint>
#include <functional>

#include <analyzer_framework/analyzer.h>
#include <analyzer_framework/channel_cursor.h>

#include "support/test_capture.h"

class WalkHarness : public Analyzer {
public:
    explicit WalkHarness(std::function<void(WalkHarness&)> body) : body_(std::move(body)) {}

    ANALYZER_FRAMEWORK_DELETING_DESTRUCTOR(WalkHarness)
    void RunAnalysis() override {
        body_(*this);
        StopAndPark();
    }
    uint32_t GenerateSimulation(uint64_t, uint32_t, SimChannel**) override { return 0; }
    uint32_t MinimumSampleRate() override { return 1; }
    const char* GetAnalyzerName() override { return "walk harness"; }
    bool WantsRerun() override { return false; }

    ChannelCursor* Cursor(uint32_t channel) { return CursorFor(ChannelId(0, channel)); }
    ProgressReport Report() { return Progress(); }

private:
    std::function<void(WalkHarness&)> body_;
};

// The parts of a cursor's state that its moves set.
struct CursorPlace {
    uint64_t position;
    uint32_t runIndex;
    uint32_t runOffset;
    uint64_t pulseLength;
    uint64_t shortestPulse;
    bool operator==(const CursorPlace&) const = default;
};

inline CursorPlace PlaceOf(const ChannelCursor* cursor) {
    if (cursor == nullptr) return {};
    const CursorState& state = *cursor->State();
    return {state.position, state.runIndex, state.runOffset, state.pulseLength, state.shortestPulse};
}
