// Shared by both platform back ends: the counters behind the test hooks.
#pragma once

#include <atomic>
#include <cstdint>

namespace platform::detail {

inline std::atomic<uint64_t> allocationCount{0};
inline std::atomic<uint64_t> failAtCount{0};  // 0: disarmed

// True when this allocation is the one chosen to fail.
inline bool AllocationShouldFail() {
    uint64_t number = allocationCount.fetch_add(1, std::memory_order_relaxed) + 1;
    uint64_t failAt = failAtCount.load(std::memory_order_relaxed);
    if (failAt != 0 && number == failAt) {
        failAtCount.store(0, std::memory_order_relaxed);
        return true;
    }
    return false;
}

}  // namespace platform::detail
