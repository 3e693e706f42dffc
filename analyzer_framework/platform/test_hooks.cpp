#include "test_hooks.h"
#include "platform.h"

namespace platform {

// The target is an absolute allocation number: with 5 counted so far, n = 1 stores 6, which the
// next allocation gets.
void FailAllocationAfter(uint64_t n) {
    detail::failAtCount.store(n == 0 ? 0 : detail::allocationCount.load() + n, std::memory_order_relaxed);
}

uint64_t AllocationCount() { return detail::allocationCount.load(std::memory_order_relaxed); }

namespace {
std::atomic<ParkHook> parkHook{nullptr};
}

void SetParkHook(ParkHook hook) { parkHook.store(hook); }
ParkHook CurrentParkHook() { return parkHook.load(); }

}  // namespace platform
