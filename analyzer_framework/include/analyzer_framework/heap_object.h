// Objects and arrays on the platform's general heap for code that must not throw when
// memory is gone: a failed allocation is a null result, never std::bad_alloc. The worker
// fills the results with these; on Windows a C++ exception thrown with the heap full
// needs memory itself (the run-time sets up a thread's exception state and the lock of
// its emergency pool on first use, and recursed there until the stack ran out).
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include <platform/platform.h>

// A T made with these arguments, or null. T's constructor must not throw.
template <typename T, typename... Arguments>
T* HeapNew(Arguments&&... arguments) {
    static_assert(std::is_nothrow_constructible_v<T, Arguments...>, "a failed construction would leak its memory");
    void* memory = platform::HeapAllocate(sizeof(T));
    return memory ? new (memory) T(std::forward<Arguments>(arguments)...) : nullptr;
}

// Destroys and frees what HeapNew made; null is ignored.
template <typename T>
void HeapDelete(T* object) {
    if (object == nullptr) return;
    object->~T();
    platform::HeapFree(object);
}

// Room for count elements, not initialised, or null (also when the size would overflow).
// Freed with platform::HeapFree.
template <typename T>
T* HeapArray(size_t count) {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    return count > SIZE_MAX / sizeof(T) ? nullptr : static_cast<T*>(platform::HeapAllocate(count * sizeof(T)));
}
