#include "layers/ejtag_layer.h"

#include <algorithm>

#include "layers/bits_text.h"
#include "layers/ejtag_registers.h"

namespace layers {
namespace {

constexpr uint32_t DebugVector = 0xFF200200;
constexpr uint32_t WordBits = 32;

uint32_t Word(const Bits& bits, size_t offset) { return static_cast<uint32_t>(BitsValue(bits, offset, WordBits)); }

std::string Named(uint32_t ecr, bool read) {
    std::string bits = EcrText(ecr, read);
    return Hex(ecr, 8) + (bits.empty() ? "" : " (" + bits + ")");
}

}  // namespace

const std::vector<FieldName>& EjtagLayer::FieldNames() {
    static const std::vector<FieldName> names = {
        {"tap", FieldKind::Number},      {"instruction", FieldKind::Text}, {"ecr_in", FieldKind::Number},
        {"ecr_out", FieldKind::Number},  {"access", FieldKind::Text},      {"address", FieldKind::Number},
        {"size", FieldKind::Number},     {"value", FieldKind::Number},     {"data_in", FieldKind::Number},
        {"data_out", FieldKind::Number}, {"impcode", FieldKind::Number}};
    return names;
}

const LayerEntry EjtagLayer::Entry = {
    .name = Name,
    .analyzer = "JTAG",
    .feed = LayerFeed::TapScans,
    .memoryTraffic = true,
    .summary = "MIPS EJTAG registers and processor accesses",
    .fields = FieldNames,
    .make = MakeWithRecords<EjtagLayer>,
};

void EjtagLayer::OnTapScan(const TapScan& scan) {
    if (scan.kind == TapScan::Kind::Reset) {
        for (auto& [tap, state] : taps_) state.instructionKnown = false;
        return;
    }
    if (scan.irLength != EjtagIrLength) return;
    Tap& state = taps_[scan.tap];
    if (scan.kind == TapScan::Kind::Instruction) {
        state.instructionKnown = scan.instructionKnown;
        state.instruction = scan.instruction;
        if (!state.ejtag || !scan.instructionKnown) return;
        const InstructionName* entry = FindInstruction(EjtagInstructions(), scan.instruction);
        std::string name = entry ? entry->name : "instruction " + Hex(scan.instruction, 2);
        Emit("EJTAG", scan.tap, scan.firstSample, scan.lastSample, name, name, false, {{"instruction", name}});
        return;
    }
    if (state.instructionKnown) Data(scan.tap, state, scan);
}

void EjtagLayer::Data(uint32_t tap, Tap& state, const TapScan& scan) {
    const size_t bits = scan.tdi.size();
    if (state.instruction == EjtagImpcode && bits == WordBits) {
        const uint32_t imp = Word(scan.tdo, 0);
        if (!state.ejtag && !LooksLikeImpcode(imp)) return;
        state.ejtag = true;
        Emit("EJTAG", tap, scan.firstSample, scan.lastSample, "IMPCODE " + Hex(imp, 8) + ": " + ImpcodeText(imp),
             "IMPCODE", false, {{"instruction", "IMPCODE"}, {"impcode", Hex(imp, 8)}});
        return;
    }
    if (!state.ejtag) return;
    switch (state.instruction) {
        case EjtagControl:
            if (bits == WordBits) Control(tap, state, scan, Word(scan.tdi, 0), Word(scan.tdo, 0));
            return;
        case EjtagAddress:
        case EjtagData:
            if (bits != WordBits) break;
            {
                const bool address = state.instruction == EjtagAddress;
                const uint32_t in = Word(scan.tdi, 0), out = Word(scan.tdo, 0);
                Access& access = state.access;
                if (address && access.pending) access.address = out, access.addressKnown = true;
                if (!address && access.pending) access.data = access.store ? out : in, access.dataKnown = true;
                std::string name = address ? "ADDRESS" : "DATA";
                Emit("EJTAG", tap, scan.firstSample, scan.lastSample,
                     address ? "ADDRESS " + Hex(out, 8) : "DATA " + Hex(in, 8) + " in, " + Hex(out, 8) + " out",
                     name + " " + Hex(address ? out : in, 8), false,
                     {{"instruction", name},
                      {address ? "address" : "data_in", Hex(address ? out : in, 8)},
                      {"data_out", address ? "" : Hex(out, 8)}});
            }
            return;
        case EjtagAll:
            // TDI reaches ADDRESS, then DATA, then CONTROL, which is nearest TDO.
            if (bits != 3 * WordBits) break;
            {
                Access& access = state.access;
                const uint32_t dataIn = Word(scan.tdi, 32), dataOut = Word(scan.tdo, 32);
                const uint32_t address = Word(scan.tdo, 64);
                if (access.pending) {
                    access.address = address, access.addressKnown = true;
                    access.data = access.store ? dataOut : dataIn, access.dataKnown = true;
                }
                Emit(
                    "EJTAG", tap, scan.firstSample, scan.lastSample,
                    "ALL: ADDRESS " + Hex(address, 8) + ", DATA " + Hex(dataIn, 8) + " in, " + Hex(dataOut, 8) + " out",
                    "ALL", false,
                    {{"instruction", "ALL"},
                     {"address", Hex(address, 8)},
                     {"data_in", Hex(dataIn, 8)},
                     {"data_out", Hex(dataOut, 8)}});
                Control(tap, state, scan, Word(scan.tdi, 0), Word(scan.tdo, 0));
            }
            return;
        case EjtagFastdata:
            if (bits != WordBits + 1) break;
            Emit("EJTAG", tap, scan.firstSample, scan.lastSample,
                 "FASTDATA: SPrAcc " + std::to_string(scan.tdo[0]) + ", " + Hex(Word(scan.tdi, 1), 8) + " in, " +
                     Hex(Word(scan.tdo, 1), 8) + " out",
                 "FASTDATA", false,
                 {{"instruction", "FASTDATA"},
                  {"data_in", Hex(Word(scan.tdi, 1), 8)},
                  {"data_out", Hex(Word(scan.tdo, 1), 8)}});
            return;
        default: return;
    }
    Emit("EJTAG", tap, scan.firstSample, scan.lastSample,
         std::to_string(bits) + "-bit scan where the register has " +
             std::to_string(state.instruction == EjtagAll ? 3 * WordBits : WordBits) + " bits",
         "? " + std::to_string(bits), true, {});
}

void EjtagLayer::Control(uint32_t tap, Tap& state, const TapScan& scan, uint32_t in, uint32_t out) {
    Access& access = state.access;
    if ((out & EcrPrAcc) && !access.pending) {
        access = Access{};
        access.pending = true;
        access.store = (out & EcrPRnW) != 0;
        access.size = EcrSizeBytes(out);
        access.firstSample = scan.firstSample;
    }
    std::string text = "CONTROL: ECR " + Named(out, true) + " read, " + Named(in, false) + " written";
    const bool completes = access.pending && !(in & EcrPrAcc) && (out & EcrPrAcc);
    if (completes) text += ": PrAcc 0 lets the processor access complete";
    Emit("EJTAG", tap, scan.firstSample, scan.lastSample, text, "ECR " + Hex(out, 8), false,
         {{"instruction", "CONTROL"}, {"ecr_in", Hex(in, 8)}, {"ecr_out", Hex(out, 8)}});
    if (completes) Complete(tap, state, scan.lastSample, "");
}

void EjtagLayer::Complete(uint32_t tap, Tap& state, uint64_t lastSample, const std::string& note) {
    Access access = state.access;
    state.access = Access{};
    const char* kind = "store";
    if (!access.store) {
        bool fetch = access.addressKnown &&
                     (access.address == DebugVector || (state.fetched && access.address == state.lastFetch + 4));
        kind = fetch ? "fetch" : "load";
        if (fetch) state.fetched = true, state.lastFetch = access.address;
    }
    const uint32_t size = access.size ? access.size : 4;
    std::string address = access.addressKnown ? Hex(access.address, 8) : "an address not read";
    std::string data = access.dataKnown ? Hex(access.data, static_cast<int>(2 * size)) : "?";
    std::string text = std::string("processor ") + kind + " " + address + " (" + std::to_string(8 * size) +
                       "-bit): " + data + (access.store ? " to the probe" : " from the probe");
    if (!access.size) text += "; Psz reserved, a word taken";
    if (!note.empty()) text += "; " + note;
    // The bytes the processor stored or was given, in address order (the data register's
    // low bytes: the probe sees the value, not the byte lanes).
    if (traffic_ && access.addressKnown && access.dataKnown) {
        MemoryTransfer transfer;
        transfer.space = "TAP " + std::to_string(tap);
        transfer.address = access.address;
        for (uint32_t byte = 0; byte < size; ++byte)
            transfer.bytes.push_back(static_cast<uint8_t>(access.data >> (8 * byte)));
        transfer.use = access.store ? MemoryUse::Written : MemoryUse::Read;
        transfer.firstSample = access.firstSample;
        transfer.lastSample = lastSample;
        traffic_->OnMemory(transfer);
    }
    Emit("PRACC", tap, access.firstSample, lastSample, text,
         std::string(kind) + " " + (access.addressKnown ? Hex(access.address, 8) : "?"), false,
         {{"access", kind},
          {"address", access.addressKnown ? Hex(access.address, 8) : ""},
          {"size", std::to_string(8 * size)},
          {"value", access.dataKnown ? Hex(access.data, 8) : ""}});
}

void EjtagLayer::Finish() {
    for (auto& [tap, state] : taps_)
        if (state.access.pending)
            Complete(tap, state, state.access.firstSample, "the capture ends before it completes");
}

uint64_t EjtagLayer::Horizon() const {
    uint64_t horizon = UINT64_MAX;
    for (const auto& [tap, state] : taps_)
        if (state.access.pending) horizon = std::min(horizon, state.access.firstSample);
    return horizon;
}

void EjtagLayer::Emit(const char* row, uint32_t tap, uint64_t first, uint64_t last, std::string text,
                      std::string shortText, bool flagged, std::vector<std::pair<std::string, std::string>> fields) {
    if (!records_) return;
    fields.insert(fields.begin(), {"tap", std::to_string(tap)});
    records_(LayerRecord{Name, row, first, last, std::move(text), std::move(shortText), flagged, std::move(fields)});
}

}  // namespace layers
