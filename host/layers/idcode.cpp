#include "layers/idcode.h"

#include "layers/bits_text.h"
#include "layers/jep106.h"

namespace layers {
namespace {

constexpr InstructionName ArmDebugPort[] = {
    {0x8, "ABORT", 35}, {0xA, "DPACC", 35}, {0xB, "APACC", 35}, {0xE, "IDCODE", 32}, {0xF, "BYPASS", 1},
};

constexpr InstructionName Arm7Core[] = {
    {0x0, "EXTEST", 0}, {0x2, "SCAN_N", 4}, {0x3, "SAMPLE/PRELOAD", 0}, {0x4, "RESTART", 1}, {0x5, "CLAMP", 1},
    {0x7, "HIGHZ", 1},  {0x9, "CLAMPZ", 1}, {0xC, "INTEST", 0},         {0xE, "IDCODE", 32}, {0xF, "BYPASS", 1},
};

constexpr InstructionName BoundaryScan5[] = {
    {0x1F, "BYPASS", 1},
};

// Takes the count from the array's type, so it follows when rows are added. The result only points
// at the array, which must therefore outlive it.
template <size_t N>
constexpr InstructionTable TableOf(const InstructionName (&entries)[N]) {
    return {entries, static_cast<uint32_t>(N)};
}

// The part is compared after masking, so 0x6410 & 0xFF00 = 0x6400 matches the STM32 row. A part
// value with bits outside its mask would never match.
constexpr KnownTap KnownTaps[] = {
    {0x23B, 0xFFF0, 0xBA00, 4, "ARM JTAG debug port", TableOf(ArmDebugPort), true},
    {0x787, 0xFFFF, 0xF1F0, 4, "ARM7TDMI-S core", TableOf(Arm7Core), false},
    {0x020, 0xFF00, 0x6400, 5, "STM32 boundary scan", TableOf(BoundaryScan5), false},
};

// 1149.1 reserves 0x7F, which JEP106 uses as its continuation code in any bank: all ones
// (the end of a chain) is no IDCODE.
constexpr uint32_t ReservedManufacturer = 0x7F;

}  // namespace

// For 0x3BA00477 the version is 3, the part 0xBA00 and the manufacturer 0x23B, which splits into 4
// + 1 = bank 5 and code 0x3B.
IdcodeFields DecodeIdcode(uint32_t idcode) {
    IdcodeFields fields;
    fields.version = idcode >> 28;
    fields.part = (idcode >> 12) & 0xFFFF;
    fields.manufacturer = (idcode >> 1) & 0x7FF;
    fields.bank = (fields.manufacturer >> 7) + 1;
    fields.code = fields.manufacturer & 0x7F;
    return fields;
}

bool IsIdcode(uint32_t idcode) { return (idcode & 1) && ((idcode >> 1) & 0x7F) != ReservedManufacturer; }

const char* MakerName(uint32_t manufacturer) {
    const char* name = Jep106Maker(manufacturer);
    return name ? name : "";
}

const KnownTap* FindKnownTap(uint32_t idcode) {
    IdcodeFields fields = DecodeIdcode(idcode);
    for (const KnownTap& tap : KnownTaps)
        if (tap.manufacturer == fields.manufacturer && (fields.part & tap.partMask) == tap.part) return &tap;
    return nullptr;
}

InstructionTable ArmDebugPortInstructions() { return TableOf(ArmDebugPort); }

// An empty table with null entries is fine, since a count of 0 means entries is never read.
const InstructionName* FindInstruction(const InstructionTable& table, uint32_t value) {
    for (uint32_t i = 0; i < table.count; ++i)
        if (table.entries[i].value == value) return &table.entries[i];
    return nullptr;
}

std::string IdcodeText(uint32_t idcode) {
    IdcodeFields fields = DecodeIdcode(idcode);
    std::string maker = MakerName(fields.manufacturer);
    std::string text = Hex(idcode, 8) + ": " + (maker.empty() ? "unknown maker" : maker) + " (JEP106 bank " +
                       std::to_string(fields.bank) + ", " + Hex(fields.code, 2) + "), part " + Hex(fields.part, 4) +
                       ", version " + std::to_string(fields.version);
    if (const KnownTap* tap = FindKnownTap(idcode)) text += ", " + std::string(tap->name);
    return text;
}

}  // namespace layers
