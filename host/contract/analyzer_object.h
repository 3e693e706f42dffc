// An analyzer made by a plug-in, driven through its slots and its AnalyzerHostBlock.
#pragma once

#include <cstdint>
#include <string>

#include "contract/contract_layout.h"
#include "contract/worker_thread.h"

namespace contract {

class AnalyzerObject {
public:
    explicit AnalyzerObject(void* analyzer) : object_(analyzer) {}

    void* Object() const { return object_; }
    void* HostBlock() const;

    // Slots 2 to 6. PrepareResults only exists where Analyzer2Marker() is 1.
    uint32_t GenerateSimulation(uint64_t newestSample, uint32_t sampleRate, void** channelArray) const;
    uint32_t MinimumSampleRate() const;
    std::string Name() const;
    bool WantsRerun() const;
    void PrepareResults() const;

    // Host block fields.
    uint32_t Analyzer2Marker() const;
    void* SettingsObject() const;
    void* ResultsObject() const;
    uint32_t StopFlag() const;
    // Low 32 bits of the sample the worker last reported.
    uint32_t LastProgress() const;
    void SetStopFlag(uint32_t value) const;
    void SetCaptureInfo(CaptureInfo* capture) const;

    // Starts slot 1 on a thread of its own. The thread never returns; it parks inside the
    // plug-in and is left asleep when the process ends.
    // stackBytes 0: the stack a whole capture's decode is given.
    bool StartWorker(size_t stackBytes = 0);
    // Waits until stopFlag turns non-zero; false on time-out.
    bool WaitUntilParked(uint32_t timeoutMilliseconds) const;
    // Sets stopFlag and waits until the worker is seen asleep: its thread used almost no
    // CPU time over a few of its 100 ms parking turns. False when it still runs at the
    // time-out; the worker may then still read the capture and write the results.
    bool StopAndWaitForPark(uint32_t timeoutMilliseconds);

private:
    void* object_;
    WorkerThread worker_;
};

}  // namespace contract
