// The STM32 registers a debugger meets when it programs flash: the flash controllers of the
// F1 and F4 families with their bits and unlock keys, and the flash-size and unique-id
// words of the system memory. Named by address, as tables.
#pragma once

#include <cstdint>
#include <string>

namespace layers {

// The register at this address, else null.
const char* Stm32RegisterName(uint32_t address);
// What the value of a register from the table says ("BSY EOP", "KEY1", "128 KiB"); empty
// when nothing.
std::string Stm32RegisterText(uint32_t address, uint32_t value, bool read);

}  // namespace layers
