/*
 * Backs the platform layer with the C heap and nanosleep, asking the shared failure hook before
 * each allocation so that a test can force a null result.
 */
#include <cstdlib>
#include <ctime>

#include "../test_hooks.h"
#include "../platform.h"

namespace platform {

void* HeapAllocate(size_t bytes) { return detail::AllocationShouldFail() ? nullptr : std::malloc(bytes); }
void* HeapAllocateZeroed(size_t bytes) { return detail::AllocationShouldFail() ? nullptr : std::calloc(1, bytes); }
void HeapFree(void* block) { std::free(block); }

// POSIX has no separate process heap; malloc serves.
void* ProcessHeapAllocate(size_t bytes) { return detail::AllocationShouldFail() ? nullptr : std::malloc(bytes); }
void ProcessHeapFree(void* block) { std::free(block); }

void SleepMilliseconds(uint32_t milliseconds) {
    timespec request{static_cast<time_t>(milliseconds / 1000), static_cast<long>(milliseconds % 1000) * 1000000L};
    // A signal ends nanosleep early and leaves the remaining time in request, so the loop sleeps
    // just the rest.
    while (nanosleep(&request, &request) != 0) {
    }
}

}  // namespace platform
