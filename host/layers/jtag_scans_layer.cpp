#include "layers/jtag_scans_layer.h"

#include <utility>

#include "layers/bits_text.h"

namespace layers {
namespace {

// Scans held back while the chain is being found; then the best guess is taken.
constexpr size_t QueueLimit = 64;

enum TapStateKind : uint8_t {
    TestLogicReset = 0,
    CaptureDr = 3,
    ShiftDr = 4,
    UpdateDr = 8,
    CaptureIr = 10,
    ShiftIr = 11,
    UpdateIr = 15,
};

uint32_t AllOnes(uint32_t bits) { return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1; }
int Digits(size_t bits) { return bits > 4 ? static_cast<int>((bits + 3) / 4) : 1; }
std::string TapRow(size_t k) { return "TAP " + std::to_string(k); }

Bits Slice(const Bits& bits, size_t offset, size_t count) {
    Bits slice;
    for (size_t i = 0; i < count; ++i) slice.push_back(offset + i < bits.size() ? bits[offset + i] : 0);
    return slice;
}

}  // namespace

const std::vector<const char*>& JtagScansLayer::FieldNames() {
    static const std::vector<const char*> names = {"scan", "bits",     "tdi",    "tdo",   "tap",         "instruction",
                                                   "name", "captured", "idcode", "maker", "jep106_bank", "jep106_code",
                                                   "part", "version",  "chain",  "how"};
    return names;
}

JtagScansLayer::JtagScansLayer(ScanOptions options, RecordSink records, TapScanSink taps)
    : options_(std::move(options)), records_(std::move(records)), tapSink_(std::move(taps)) {}

void JtagScansLayer::Feed(const contract::FrameView& frame, const Bits& tdi, const Bits& tdo) {
    uint64_t first = frame.firstSample < 0 ? 0 : static_cast<uint64_t>(frame.firstSample);
    uint64_t last = frame.lastSample < 0 ? 0 : static_cast<uint64_t>(frame.lastSample);
    if (frame.kind == TestLogicReset) {
        if (haveScan_) {
            open_.aborted = true;
            open_.lastSample = first > 0 ? first - 1 : 0;
            haveScan_ = false;
            Observe(std::move(open_));
        }
        if (!inReset_) {
            ChainEvidence reset;
            reset.reset = true;
            reset.firstSample = first;
            reset.lastSample = last;
            Observe(std::move(reset));
        }
        inReset_ = true;
        return;
    }
    inReset_ = false;
    switch (frame.kind) {
        case CaptureDr:
        case CaptureIr:
            open_ = ChainEvidence{};
            open_.ir = frame.kind == CaptureIr;
            open_.firstSample = first;
            haveScan_ = true;
            break;
        case ShiftDr:
        case ShiftIr:
            if (haveScan_ && open_.ir == (frame.kind == ShiftIr)) {
                open_.tdi.insert(open_.tdi.end(), tdi.begin(), tdi.end());
                open_.tdo.insert(open_.tdo.end(), tdo.begin(), tdo.end());
            }
            break;
        case UpdateDr:
        case UpdateIr:
            if (haveScan_ && open_.ir == (frame.kind == UpdateIr)) {
                open_.lastSample = last;
                haveScan_ = false;
                Observe(std::move(open_));
            }
            break;
        default: break;
    }
}

void JtagScansLayer::Finish() {
    haveScan_ = false;
    if (!settled_) Settle(true);
}

void JtagScansLayer::Observe(ChainEvidence&& item) {
    if (settled_) {
        Interpret(item);
        return;
    }
    queue_.push_back(std::move(item));
    Settle(queue_.size() >= QueueLimit);
}

void JtagScansLayer::Settle(bool final) {
    ChainGuess guess = FindChain(queue_, options_.chain, final);
    if (!guess.decided) return;
    settled_ = true;
    chainKnown_ = guess.known;
    taps_.clear();
    for (const ChainTap& chainTap : guess.taps) {
        Tap tap;
        tap.chain = chainTap;
        if (chainTap.idcodeKnown) LearnIdcode(tap, chainTap.idcode);
        taps_.push_back(tap);
    }
    if (!queue_.empty()) {
        std::vector<uint32_t> lengths;
        for (const Tap& tap : taps_) lengths.push_back(tap.chain.irLength);
        ChainEvidence at = queue_.front();
        std::string text =
            chainKnown_ ? "chain from TDO, IR " + ChainText(lengths) + ": " + guess.how : "chain unknown: " + guess.how;
        Emit("chain", at, text, chainKnown_ ? "chain " + ChainText(lengths) : "chain ?", !chainKnown_,
             {{"chain", chainKnown_ ? ChainText(lengths) : ""}, {"how", guess.how}}, true);
    }
    while (!queue_.empty()) {
        ChainEvidence item = std::move(queue_.front());
        queue_.pop_front();
        Interpret(item);
    }
}

void JtagScansLayer::Interpret(const ChainEvidence& item) {
    if (item.reset) {
        for (Tap& tap : taps_) {
            tap.instructionKnown = false;
            tap.afterReset = true;
        }
        Emit("scans", item, "Test-Logic-Reset: every TAP holds IDCODE or BYPASS", "reset", false, {{"scan", "reset"}});
        if (tapSink_) {
            TapScan reset;
            reset.kind = TapScan::Kind::Reset;
            reset.firstSample = item.firstSample;
            reset.lastSample = item.lastSample;
            tapSink_(reset);
        }
        return;
    }
    if (item.ir) InterpretIr(item);
    else InterpretDr(item);
}

void JtagScansLayer::InterpretIr(const ChainEvidence& scan) {
    size_t bits = scan.tdi.size();
    uint32_t total = 0;
    for (const Tap& tap : taps_) total += tap.chain.irLength;
    std::string remarks;
    bool flagged = scan.aborted;
    bool split = chainKnown_ && !scan.aborted;
    if (scan.aborted) remarks += "; left through Test-Logic-Reset before Update-IR";
    if (split && bits < total) {
        remarks += "; shorter than the chain's " + std::to_string(total) + "-bit IR, so the instructions are unknown";
        flagged = true;
        split = false;
        for (Tap& tap : taps_) tap.instructionKnown = tap.afterReset = false;
    }
    EmitScan("IR", scan, remarks, flagged);
    if (!split) return;
    size_t in = bits - total, at = 0;
    for (size_t k = 0; k < taps_.size(); ++k) {
        Tap& tap = taps_[k];
        uint32_t length = tap.chain.irLength;
        uint32_t instruction = static_cast<uint32_t>(BitsValue(scan.tdi, in + at, length));
        uint32_t captured = static_cast<uint32_t>(BitsValue(scan.tdo, at, length));
        tap.instructionKnown = true;
        tap.instruction = instruction;
        tap.afterReset = false;
        std::string name = InstructionText(tap, instruction);
        std::string value = Hex(instruction, Digits(length));
        Emit(TapRow(k), scan,
             "IR " + value + (name.empty() ? "" : " " + name) + ", captured " + Hex(captured, Digits(length)),
             name.empty() ? value : name, false,
             {{"tap", std::to_string(k)},
              {"instruction", value},
              {"name", name},
              {"captured", Hex(captured, Digits(length))}});
        if (tapSink_) {
            TapScan event;
            event.kind = TapScan::Kind::Instruction;
            event.tap = static_cast<uint32_t>(k);
            event.irLength = length;
            event.instructionKnown = true;
            event.instruction = instruction;
            event.tdi = Slice(scan.tdi, in + at, length);
            event.tdo = Slice(scan.tdo, at, length);
            event.firstSample = scan.firstSample;
            event.lastSample = scan.lastSample;
            tapSink_(event);
        }
        at += length;
    }
}

bool JtagScansLayer::SplitDr(size_t bits, const Bits& tdo, std::vector<uint32_t>& lengths) const {
    lengths.assign(taps_.size(), 0);
    bool afterReset = !taps_.empty();
    for (const Tap& tap : taps_) afterReset = afterReset && tap.afterReset;
    if (afterReset) {
        // Each TAP shifts out its IDCODE, whose bit 0 is 1, or the 0 of its BYPASS bit.
        size_t at = 0;
        for (size_t k = 0; k < taps_.size(); ++k) {
            lengths[k] = at < tdo.size() && tdo[at] ? 32 : 1;
            at += lengths[k];
        }
        return true;
    }
    size_t known = 0, unknown = taps_.size();
    int unknownCount = 0;
    for (size_t k = 0; k < taps_.size(); ++k) {
        lengths[k] = DrLengthOf(taps_[k]);
        if (lengths[k] == 0) unknown = k, ++unknownCount;
        known += lengths[k];
    }
    if (unknownCount == 0) return true;
    if (unknownCount > 1 || bits <= known) return false;
    lengths[unknown] = static_cast<uint32_t>(bits - known);
    return true;
}

void JtagScansLayer::InterpretDr(const ChainEvidence& scan) {
    size_t bits = scan.tdi.size();
    std::vector<uint32_t> lengths;
    bool split = chainKnown_ && !scan.aborted && SplitDr(bits, scan.tdo, lengths);
    size_t total = 0;
    for (uint32_t length : lengths) total += length;
    std::string remarks;
    bool flagged = scan.aborted;
    if (scan.aborted) remarks += "; left through Test-Logic-Reset before Update-DR";
    else if (chainKnown_ && !split) remarks += "; its share per TAP is unknown (instructions not seen)";
    if (split && bits < total) {
        remarks += "; shorter than the " + std::to_string(total) + " bits the TAPs' data registers hold";
        flagged = true;
        split = false;
    }
    EmitScan("DR", scan, remarks, flagged);
    if (!split) return;
    size_t in = bits - total, at = 0;
    for (size_t k = 0; k < taps_.size(); ++k) {
        Tap& tap = taps_[k];
        uint32_t length = lengths[k];
        bool learned = !tap.afterReset && tap.instructionKnown && DrLengthOf(tap) == 0;
        if (learned) tap.drLengths[tap.instruction] = length;
        if (!tap.known && tap.chain.irLength == 4 && tap.instructionKnown && length == 35 &&
            (tap.instruction == 0x8 || tap.instruction == 0xA || tap.instruction == 0xB))
            tap.chain.armDebugPort = true;
        std::string name = tap.instructionKnown ? InstructionText(tap, tap.instruction) : "";
        bool bypass = length == 1 && (tap.afterReset || name == "BYPASS");
        bool idcodeRegister = length == 32 && (tap.afterReset || name == "IDCODE");
        uint32_t value = static_cast<uint32_t>(BitsValue(scan.tdo, at, 32));
        std::string tdiText = BitsHex(scan.tdi, in + at, length), tdoText = BitsHex(scan.tdo, at, length);
        if (idcodeRegister && IsIdcode(value)) {
            LearnIdcode(tap, value);
            IdcodeFields fields = DecodeIdcode(value);
            Emit(TapRow(k), scan, "IDCODE " + IdcodeText(value), "IDCODE " + Hex(value, 8), false,
                 {{"tap", std::to_string(k)},
                  {"idcode", Hex(value, 8)},
                  {"maker", MakerName(fields.manufacturer)},
                  {"jep106_bank", std::to_string(fields.bank)},
                  {"jep106_code", Hex(fields.code, 2)},
                  {"part", Hex(fields.part, 4)},
                  {"version", std::to_string(fields.version)}},
                 true);
        } else if (!bypass) {
            std::string what = tap.afterReset ? "IDCODE or BYPASS" : name;
            Emit(TapRow(k), scan,
                 "DR " + std::to_string(length) + " bits" + (what.empty() ? "" : " (" + what + ")") + ": TDI " +
                     tdiText + ", TDO " + tdoText,
                 "DR " + tdiText, false,
                 {{"tap", std::to_string(k)},
                  {"bits", std::to_string(length)},
                  {"name", what},
                  {"tdi", tdiText},
                  {"tdo", tdoText}});
        }
        if (tapSink_ && !bypass) {
            TapScan event;
            event.kind = TapScan::Kind::Data;
            event.tap = static_cast<uint32_t>(k);
            event.irLength = tap.chain.irLength;
            event.instructionKnown = tap.instructionKnown;
            event.instruction = tap.instruction;
            event.tdi = Slice(scan.tdi, in + at, length);
            event.tdo = Slice(scan.tdo, at, length);
            event.firstSample = scan.firstSample;
            event.lastSample = scan.lastSample;
            tapSink_(event);
        }
        at += length;
    }
}

uint32_t JtagScansLayer::DrLengthOf(const Tap& tap) const {
    if (!tap.instructionKnown) return 0;
    if (tap.instruction == AllOnes(tap.chain.irLength)) return 1;
    if (const InstructionName* entry = FindInstruction(InstructionsOf(tap), tap.instruction))
        if (entry->drLength) return entry->drLength;
    auto learned = tap.drLengths.find(tap.instruction);
    return learned == tap.drLengths.end() ? 0 : learned->second;
}

InstructionTable JtagScansLayer::InstructionsOf(const Tap& tap) const {
    if (tap.known) return tap.known->instructions;
    // ARM's debug TAPs are the 4-bit ones met most; all of them read IDCODE with 0xE.
    if (tap.chain.armDebugPort || tap.chain.irLength == 4) return ArmDebugPortInstructions();
    return {nullptr, 0};
}

std::string JtagScansLayer::InstructionText(const Tap& tap, uint32_t value) const {
    if (const InstructionName* entry = FindInstruction(InstructionsOf(tap), value)) return entry->name;
    return value == AllOnes(tap.chain.irLength) ? "BYPASS" : "";
}

void JtagScansLayer::LearnIdcode(Tap& tap, uint32_t idcode) {
    tap.chain.idcodeKnown = true;
    tap.chain.idcode = idcode;
    tap.known = FindKnownTap(idcode);
    if (tap.known) tap.chain.armDebugPort = tap.known->armDebugPort;
}

// The record of a whole scan on the scans row: its bit count, TDI and TDO (each text made
// once, and only when scan records are shown), then the remarks.
void JtagScansLayer::EmitScan(const char* kind, const ChainEvidence& scan, const std::string& remarks, bool flagged) {
    if (!records_ || !options_.scanRecords) return;
    const size_t bits = scan.tdi.size();
    const std::string tdi = BitsHex(scan.tdi, 0, bits), tdo = BitsHex(scan.tdo, 0, bits);
    Emit("scans", scan,
         std::string(kind) + " scan, " + std::to_string(bits) + " bits: TDI " + tdi + ", TDO " + tdo + remarks,
         std::string(kind) + " " + tdi, flagged,
         {{"scan", kind}, {"bits", std::to_string(bits)}, {"tdi", tdi}, {"tdo", tdo}});
}

void JtagScansLayer::Emit(const std::string& row, const ChainEvidence& scan, std::string text, std::string shortText,
                          bool flagged, std::vector<std::pair<std::string, std::string>> fields, bool always) {
    if (!records_ || (!options_.scanRecords && !always)) return;
    records_(WithBriefText(LayerRecord{Name, row, scan.firstSample, scan.lastSample, std::move(text),
                                       std::move(shortText), flagged, std::move(fields)},
                           {"idcode", "tdi"}));
}

}  // namespace layers
