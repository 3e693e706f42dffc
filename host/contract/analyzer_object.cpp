#include "contract/analyzer_object.h"

#include <chrono>
#include <exception>
#include <thread>

#include "contract/block_access.h"
#include "contract/slot_call.h"

namespace contract {

void* AnalyzerObject::HostBlock() const { return ReadAddress(object_, 4); }

uint32_t AnalyzerObject::GenerateSimulation(uint64_t newestSample, uint32_t sampleRate, void** channelArray) const {
    return CallSlot<uint32_t, uint64_t, uint32_t, void**>(object_, analyzer_slot::GenerateSimulation, newestSample,
                                                          sampleRate, channelArray);
}
uint32_t AnalyzerObject::MinimumSampleRate() const {
    return CallSlot<uint32_t>(object_, analyzer_slot::MinimumSampleRate);
}
std::string AnalyzerObject::Name() const {
    const char* name = CallSlot<const char*>(object_, analyzer_slot::GetAnalyzerName);
    // A null name becomes an empty string, as building a std::string from null is not allowed.
    return name ? name : "";
}
bool AnalyzerObject::WantsRerun() const { return CallBoolSlot(object_, analyzer_slot::WantsRerun); }
void AnalyzerObject::PrepareResults() const { CallSlot<void>(object_, analyzer_slot::PrepareResults); }

uint32_t AnalyzerObject::Analyzer2Marker() const { return ReadWord(HostBlock(), analyzer_block::Analyzer2Marker); }
void* AnalyzerObject::SettingsObject() const { return ReadAddress(HostBlock(), analyzer_block::SettingsObject); }
void* AnalyzerObject::ResultsObject() const { return LoadAddressAcquire(HostBlock(), analyzer_block::ResultsObject); }
uint32_t AnalyzerObject::StopFlag() const { return LoadWordAcquire(HostBlock(), analyzer_block::StopFlag); }
uint32_t AnalyzerObject::LastProgress() const { return LoadWordAcquire(HostBlock(), analyzer_block::LastProgress); }
void AnalyzerObject::SetStopFlag(uint32_t value) const {
    StoreWordRelease(HostBlock(), analyzer_block::StopFlag, value);
}
// The block holds the address as a 32-bit word, so the cast keeps it whole only in a 32-bit
// process. Ownership stays with the caller, who must keep the CaptureInfo alive while the analyzer
// can read it.
void AnalyzerObject::SetCaptureInfo(CaptureInfo* capture) const {
    StoreWordRelease(HostBlock(), analyzer_block::CaptureInfo,
                     static_cast<uint32_t>(reinterpret_cast<uintptr_t>(capture)));
}

bool AnalyzerObject::StartWorker(size_t stackBytes) { return worker_.Start(object_, stackBytes); }

bool AnalyzerObject::WaitUntilParked(uint32_t timeoutMilliseconds) const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    // The flag is looked at before the clock, so even a time-out of 0 notices a worker that has
    // already parked.
    while (StopFlag() == 0) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The flag alone does not show that the worker has stopped touching shared data, so this also
// watches the thread until it has been idle for a whole window.
bool AnalyzerObject::StopAndWaitForPark(uint32_t timeoutMilliseconds) {
    using Clock = std::chrono::steady_clock;
    // A value that is already non-zero is left as it is.
    if (StopFlag() == 0) SetStopFlag(1);
    if (!worker_.Started()) return true;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    // Three parking turns with under 3 ms of CPU between them. Where the thread's CPU time
    // cannot be read, a second without a new progress report has to do.
    constexpr auto Window = std::chrono::milliseconds(300);
    uint64_t cpu = 0;
    const bool measured = worker_.CpuMicroseconds(cpu);
    uint32_t progress = LastProgress();
    auto windowStart = Clock::now();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const auto now = Clock::now();
        if (measured) {
            uint64_t used = 0;
            // If the CPU time can no longer be read, sleep cannot be shown, so the answer is
            // false.
            if (!worker_.CpuMicroseconds(used)) return false;
            // Use is summed from the start of the window, not from the last poll: 1 ms per 20 ms
            // poll passes the 3 ms limit at the fourth poll and starts a new window.
            if (used - cpu > 3000) {
                cpu = used;
                windowStart = now;
            } else if (now - windowStart >= Window) {
                return true;
            }
        } else {
            const uint32_t reported = LastProgress();
            if (reported != progress) {
                progress = reported;
                windowStart = now;
            } else if (now - windowStart >= std::chrono::seconds(1)) {
                return true;
            }
        }
        // Tested last, so a worker found idle on the final poll still counts. A time-out shorter
        // than the window will as a rule end in false, even for a sleeping worker.
        if (now >= deadline) return false;
    }
}

}  // namespace contract
