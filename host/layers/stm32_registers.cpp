#include "layers/stm32_registers.h"

#include "layers/arm_debug_registers.h"

namespace layers {
namespace {

enum class Meaning { None, Bits, Keys, FlashSize };

struct Stm32Register {
    uint32_t address;
    const char* name;
    Meaning meaning;
    const BitName* bits;
    uint32_t bitCount;
};

constexpr BitName F1FlashAcr[] = {{3, "HLFCYA"}, {4, "PRFTBE"}, {5, "PRFTBS"}};
constexpr BitName F1FlashSr[] = {{0, "BSY"}, {2, "PGERR"}, {4, "WRPRTERR"}, {5, "EOP"}};
constexpr BitName F1FlashCr[] = {{0, "PG"},   {1, "PER"},  {2, "MER"},    {4, "OPTPG"},  {5, "OPTER"},
                                 {6, "STRT"}, {7, "LOCK"}, {9, "OPTWRE"}, {10, "ERRIE"}, {12, "EOPIE"}};
constexpr BitName F1FlashObr[] = {{0, "OPTERR"}, {1, "RDPRT"}, {2, "WDG_SW"}, {3, "nRST_STOP"}, {4, "nRST_STDBY"}};
constexpr BitName F4FlashSr[] = {{0, "EOP"},    {1, "OPERR"},  {4, "WRPERR"}, {5, "PGAERR"},
                                 {6, "PGPERR"}, {7, "PGSERR"}, {16, "BSY"}};
constexpr BitName F4FlashCr[] = {{0, "PG"},     {1, "SER"},    {2, "MER"},  {16, "STRT"},
                                 {24, "EOPIE"}, {25, "ERRIE"}, {31, "LOCK"}};

template <size_t N>
constexpr Stm32Register WithBits(uint32_t address, const char* name, const BitName (&bits)[N]) {
    return {address, name, Meaning::Bits, bits, static_cast<uint32_t>(N)};
}
constexpr Stm32Register Plain(uint32_t address, const char* name, Meaning meaning = Meaning::None) {
    return {address, name, meaning, nullptr, 0};
}

constexpr Stm32Register Registers[] = {
    // F1: the flash interface at 0x40022000; F_SIZE and the 96-bit unique id in system memory.
    WithBits(0x40022000, "STM32F1 FLASH_ACR", F1FlashAcr),
    Plain(0x40022004, "STM32F1 FLASH_KEYR", Meaning::Keys),
    Plain(0x40022008, "STM32F1 FLASH_OPTKEYR", Meaning::Keys),
    WithBits(0x4002200C, "STM32F1 FLASH_SR", F1FlashSr),
    WithBits(0x40022010, "STM32F1 FLASH_CR", F1FlashCr),
    Plain(0x40022014, "STM32F1 FLASH_AR"),
    WithBits(0x4002201C, "STM32F1 FLASH_OBR", F1FlashObr),
    Plain(0x40022020, "STM32F1 FLASH_WRPR"),
    Plain(0x1FFFF7E0, "STM32F1 flash size (F_SIZE)", Meaning::FlashSize),
    Plain(0x1FFFF7E8, "STM32F1 unique id [31:0]"),
    Plain(0x1FFFF7EC, "STM32F1 unique id [63:32]"),
    Plain(0x1FFFF7F0, "STM32F1 unique id [95:64]"),
    // F4: the flash interface at 0x40023C00; the same words at other addresses.
    Plain(0x40023C00, "STM32F4 STM32F1 FLASH_ACR"),
    Plain(0x40023C04, "STM32F4 STM32F1 FLASH_KEYR", Meaning::Keys),
    Plain(0x40023C08, "STM32F4 STM32F1 FLASH_OPTKEYR", Meaning::Keys),
    WithBits(0x40023C0C, "STM32F4 STM32F1 FLASH_SR", F4FlashSr),
    WithBits(0x40023C10, "STM32F4 STM32F1 FLASH_CR", F4FlashCr),
    Plain(0x40023C14, "STM32F4 STM32F1 FLASH_OPTCR"),
    Plain(0x1FFF7A10, "STM32F4 unique id [31:0]"),
    Plain(0x1FFF7A14, "STM32F4 unique id [63:32]"),
    Plain(0x1FFF7A18, "STM32F4 unique id [95:64]"),
    Plain(0x1FFF7A20, "STM32F4 flash size (F_SIZE, bits 31-16)", Meaning::FlashSize),
};

struct FlashKey {
    uint32_t value;
    const char* name;
};
constexpr FlashKey Keys[] = {
    {0x45670123, "KEY1"}, {0xCDEF89AB, "KEY2"}, {0x08192A3B, "OPTKEY1"}, {0x4C5D6E7F, "OPTKEY2"}};

const Stm32Register* Find(uint32_t address) {
    for (const Stm32Register& entry : Registers)
        if (entry.address == address) return &entry;
    return nullptr;
}

}  // namespace

const char* Stm32RegisterName(uint32_t address) {
    const Stm32Register* entry = Find(address);
    return entry ? entry->name : nullptr;
}

std::string Stm32RegisterText(uint32_t address, uint32_t value, bool read) {
    const Stm32Register* entry = Find(address);
    if (!entry) return {};
    std::string text;
    switch (entry->meaning) {
        case Meaning::Bits: text = SetBitNames(value, entry->bits, entry->bitCount); break;
        case Meaning::Keys:
            // The F1 and F4 share the main keys; the option keys differ by family.
            for (const FlashKey& key : Keys)
                if (!read && key.value == value) text = key.name;
            if (!read && text.empty()) text = "not a key";
            break;
        case Meaning::FlashSize: {
            // F1 keeps it in the word's low half, F4 in its high half (0x1FFF7A22).
            uint32_t kib = entry->address == 0x1FFF7A20 ? value >> 16 : value & 0xFFFF;
            if (read) text = std::to_string(kib) + " KiB of flash";
            break;
        }
        case Meaning::None: break;
    }
    return text;
}

}  // namespace layers
