// What a host can tell about a decode that cannot be right, from the capture and the
// results alone: one line each, printed as notes, never a changed result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture/capture_set.h"
#include "contract/analyzer_facts.h"
#include "commands/segment_results.h"
#include "contract/results_object.h"
#include "contract/settings_object.h"

namespace commands {

// Counts of the frames FrameAt gives, taken while they are streamed.
struct FrameCensus {
    uint64_t frames = 0;
    uint64_t shiftFrames = 0;
    int64_t lastSample = 0;
    void Count(const contract::AnalyzerFacts* facts, const contract::FrameView& frame) {
        ++frames;
        if (IsShiftKind(facts, frame.kind)) ++shiftFrames;
        if (frame.lastSample > lastSample) lastSample = frame.lastSample;
    }
};

std::vector<std::string> CaptureNotes(const contract::AnalyzerFacts* facts, const contract::SettingsObject& settings,
                                      capture::CaptureSet& capture, const DecodeResults& results,
                                      const FrameCensus& census);

}  // namespace commands
