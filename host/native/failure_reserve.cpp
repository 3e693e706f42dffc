// A C++ exception needs memory of its own. On Windows, MinGW's threads library sets up the
// lock of the run-time's emergency exception pool only on its first use, with an
// allocation: thrown with the heap full, std::bad_alloc failed there, threw again, and
// recursed until the stack overflowed. So the program's operator new gives a reserve back
// to the heap before it throws: the exception, the message and the way out find room.
// The reserve is taken again once memory is back. The nothrow forms never throw and leave
// the reserve alone. Elsewhere the run-time's exception path needs no such room.
#include "native/failure_reserve.h"

#if defined(_WIN32)

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

constexpr size_t ReserveBytes = 4u << 20;
std::atomic<void*> reserve{nullptr};
std::atomic<bool> kept{false};

void* TryAllocate(size_t bytes) {
    void* memory = std::malloc(bytes == 0 ? 1 : bytes);
    // Cheap while the reserve is held; after a failure each allocation tries to take it
    // again until it fits.
    if (memory != nullptr && kept.load(std::memory_order_relaxed) &&
        reserve.load(std::memory_order_relaxed) == nullptr) {
        if (void* fresh = std::malloc(ReserveBytes)) {
            void* expected = nullptr;
            if (!reserve.compare_exchange_strong(expected, fresh)) std::free(fresh);
        }
    }
    return memory;
}

void* AllocateOrThrow(size_t bytes) {
    if (void* memory = TryAllocate(bytes)) return memory;
    std::free(reserve.exchange(nullptr));
    throw std::bad_alloc();
}

}  // namespace

namespace native {

void KeepFailureReserve() {
    kept.store(true);
    void* fresh = std::malloc(ReserveBytes);
    std::free(reserve.exchange(fresh));
}

}  // namespace native

void* operator new(size_t bytes) { return AllocateOrThrow(bytes); }
void* operator new[](size_t bytes) { return AllocateOrThrow(bytes); }
void* operator new(size_t bytes, const std::nothrow_t&) noexcept { return TryAllocate(bytes); }
void* operator new[](size_t bytes, const std::nothrow_t&) noexcept { return TryAllocate(bytes); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

#else

namespace native {

void KeepFailureReserve() {}

}  // namespace native

#endif
