// The CRC-32 of zip members (zlib's crc32: the reflected polynomial 0xEDB88320, inverted
// before and after), continued over pieces as zlib's is.
//
// Written here rather than taken from zlib for speed alone: zlib's table-driven crc32
// checks about 4 GB/s on a 32-bit x86 build, a fifth of a dense session import's time; on
// processors with carry-less multiplication (PCLMULQDQ, x86 since 2010) this folds 64
// bytes a step, several times faster. Elsewhere, and for the bytes that do not fill a
// step, it is zlib's crc32 itself.
#pragma once

#include <cstddef>
#include <cstdint>

namespace capture {

uint32_t Crc32(uint32_t crc, const uint8_t* bytes, size_t count);

}  // namespace capture
