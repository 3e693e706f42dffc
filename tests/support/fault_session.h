// One whole session of a plug-in while one allocation fails: create, simulate, decode, the
// bubble and table texts of every frame, export, destroy. The fault-injection tests of both
// plug-ins run it for every allocation in turn and compare with the session that failed none.
#pragma once

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include <analyzer_framework/analyzer_results.h>

#include "platform/platform.h"
#include "scratch_folder.h"
#include "test_capture.h"

struct FrameText {
    ResultFrame frame;
    std::string bubble;
    bool SameFrame(const FrameText& o) const {
        return frame.firstSample == o.frame.firstSample && frame.lastSample == o.frame.lastSample &&
               frame.value1 == o.frame.value1 && frame.kind == o.frame.kind && frame.flags == o.frame.flags;
    }
};

// What one session left behind; empty parts where an allocation failed early.
struct FaultSession {
    bool created = false;
    bool parked = false;
    std::vector<uint32_t> words;  // the simulated stores
    std::vector<FrameText> frames;
    std::string exported;
    bool outOfMemory = false;
};

// What differs between the plug-ins: how the analyzer is set up before the simulation,
// what the host does before the run, where its results are and which channel shows the
// bubbles, and what the test reads from the results besides frames, texts and export.
template <typename PluginAnalyzer>
struct FaultSessionSteps {
    const char* exportName;
    uint32_t sampleRate;
    uint64_t simulatedSamples;
    ChannelId bubbleChannel;
    void (*configure)(PluginAnalyzer& analyzer);
    void (*beforeRun)(PluginAnalyzer& analyzer);  // may be null
    AnalyzerResults* (*results)(PluginAnalyzer& analyzer);
};

template <typename PluginAnalyzer, typename Inspect>
FaultSession RunFaultSession(uint64_t failingAllocation, const FaultSessionSteps<PluginAnalyzer>& steps,
                             Inspect&& inspect) {
    FaultSession session;
    const std::string path = ProcessTempPath(steps.exportName);
    std::remove(path.c_str());
    platform::FailAllocationAfter(failingAllocation);
    auto* analyzer = new (std::nothrow) PluginAnalyzer();
    if (analyzer != nullptr && !analyzer->IsUsable()) {
        analyzer->DeletingDestructor(1);
        analyzer = nullptr;
    }
    if (analyzer != nullptr) {
        session.created = true;
        steps.configure(*analyzer);
        CaptureInfo before{};
        before.sampleRate = steps.sampleRate;
        analyzer->HostBlock()->captureInfo = &before;
        SimChannel* channels = nullptr;
        const uint32_t count = analyzer->GenerateSimulation(steps.simulatedSamples, steps.sampleRate, &channels);
        CaptureInfo info = CaptureOfSimulation(channels, count, steps.sampleRate);
        session.words = RunWordsOf(info);

        if (steps.beforeRun != nullptr) steps.beforeRun(*analyzer);
        RunToParkHere(*analyzer, info);
        session.parked = analyzer->HostBlock()->stopFlag != 0;
        if (AnalyzerResults* results = steps.results(*analyzer)) {
            session.outOfMemory = results->HostBlock()->outOfMemory != 0;
            for (uint64_t i = 0; i < results->FrameCount(); ++i) {
                results->BuildBubbleText(i, steps.bubbleChannel, NumberBase::Hex);
                const ResultsHostBlock* block = results->HostBlock();
                FrameText text{results->FrameAt(i), block->textCount > 0 ? block->textArea : ""};
                results->BuildFrameTableText(i, NumberBase::Decimal);
                session.frames.push_back(text);
            }
            inspect(*analyzer);
            results->ExportToFile(path.c_str(), NumberBase::Hex, 0);
            session.exported = ReadWholeFile(path);
        }
        analyzer->DeletingDestructor(1);
    }
    platform::FailAllocationAfter(0);
    std::remove(path.c_str());
    return session;
}
