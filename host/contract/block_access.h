// Reading and writing contract blocks at byte offsets. Words a worker thread may be
// writing at the same time are read with acquire loads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace contract {

inline const uint8_t* At(const void* block, size_t offset) { return static_cast<const uint8_t*>(block) + offset; }
inline uint8_t* At(void* block, size_t offset) { return static_cast<uint8_t*>(block) + offset; }

template <typename T>
T ReadField(const void* block, size_t offset) {
    T value;
    std::memcpy(&value, At(block, offset), sizeof value);
    return value;
}
template <typename T>
void WriteField(void* block, size_t offset, T value) {
    std::memcpy(At(block, offset), &value, sizeof value);
}

inline uint32_t ReadWord(const void* block, size_t offset) { return ReadField<uint32_t>(block, offset); }
inline void* ReadAddress(const void* block, size_t offset) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(ReadWord(block, offset)));
}

// For fields the worker writes while the host reads (list links, counts, stopFlag).
inline uint32_t LoadWordAcquire(const void* block, size_t offset) {
    return __atomic_load_n(reinterpret_cast<const uint32_t*>(At(block, offset)), __ATOMIC_ACQUIRE);
}
inline void* LoadAddressAcquire(const void* block, size_t offset) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(LoadWordAcquire(block, offset)));
}
inline void StoreWordRelease(void* block, size_t offset, uint32_t value) {
    __atomic_store_n(reinterpret_cast<uint32_t*>(At(block, offset)), value, __ATOMIC_RELEASE);
}

// A zero-terminated text in a field of the given width; never reads past the field.
inline std::string ReadText(const void* block, size_t offset, size_t width) {
    const char* text = reinterpret_cast<const char*>(At(block, offset));
    size_t length = 0;
    while (length < width && text[length] != '\0') ++length;
    return std::string(text, length);
}

}  // namespace contract
