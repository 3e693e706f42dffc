/*
 * Backs the platform layer with the C heap, the Windows process heap and Sleep; the shared failure
 * hook is asked before each allocation.
 */
#include <windows.h>

#include <cstdlib>

#include "../test_hooks.h"
#include "../platform.h"

namespace platform {

void* HeapAllocate(size_t bytes) { return detail::AllocationShouldFail() ? nullptr : std::malloc(bytes); }
void* HeapAllocateZeroed(size_t bytes) { return detail::AllocationShouldFail() ? nullptr : std::calloc(1, bytes); }
void HeapFree(void* block) { std::free(block); }

void* ProcessHeapAllocate(size_t bytes) {
    return detail::AllocationShouldFail() ? nullptr : ::HeapAlloc(::GetProcessHeap(), 0, bytes);
}
// Takes only blocks from ProcessHeapAllocate, as the two heaps are separate. The leading :: is
// needed to reach the Windows function past this namespace's own HeapFree.
void ProcessHeapFree(void* block) {
    if (block != nullptr) ::HeapFree(::GetProcessHeap(), 0, block);
}

void SleepMilliseconds(uint32_t milliseconds) { Sleep(milliseconds); }

}  // namespace platform
