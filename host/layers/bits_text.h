// Shifted bits as numbers and hex texts the way JTAG tools show them: the first bit
// shifted is bit 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "layers/shift_bits.h"

namespace layers {

// Bits offset .. offset + count - 1 (at most 64 of them) as a number; missing bits are 0.
uint64_t BitsValue(const Bits& bits, size_t offset, size_t count);

// "0x" and one hex digit per four bits, most significant first, any length.
std::string BitsHex(const Bits& bits, size_t offset, size_t count);

// "0x" and exactly digits upper-case hex digits (more when the value needs them).
std::string Hex(uint64_t value, int digits);

}  // namespace layers
