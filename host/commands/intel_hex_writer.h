// Intel HEX (I32HEX): data records of up to 16 bytes, an extended linear address record
// wherever the upper 16 bits of the address change, and the end-of-file record.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

namespace commands {

struct HexRun {
    uint32_t address = 0;
    const std::vector<uint8_t>* bytes = nullptr;
};

void WriteIntelHex(std::ostream& out, const std::vector<HexRun>& runs);

}  // namespace commands
