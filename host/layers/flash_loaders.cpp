#include "layers/flash_loaders.h"

#include "capture/crc32.h"

namespace layers {

uint32_t LoaderCrc(const std::vector<uint8_t>& bytes) { return capture::Crc32(0, bytes.data(), bytes.size()); }

const std::vector<FlashLoader>& KnownFlashLoaders() {
    static const std::vector<FlashLoader> table = {
        // STM32F1 halfword writer: copies r2 halfwords from r0 to the flash at r1 (r3 offsets
        // the flash controller's registers for a second bank), setting FLASH_CR.PG and waiting
        // on FLASH_SR.BSY for each; it stops early on PGERR or WRPRTERR, r2 then not 0.
        {"STM32F1 flash writer", 40, 0x5E3A038A, LoaderFeed::Buffer, 0, 0, 1, 2, 2, true, 0, 0, 0},
    };
    return table;
}

}  // namespace layers
