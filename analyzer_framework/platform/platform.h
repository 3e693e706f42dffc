// The only place that calls the operating system: heaps and sleeping.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

// General heap (the C run-time's). Null on failure.
void* HeapAllocate(size_t bytes);
void* HeapAllocateZeroed(size_t bytes);
void HeapFree(void* block);

// The process heap (HeapAlloc on Windows): run words and position indexes of simulated
// channels. Null on failure; contents not cleared.
void* ProcessHeapAllocate(size_t bytes);
void ProcessHeapFree(void* block);

void SleepMilliseconds(uint32_t milliseconds);

// Test hook: make the n-th allocation from now fail (n = 1 fails the next one); 0 disarms.
// Every allocation of either heap counts.
void FailAllocationAfter(uint64_t n);
// Allocations made through this layer since the process started (successful or not).
uint64_t AllocationCount();

// Test hook: called by a parking worker before it starts sleeping. A harness that runs
// RunAnalysis on its own thread may throw from it to get the thread back; nothing in the
// plug-ins sets it, so a parked worker sleeps for good.
using ParkHook = void (*)();
void SetParkHook(ParkHook hook);
ParkHook CurrentParkHook();

}  // namespace platform
