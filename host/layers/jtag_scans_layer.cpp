#include "layers/jtag_scans_layer.h"

#include <algorithm>
#include <utility>

#include "contract/contract_layout.h"
#include "layers/bits_text.h"

namespace layers {
namespace {

// Scans held back while the chain is being found; then the best guess is taken.
constexpr size_t QueueLimit = 64;

// Only the states that Feed acts on. Others, such as Pause-DR, leave an open scan untouched, so
// shifting may resume after them.
enum TapStateKind : uint8_t {
    TestLogicReset = 0,
    CaptureDr = 3,
    ShiftDr = 4,
    UpdateDr = 8,
    CaptureIr = 10,
    ShiftIr = 11,
    UpdateIr = 15,
};

std::string TapRow(size_t k) { return "TAP " + std::to_string(k); }

// Bits the scan does not have (TDO not assigned) read as 0.
Bits Slice(const Bits& bits, size_t offset, size_t count) {
    Bits slice(count, 0);
    if (offset < bits.size())
        std::copy_n(bits.begin() + static_cast<ptrdiff_t>(offset), std::min(count, bits.size() - offset),
                    slice.begin());
    return slice;
}

}  // namespace

// Bit patterns of any length (TDI, TDO, instructions, captures) stay hex texts; counts
// and words are numbers.
const std::vector<FieldName>& JtagScansLayer::FieldNames() {
    static const std::vector<FieldName> names = {
        {"scan", FieldKind::Text},   {"bits", FieldKind::Number},        {"tdi", FieldKind::Text},
        {"tdo", FieldKind::Text},    {"tap", FieldKind::Number},         {"instruction", FieldKind::Text},
        {"name", FieldKind::Text},   {"captured", FieldKind::Text},      {"idcode", FieldKind::Number},
        {"maker", FieldKind::Text},  {"jep106_bank", FieldKind::Number}, {"jep106_code", FieldKind::Number},
        {"part", FieldKind::Number}, {"version", FieldKind::Number},     {"chain", FieldKind::Text},
        {"how", FieldKind::Text}};
    return names;
}

uint64_t JtagScansLayer::Horizon() const {
    if (!settled_ && !queue_.empty()) return queue_.front().firstSample;
    return haveScan_ ? open_.firstSample : UINT64_MAX;
}

JtagScansLayer::JtagScansLayer(ScanOptions options, RecordSink records, TapScanSink taps)
    : options_(std::move(options)), records_(std::move(records)), tapSink_(std::move(taps)) {}

const LayerEntry JtagScansLayer::Entry = {
    .name = Name,
    .analyzer = "JTAG",
    .feed = LayerFeed::Frames,
    .gives = LayerFeed::TapScans,
    .summary = "JTAG scans, chain, TAPs, IDCODEs",
    .fields = FieldNames,
    .make = Make,
};

// Not asked for, it gives only the chain and the IDCODEs, which the layers above it show.
std::unique_ptr<MeaningLayer> JtagScansLayer::Make(const LayerSetup& setup) {
    auto layer = std::make_unique<JtagScansLayer>(ScanOptions{setup.chain, setup.asked}, setup.records, setup.tapScans);
    const uint32_t tdi = contract::LabelledChannel(*setup.reported, "TDI"),
                   tdo = contract::LabelledChannel(*setup.reported, "TDO");
    layer->bits_ =
        std::make_unique<ShiftBitsReader>(tdi < contract::ChannelCount ? setup.markersOf(tdi) : MarkerSource{},
                                          tdo < contract::ChannelCount ? setup.markersOf(tdo) : MarkerSource{});
    return layer;
}

uint64_t JtagScansLayer::Feed(const contract::FrameView& frame) {
    if (bits_) bits_->BitsOf(frame, tdi_, tdo_);
    Feed(frame, tdi_, tdo_);
    return tdi_.size() + tdo_.size();
}

void JtagScansLayer::Feed(const contract::FrameView& frame, const Bits& tdi, const Bits& tdo) {
    uint64_t first = frame.firstSample < 0 ? 0 : static_cast<uint64_t>(frame.firstSample);
    uint64_t last = frame.lastSample < 0 ? 0 : static_cast<uint64_t>(frame.lastSample);
    if (frame.kind == TestLogicReset) {
        // A reset in mid-scan: the scan never reached its update state, so it is passed on as
        // aborted, ending one sample before the reset. It must be observed ahead of the reset to
        // keep the order.
        if (haveScan_) {
            open_.aborted = true;
            open_.lastSample = first > 0 ? first - 1 : 0;
            haveScan_ = false;
            Observe(std::move(open_));
        }
        // Consecutive reset frames count as one reset, with the sample range of the first.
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
            // Capture starts from empty evidence, so a scan that was left open without an update
            // is discarded here.
            open_ = ChainEvidence{};
            open_.ir = frame.kind == CaptureIr;
            open_.firstSample = first;
            haveScan_ = true;
            break;
        case ShiftDr:
        case ShiftIr:
            // Bits are added only when the shift is of the same kind, IR or DR, as the capture
            // that opened the scan. Several shift frames join into one scan.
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
    // A scan without its update state is dropped. If the chain is still undecided, the search is
    // then forced with whatever is queued.
    haveScan_ = false;
    if (!settled_) Settle(true);
}

// Until the chain is settled, each new item triggers another search over the whole queue; from the
// 64th item on, the search is asked for a final answer.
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
        // An unknown chain is a limit of what the capture shows, not a fault of the traffic;
        // a --chain that the capture contradicts is.
        Emit("chain", at, text, chainKnown_ ? "chain " + ChainText(lengths) : "chain ?", guess.contradicted,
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
        // The old instruction no longer holds. Until the next instruction scan, afterReset tells
        // the data path to expect IDCODE or BYPASS registers.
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
    } else if (split && bits > total) {
        // A debugger checking the chain shifts more bits: past the captures, TDO gives back
        // what TDI shifted in. If it does not, the chain is not what was taken.
        bool echo = true;
        for (size_t i = total; i < bits && echo; ++i) echo = scan.tdo[i] == scan.tdi[i - total];
        remarks += echo ? "; " + std::to_string(bits - total) + " bits past the chain's " + std::to_string(total) +
                              "-bit IR, which TDO gives back: a check of the chain"
                        : "; longer than the chain's " + std::to_string(total) +
                              "-bit IR, and TDO does not give back TDI after it: the chain may be other than taken";
        flagged = !echo;
    }
    EmitScan("IR", scan, remarks, flagged);
    if (!split) return;
    size_t in = bits - total, at = 0;
    for (size_t k = 0; k < taps_.size(); ++k) {
        Tap& tap = taps_[k];
        uint32_t length = tap.chain.irLength;
        // The value is kept as bits, of any length; what a DR scan asks of it is worked
        // out here, once per IR scan.
        tap.instructionKnown = true;
        tap.instruction = Slice(scan.tdi, in + at, length);
        tap.allOnes = std::all_of(tap.instruction.begin(), tap.instruction.end(), [](uint8_t bit) { return bit; });
        tap.fitsWord = std::none_of(tap.instruction.begin() + std::min<size_t>(length, 32), tap.instruction.end(),
                                    [](uint8_t bit) { return bit; });
        tap.word = static_cast<uint32_t>(BitsValue(tap.instruction, 0, 32));
        tap.learned = &tap.drLengths[tap.instruction];
        tap.afterReset = false;
        std::string name = InstructionText(tap);
        std::string value = BitsHex(tap.instruction, 0, length), captured = BitsHex(scan.tdo, at, length);
        Emit(TapRow(k), scan, "IR " + value + (name.empty() ? "" : " " + name) + ", captured " + captured,
             name.empty() ? value : name, false,
             {{"tap", std::to_string(k)}, {"instruction", value}, {"name", name}, {"captured", captured}});
        if (tapSink_) {
            TapScan event;
            event.kind = TapScan::Kind::Instruction;
            event.tap = static_cast<uint32_t>(k);
            event.irLength = length;
            event.instructionKnown = true;
            event.instruction = tap.word;
            event.tdi = tap.instruction;
            event.tdo = Slice(scan.tdo, at, length);
            event.idcodeKnown = tap.chain.idcodeKnown;
            event.idcode = tap.chain.idcode;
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
    // Registers of a fixed length first; one TAP whose register varies (INTEST, EXTEST,
    // an ARM7's scan chains) takes what is left; lengths seen before are used only to
    // share a scan among several such TAPs.
    size_t known = 0, unknown = taps_.size();
    int unknownCount = 0;
    for (size_t k = 0; k < taps_.size(); ++k) {
        lengths[k] = DrLengthOf(taps_[k], false);
        if (lengths[k] == 0) unknown = k, ++unknownCount;
        known += lengths[k];
    }
    if (unknownCount == 0) return true;
    if (unknownCount == 1) {
        if (bits <= known) return false;
        lengths[unknown] = static_cast<uint32_t>(bits - known);
        return true;
    }
    for (size_t k = 0; k < taps_.size(); ++k)
        if (lengths[k] == 0) {
            lengths[k] = DrLengthOf(taps_[k], true);
            if (lengths[k] == 0) return false;
        }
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
        bool learned = !tap.afterReset && tap.instructionKnown && DrLengthOf(tap, false) == 0;
        if (learned) *tap.learned = length;
        if (!tap.known && !tap.chain.armDebugPort && tap.chain.irLength == 4 && tap.instructionKnown &&
            tap.word == ScanNInstruction && tap.armCore == ArmCore::Unknown &&
            (length == Arm7ScanSelectBits || length == Arm9ScanSelectBits))
            tap.armCore = length == Arm7ScanSelectBits ? ArmCore::Arm7 : ArmCore::Arm9;
        if (!tap.known && tap.armCore == ArmCore::Unknown && tap.chain.irLength == 4 && tap.instructionKnown &&
            length == 35 && (tap.word == 0x8 || tap.word == 0xA || tap.word == 0xB))
            tap.chain.armDebugPort = true;
        std::string name = tap.instructionKnown ? InstructionText(tap) : "";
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
            event.instruction = tap.word;
            event.tdi = Slice(scan.tdi, in + at, length);
            event.tdo = Slice(scan.tdo, at, length);
            event.idcodeKnown = tap.chain.idcodeKnown;
            event.idcode = tap.chain.idcode;
            event.firstSample = scan.firstSample;
            event.lastSample = scan.lastSample;
            tapSink_(event);
        }
        at += length;
    }
}

uint32_t JtagScansLayer::DrLengthOf(const Tap& tap, bool learnedToo) const {
    if (!tap.instructionKnown) return 0;
    if (tap.allOnes) return 1;
    if (const InstructionName* entry = tap.fitsWord ? FindInstruction(InstructionsOf(tap), tap.word) : nullptr)
        if (entry->drLength) return entry->drLength;
    if (!learnedToo) return 0;
    return tap.learned ? *tap.learned : 0;
}

InstructionTable JtagScansLayer::InstructionsOf(const Tap& tap) const {
    if (tap.known) return tap.known->instructions;
    if (tap.armCore != ArmCore::Unknown) return ArmCoreInstructions(tap.armCore);
    // ARM's debug TAPs are the 4-bit ones met most; all of them read IDCODE with 0xE.
    if (tap.chain.armDebugPort || tap.chain.irLength == 4) return ArmDebugPortInstructions();
    return {nullptr, 0};
}

std::string JtagScansLayer::InstructionText(const Tap& tap) const {
    if (const InstructionName* entry = tap.fitsWord ? FindInstruction(InstructionsOf(tap), tap.word) : nullptr)
        return entry->name;
    return tap.allOnes ? "BYPASS" : "";
}

void JtagScansLayer::LearnIdcode(Tap& tap, uint32_t idcode) {
    tap.chain.idcodeKnown = true;
    tap.chain.idcode = idcode;
    tap.known = FindKnownTap(idcode);
    if (!tap.known) tap.armCore = ArmCoreOfIdcode(idcode);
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
