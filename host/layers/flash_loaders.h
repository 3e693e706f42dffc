// Flash loaders that debuggers run in a target's RAM, as data: the loader's bytes from its
// entry point are the key (their length and CRC-32), and the entry says which core
// registers hold the source, the destination and the count, in what unit, and how the
// loader reports what it did.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace layers {

enum class LoaderFeed : uint8_t {
    Buffer,      // the whole image lies in RAM at the source register before the run
    RingBuffer,  // the debugger streams the image through a work area while the loader runs
};

struct FlashLoader {
    const char* name;
    uint32_t length;  // bytes from the entry point that identify it
    uint32_t crc32;   // of those bytes
    LoaderFeed feed;
    // Core register numbers (r0 = 0 ...).
    uint32_t sourceRegister;     // Buffer: the image; RingBuffer: the work area's start
    uint32_t bufferEndRegister;  // RingBuffer: the work area's end (unused for Buffer)
    uint32_t destinationRegister;
    uint32_t countRegister;
    uint32_t unitBytes;  // what one count is: 2 for halfwords
    // The count register counts down to 0 as units are programmed: read after the halt, it
    // says how many were not.
    bool countsDown;
    // RingBuffer: the write and read pointers are words at these offsets of the work area,
    // and the data follows them.
    uint32_t writePointerOffset;
    uint32_t readPointerOffset;
    uint32_t dataOffset;
};

const std::vector<FlashLoader>& KnownFlashLoaders();

// The loader whose bytes the image holds at entry, or null. read gives count bytes at an
// address, false where they are not known.
template <typename ReadBytes>
const FlashLoader* FindFlashLoader(const std::vector<FlashLoader>& table, ReadBytes read);

uint32_t LoaderCrc(const std::vector<uint8_t>& bytes);

template <typename ReadBytes>
const FlashLoader* FindFlashLoader(const std::vector<FlashLoader>& table, ReadBytes read) {
    std::vector<uint8_t> bytes;
    for (const FlashLoader& loader : table)
        if (read(loader.length, bytes) && LoaderCrc(bytes) == loader.crc32) return &loader;
    return nullptr;
}

}  // namespace layers
