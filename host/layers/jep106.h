// The JEP106 makers, the table an IDCODE's manufacturer field indexes: bank and code.
#pragma once

#include <cstdint>

namespace layers {

// manufacturer: IDCODE bits 11-1, (bank - 1) << 7 | code. Null for codes the table does
// not hold (bank 8 and later are held only in part) and for code 0 or 0x7F.
const char* Jep106Maker(uint32_t manufacturer);

}  // namespace layers
