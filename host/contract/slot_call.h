// Calls slot n of an object: entry n of the virtual table its first word points to, with
// the platform's member calling convention (thiscall on 32-bit Windows, where `this`
// travels in ECX and the callee pops its arguments; g++'s cdecl with `this` first on
// 32-bit Linux).
#pragma once

#include <cstdint>

#if defined(_WIN32)
#define CONTRACT_MEMBER_CALL __attribute__((thiscall))
#else
#define CONTRACT_MEMBER_CALL
#endif

namespace contract {

template <typename Result, typename... Args>
using SlotFunction = Result(CONTRACT_MEMBER_CALL*)(void* self, Args...);

inline void* SlotEntry(void* object, unsigned slot) {
    void** table = *static_cast<void***>(object);
    return table[slot];
}

template <typename Result, typename... Args>
Result CallSlot(void* object, unsigned slot, Args... args) {
    auto function = reinterpret_cast<SlotFunction<Result, Args...>>(SlotEntry(object, slot));
    return function(object, args...);
}

// A one-byte boolean result: only the low byte of the return register is defined.
template <typename... Args>
bool CallBoolSlot(void* object, unsigned slot, Args... args) {
    return CallSlot<uint8_t, Args...>(object, slot, args...) != 0;
}

// Slot 0 of every class: one entry taking one unsigned 32-bit flags word (bit 0: free).
inline void DestroyObject(void* object) { CallSlot<void*, uint32_t>(object, 0, 1u); }

}  // namespace contract
