// Calls slot n of an object's virtual table the way the host does, with the platform's
// member calling convention (thiscall on 32-bit Windows).
#pragma once

#include <cstddef>

#if defined(_WIN32)
#define SLOT_CALL __attribute__((thiscall))
#else
#define SLOT_CALL
#endif

template <typename Slot>
Slot SlotOf(void* object, size_t slot) {
    return reinterpret_cast<Slot>((*reinterpret_cast<void***>(object))[slot]);
}
