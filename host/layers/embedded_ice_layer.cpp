#include "layers/embedded_ice_layer.h"

#include <algorithm>

#include "layers/bits_text.h"

namespace layers {
namespace {

constexpr uint32_t IrLength = 4;

const char* CoreName(ArmCore core) {
    switch (core) {
        case ArmCore::Arm7: return "ARM7";
        case ArmCore::Arm9: return "ARM9";
        default: return "ARM7/ARM9";
    }
}

// A word shifted from bit 31 down, as ARM7 scan chain 1 holds it.
uint32_t Reversed(const Bits& bits, size_t offset) {
    uint32_t word = 0;
    for (size_t i = 0; i < 32; ++i)
        if (offset + i < bits.size() && bits[offset + i]) word |= 1u << (31 - i);
    return word;
}

std::string CoreInstructionName(ArmCore core, uint32_t value) {
    const InstructionName* entry = FindInstruction(ArmCoreInstructions(core), value);
    return entry ? entry->name : "instruction " + Hex(value, 1);
}

}  // namespace

const std::vector<FieldName>& EmbeddedIceLayer::FieldNames() {
    static const std::vector<FieldName> names = {
        {"tap", FieldKind::Number},        {"core", FieldKind::Text},      {"instruction", FieldKind::Text},
        {"scan_chain", FieldKind::Number}, {"bits", FieldKind::Number},    {"access", FieldKind::Text},
        {"register", FieldKind::Text},     {"value", FieldKind::Number},   {"word_in", FieldKind::Number},
        {"word_out", FieldKind::Number},   {"breakpt", FieldKind::Number}, {"data_in", FieldKind::Number},
        {"data_out", FieldKind::Number}};
    return names;
}

const LayerEntry EmbeddedIceLayer::Entry = {
    .name = Name,
    .analyzer = "JTAG",
    .feed = LayerFeed::TapScans,
    .summary = "ARM7/ARM9 scan chains and EmbeddedICE registers",
    .fields = FieldNames,
    .make = MakeWithRecords<EmbeddedIceLayer>,
};

void EmbeddedIceLayer::OnTapScan(const TapScan& scan) {
    if (scan.kind == TapScan::Kind::Reset) {
        // Test-Logic-Reset leaves IDCODE in the IR; which chain the select register holds
        // is not shown on the wires.
        for (auto& [tap, core] : cores_) {
            core.instructionKnown = core.chainKnown = core.readPending = false;
        }
        return;
    }
    if (scan.irLength != IrLength) return;
    Core& core = cores_[scan.tap];
    if (!core.arm && scan.idcodeKnown) {
        ArmCore byIdcode = ArmCoreOfIdcode(scan.idcode);
        if (byIdcode != ArmCore::Unknown) core.arm = true, core.core = byIdcode;
    }
    if (scan.kind == TapScan::Kind::Instruction) Instruction(scan.tap, core, scan);
    else Data(scan.tap, core, scan);
}

void EmbeddedIceLayer::Instruction(uint32_t tap, Core& core, const TapScan& scan) {
    core.instructionKnown = scan.instructionKnown;
    core.instruction = scan.instruction;
    if (!core.arm || !scan.instructionKnown) return;
    std::string name = CoreInstructionName(core.core, scan.instruction);
    std::string text = name;
    if (scan.instruction == IntestInstruction || scan.instruction == ExtestInstruction)
        text += " on " + (core.chainKnown ? ScanChainName(core.chain, core.core)
                                          : std::string("a scan chain not seen selected"));
    else if (scan.instruction == RestartInstruction)
        text += ": the core leaves debug state when the TAP passes Run-Test/Idle";
    Emit(tap, scan.firstSample, scan.lastSample, text, name, false, {{"instruction", name}});
}

void EmbeddedIceLayer::Data(uint32_t tap, Core& core, const TapScan& scan) {
    if (!core.instructionKnown) return;
    const size_t bits = scan.tdi.size();
    if (core.instruction == ScanNInstruction && (bits == Arm7ScanSelectBits || bits == Arm9ScanSelectBits)) {
        bool first = !core.arm;
        core.arm = true;
        if (core.core == ArmCore::Unknown) core.core = bits == Arm7ScanSelectBits ? ArmCore::Arm7 : ArmCore::Arm9;
        core.chain = static_cast<uint32_t>(BitsValue(scan.tdi, 0, bits));
        core.chainKnown = true;
        std::string chain = ScanChainName(core.chain, core.core);
        std::string text = "SCAN_N selects " + chain;
        if (first)
            text += std::string(" (a ") + std::to_string(bits) + "-bit scan path select register: an " +
                    CoreName(core.core) + " core)";
        Emit(tap, scan.firstSample, scan.lastSample, text, "SCAN_N " + std::to_string(core.chain), false,
             {{"instruction", "SCAN_N"}, {"scan_chain", std::to_string(core.chain)}, {"bits", std::to_string(bits)}});
        return;
    }
    if (!core.arm || (core.instruction != IntestInstruction && core.instruction != ExtestInstruction)) return;
    if (!core.chainKnown) return;
    uint32_t length = 0, other = 0;
    ScanChainLengths(core.chain, core.core, length, other);
    if (length && bits != length && bits != other) {
        std::string chain = ScanChainName(core.chain, core.core);
        Emit(tap, scan.firstSample, scan.lastSample,
             std::string(CoreInstructionName(core.core, core.instruction)) + " scan of " + std::to_string(bits) +
                 " bits on " + chain + ", which has " + std::to_string(length) +
                 (other ? " or " + std::to_string(other) : "") + ": it is not that chain's register",
             "? " + std::to_string(bits) + " bits", true,
             {{"scan_chain", std::to_string(core.chain)}, {"bits", std::to_string(bits)}});
        return;
    }
    if (core.chain == 2 && bits == IceChainBits) IceScan(tap, core, scan);
    else if (core.chain == 1 && length) BusScan(tap, core, scan);
    else
        Emit(tap, scan.firstSample, scan.lastSample,
             ScanChainName(core.chain, core.core) + ", " + std::to_string(bits) + " bits: in " +
                 BitsHex(scan.tdi, 0, bits) + ", out " + BitsHex(scan.tdo, 0, bits),
             "chain " + std::to_string(core.chain), false,
             {{"scan_chain", std::to_string(core.chain)}, {"bits", std::to_string(bits)}});
}

void EmbeddedIceLayer::IceScan(uint32_t tap, Core& core, const TapScan& scan) {
    const uint32_t data = static_cast<uint32_t>(BitsValue(scan.tdi, 0, 32));
    const uint32_t address = static_cast<uint32_t>(BitsValue(scan.tdi, 32, 5));
    const bool write = scan.tdi[37] != 0;
    auto registerText = [](uint32_t at) {
        const char* name = IceRegisterName(at);
        return name ? std::string(name) : "register " + Hex(at, 2);
    };
    if (core.readPending) {
        core.readPending = false;
        const uint32_t value = static_cast<uint32_t>(BitsValue(scan.tdo, 0, 32));
        std::string name = registerText(core.readAddress), bits = IceRegisterText(core.readAddress, value);
        Emit(tap, core.readFirst, scan.lastSample,
             "read " + name + " = " + Hex(value, 8) + (bits.empty() ? "" : ": " + bits), "R " + name, false,
             {{"scan_chain", "2"}, {"access", "read"}, {"register", name}, {"value", Hex(value, 8)}});
    }
    if (write) {
        std::string name = registerText(address), bits = IceRegisterText(address, data);
        Emit(tap, scan.firstSample, scan.lastSample,
             "write " + name + " = " + Hex(data, 8) + (bits.empty() ? "" : ": " + bits), "W " + name, false,
             {{"scan_chain", "2"}, {"access", "write"}, {"register", name}, {"value", Hex(data, 8)}});
        return;
    }
    core.readPending = true;
    core.readAddress = address;
    core.readFirst = scan.firstSample;
    core.readLast = scan.lastSample;
}

void EmbeddedIceLayer::BusScan(uint32_t tap, Core& core, const TapScan& scan) {
    std::string text, shortText;
    std::vector<std::pair<std::string, std::string>> fields = {{"scan_chain", "1"},
                                                               {"bits", std::to_string(scan.tdi.size())}};
    if (core.core == ArmCore::Arm7) {
        const uint32_t in = Reversed(scan.tdi, 1), out = Reversed(scan.tdo, 1);
        const uint32_t breakpt = scan.tdi[0];
        text = "scan chain 1: " + Hex(in, 8) + " onto the data bus, " + Hex(out, 8) + " from it, BREAKPT " +
               std::to_string(breakpt) + (breakpt ? " (the next instruction runs at system speed)" : "");
        shortText = Hex(in, 8) + (breakpt ? " BP" : "");
        fields.insert(fields.end(),
                      {{"word_in", Hex(in, 8)}, {"word_out", Hex(out, 8)}, {"breakpt", std::to_string(breakpt)}});
    } else {
        const uint32_t dataIn = static_cast<uint32_t>(BitsValue(scan.tdi, 0, 32));
        const uint32_t dataOut = static_cast<uint32_t>(BitsValue(scan.tdo, 0, 32));
        const uint32_t speed = scan.tdi[34];
        const uint32_t instruction = static_cast<uint32_t>(BitsValue(scan.tdi, 35, 32));
        text = "scan chain 1: instruction " + Hex(instruction, 8) + ", data " + Hex(dataIn, 8) + " in, " +
               Hex(dataOut, 8) + " out, SYSSPEED (BREAKPT) " + std::to_string(speed) +
               (speed ? " (the instruction runs at system speed)" : "");
        shortText = Hex(instruction, 8) + (speed ? " BP" : "");
        fields.insert(fields.end(), {{"word_in", Hex(instruction, 8)},
                                     {"data_in", Hex(dataIn, 8)},
                                     {"data_out", Hex(dataOut, 8)},
                                     {"breakpt", std::to_string(speed)}});
    }
    Emit(tap, scan.firstSample, scan.lastSample, text, shortText, false, std::move(fields));
}

void EmbeddedIceLayer::Finish() {
    for (auto& [tap, core] : cores_) {
        if (!core.readPending) continue;
        core.readPending = false;
        const char* name = IceRegisterName(core.readAddress);
        std::string shown = name ? name : "register " + Hex(core.readAddress, 2);
        Emit(tap, core.readFirst, core.readLast,
             "read " + shown + " = ?; the capture ends before the scan that brings its value", "R " + shown, false,
             {{"scan_chain", "2"}, {"access", "read"}, {"register", shown}});
    }
}

uint64_t EmbeddedIceLayer::Horizon() const {
    uint64_t horizon = UINT64_MAX;
    for (const auto& [tap, core] : cores_)
        if (core.readPending) horizon = std::min(horizon, core.readFirst);
    return horizon;
}

void EmbeddedIceLayer::Emit(uint32_t tap, uint64_t first, uint64_t last, std::string text, std::string shortText,
                            bool flagged, std::vector<std::pair<std::string, std::string>> fields) {
    if (!records_) return;
    const Core& core = cores_[tap];
    fields.insert(fields.begin(), {{"tap", std::to_string(tap)}, {"core", CoreName(core.core)}});
    records_(LayerRecord{Name, "ICE", first, last, std::move(text), std::move(shortText), flagged, std::move(fields)});
}

}  // namespace layers
