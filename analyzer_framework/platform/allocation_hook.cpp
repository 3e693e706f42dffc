/*
 * Arms the failure of one chosen allocation and reports the running count, both through counters
 * in platform::detail.
 */
#include "allocation_hook.h"
#include "platform.h"

namespace platform {

void FailAllocationAfter(uint64_t n) {
    detail::failAtCount.store(n == 0 ? 0 : detail::allocationCount.load() + n, std::memory_order_relaxed);
}

uint64_t AllocationCount() { return detail::allocationCount.load(std::memory_order_relaxed); }

}  // namespace platform
