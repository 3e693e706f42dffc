#include "layers/arm_dp_layer.h"

#include <algorithm>

#include "layers/arm_debug_registers.h"
#include "layers/bits_text.h"

namespace layers {
namespace {

std::string AckText(uint32_t ack) {
    std::string bits = "0b";
    for (int i = 2; i >= 0; --i) bits += (ack >> i) & 1 ? '1' : '0';
    return bits;
}

}  // namespace

const std::vector<FieldName>& ArmDpLayer::FieldNames() {
    static const std::vector<FieldName> names = {{"tap", FieldKind::Number},
                                                 {"port", FieldKind::Text},
                                                 {"access", FieldKind::Text},
                                                 {"ap", FieldKind::Number},
                                                 {"register", FieldKind::Text},
                                                 {"value", FieldKind::Number},
                                                 {"waits", FieldKind::Number},
                                                 {"address", FieldKind::Number},
                                                 {"size", FieldKind::Number},
                                                 {"core_register", FieldKind::Text},
                                                 {"repeats", FieldKind::Number},
                                                 {"cycle", FieldKind::Number},
                                                 // A run of code the debugger loaded (the RUN row).
                                                 {"entry", FieldKind::Number},
                                                 {"loader", FieldKind::Text},
                                                 {"registers", FieldKind::Text},
                                                 {"run_samples", FieldKind::Number},
                                                 {"result", FieldKind::Text},
                                                 {"programmed_bytes", FieldKind::Number}};
    return names;
}

uint64_t ArmDpLayer::Horizon() const {
    uint64_t horizon = std::min(dpRepeats_.Horizon(), memoryRepeats_.Horizon());
    for (const auto& [tap, port] : ports_) {
        if (port.pending) horizon = std::min(horizon, port.last.firstSample);
        if (port.waiting) horizon = std::min(horizon, port.retried.firstSample);
    }
    return horizon;
}

// The memory records pass through Linked as the port's own do (the layer lives behind a
// pointer: it is never moved).
ArmDpLayer::ArmDpLayer(RecordSink records)
    : records_(records), dpRepeats_(records), memoryRepeats_(records), memory_([this](LayerRecord&& record) {
          record = Linked(std::move(record));
          if (record.row == "MEM") memoryRepeats_.Add(std::move(record));
          else records_(std::move(record));
      }) {}

const LayerEntry ArmDpLayer::Entry = {
    .name = Name,
    .analyzer = "JTAG",
    .feed = LayerFeed::TapScans,
    .memoryTraffic = true,
    .summary = "ARM debug port requests, memory and Cortex-M core registers",
    .fields = FieldNames,
    .make = MakeWithRecords<ArmDpLayer>,
};

// The same layer over SWD: only the transport differs.
const LayerEntry ArmDpLayer::SwdEntry = {
    .name = Name,
    .analyzer = "SWD",
    .feed = LayerFeed::Frames,
    .memoryTraffic = true,
    .summary = "ARM debug port requests, memory and Cortex-M core registers",
    .fields = FieldNames,
    .make = MakeWithRecords<ArmDpLayer>,
};

LayerRecord ArmDpLayer::Linked(LayerRecord record) const {
    if (valueScan_.first <= valueScan_.second && valueScan_.first > record.lastSample) {
        record.sources.push_back({record.firstSample, record.lastSample});
        record.sources.push_back(valueScan_);
    }
    return record;
}

void ArmDpLayer::OnTapScan(const TapScan& scan) {
    if (scan.kind != TapScan::Kind::Data || scan.irLength != 4 || !scan.instructionKnown ||
        scan.tdi.size() != AccessScanBits)
        return;
    // Created with defaults on the TAP's first fitting scan, so SELECT counts as unknown until it
    // is seen.
    Port& port = ports_[scan.tap];
    if (scan.instruction == DpaccInstruction || scan.instruction == ApaccInstruction) Access(port, scan);
    else if (scan.instruction == AbortInstruction) Abort(port, scan);
}

void ArmDpLayer::Access(Port& port, const TapScan& scan) {
    Request request;
    request.tap = scan.tap;
    request.ap = scan.instruction == ApaccInstruction;
    request.read = scan.tdi[0] != 0;
    request.a = static_cast<uint32_t>(BitsValue(scan.tdi, 1, 2)) << 2;
    request.data = static_cast<uint32_t>(BitsValue(scan.tdi, 3, 32));
    request.firstSample = scan.firstSample;
    request.lastSample = scan.lastSample;
    uint32_t ack = static_cast<uint32_t>(BitsValue(scan.tdo, 0, 3));
    uint32_t result = static_cast<uint32_t>(BitsValue(scan.tdo, 3, 32));
    bool same = port.waiting && Same(port.retried, request);
    if (ack == AckWait) {
        // The previous request is still running: this one is not performed. A debugger
        // repeats it, at once or after clearing an overrun.
        if (port.orunDetect) port.overrun = true;
        if (same) {
            ++port.retried.waits;
            port.retried.lastSample = request.lastSample;
            return;
        }
        if (port.waiting) Dropped(port, port.retried);
        port.retried = request;
        port.retried.waits = 1;
        port.waiting = true;
        return;
    }
    if (ack == AckOkFault) {
        if (port.pending) {
            port.pending = false;
            // A read's value comes back in this scan, the one after its request.
            if (port.last.read) valueScan_ = {scan.firstSample, scan.lastSample};
            Complete(port, port.last, true, result, "");
            valueScan_ = {1, 0};
        }
        if (port.waiting) {
            if (same) {
                request.firstSample = port.retried.firstSample;
                request.waits = port.retried.waits;
            } else {
                Dropped(port, port.retried);
            }
            port.waiting = false;
        }
        if (port.overrun && request.ap) {
            Emit(
                request,
                std::string("AP") + (request.read ? " read" : " write") +
                    " request not performed: STICKYORUN is set "
                    "(an overrun after a WAIT)",
                "ignored", true,
                {{"tap", std::to_string(request.tap)}, {"port", "APACC"}, {"access", request.read ? "read" : "write"}});
            return;
        }
        Issue(port, request);
        port.last = request;
        port.pending = true;
        return;
    }
    // No valid acknowledge: the port took nothing, and what came back is no result.
    if (port.pending) {
        port.pending = false;
        Complete(port, port.last, false, 0, "its result was lost: the next scan had no valid ACK");
    }
    port.waiting = false;
    Emit(request,
         std::string(request.ap ? "AP" : "DP") + (request.read ? " read" : " write") + " request with no valid ACK (" +
             AckText(ack) + "): the debug port did not take it",
         "ACK " + AckText(ack), true,
         {{"tap", std::to_string(request.tap)},
          {"port", request.ap ? "APACC" : "DPACC"},
          {"access", request.read ? "read" : "write"}});
}

void ArmDpLayer::Abort(Port& port, const TapScan& scan) {
    Request request;
    request.tap = scan.tap;
    request.data = static_cast<uint32_t>(BitsValue(scan.tdi, 3, 32));
    request.firstSample = scan.firstSample;
    request.lastSample = scan.lastSample;
    Abort(port, request);
}

void ArmDpLayer::Abort(Port& port, const Request& request) {
    if (request.data & 0x10) port.overrun = false;  // ORUNERRCLR
    if ((request.data & 1) && port.pending) {
        port.pending = false;
        Complete(port, port.last, false, 0, "aborted by DAPABORT");
    }
    if (request.data & 1) port.waiting = false;
    std::string bits = AbortText(request.data);
    Emit(request, "DP write ABORT = " + Hex(request.data, 8) + (bits.empty() ? "" : ": " + bits), "W ABORT", false,
         {{"tap", std::to_string(request.tap)},
          {"port", "ABORT"},
          {"access", "write"},
          {"register", "ABORT"},
          {"value", Hex(request.data, 8)}});
}

// Uses SELECT as it stands at the call. With SELECT 0x010000F0 and a = 0xC, an AP request gets
// apSel 1 and address 0xFC, the IDR. For a DP request an unseen SELECT means bank 0; for an AP
// request it leaves registerKnown false.
void ArmDpLayer::Resolve(const Port& port, Request& request) {
    if (!request.ap) {
        request.registerKnown = true;
        request.address = request.a;
        request.dpBank = port.selectKnown ? port.select & 0xF : 0;
    } else if (port.selectKnown) {
        request.apKnown = request.registerKnown = true;
        request.apSel = port.select >> 24;
        request.address = ((port.select >> 4) & 0xF) << 4 | request.a;
    }
}

void ArmDpLayer::Issue(Port& port, Request& request) {
    Resolve(port, request);
    if (!request.ap) {
        if (!request.read && request.a == DpSelect) {
            // Taken at issue, not at completion, so a request that gets WAIT behind this write is
            // already named by the new SELECT.
            port.select = request.data;
            port.selectKnown = true;
        }
        if (!request.read && request.a == DpCtrlStat && request.dpBank == 0) {
            port.orunDetect = (request.data & 1) != 0;
            if (request.data & 2) port.overrun = false;  // STICKYORUN is cleared by writing 1
        }
        return;
    }
    // An AP request with no known register never reaches memory_ here; Complete passes it on only
    // if it can assume the register.
    if (request.registerKnown)
        request.memory = memory_.Issue(request.apSel, request.address, request.read, request.data);
}

void ArmDpLayer::Complete(Port& port, const Request& issued, bool valueKnown, uint32_t value, const std::string& note) {
    Request request = issued;
    bool assumed = false;
    if (request.ap && !request.registerKnown && request.read && valueKnown && request.a == 0 &&
        LooksLikeDhcsrRead(value)) {
        // SELECT and TAR were set before the capture began. A read at A = 0x0 that returns
        // a DHCSR value is a debugger polling the core's halt state through BD0.
        assumed = request.apKnown = request.registerKnown = true;
        request.apSel = 0;
        request.address = ApBd0;
        request.memory.memory = request.memory.addressKnown = request.memory.assumed = true;
        request.memory.address = Dhcsr;
        request.memory.size = 4;
    } else if (request.ap && request.registerKnown && request.address == ApBd0 && request.read && valueKnown &&
               request.memory.memory && !request.memory.addressKnown && LooksLikeDhcsrRead(value)) {
        // SELECT was written in the capture, TAR before it: the same poll of DHCSR.
        assumed = true;
        request.memory.addressKnown = request.memory.assumed = true;
        request.memory.address = Dhcsr;
        if (!request.memory.size) request.memory.size = 4;
    }
    uint32_t shownValue = request.read ? value : request.data;
    bool known = !request.read || valueKnown;
    std::string reg = RegisterText(request);
    std::string decoded;
    bool flagged = false;
    if (known && request.registerKnown) {
        if (!request.ap && request.address == DpCtrlStat && request.dpBank == 0) {
            decoded = request.read ? CtrlStatText(shownValue) : CtrlStatWriteText(shownValue);
            flagged = request.read && CtrlStatErrors(shownValue);
        } else if (!request.ap && request.address == DpSelect) {
            decoded = SelectText(shownValue);
        } else if (request.ap && memory_.IsMemAp(request.apSel) && request.address == ApCsw) {
            decoded = CswText(shownValue);
        } else if (request.ap && request.address == ApIdr) {
            decoded = IdrText(shownValue);
        }
    }
    std::string who = request.ap ? (request.apKnown ? "AP " + std::to_string(request.apSel) : "AP ?") : "DP";
    std::string valueText = known ? Hex(shownValue, 8) : "?";
    std::string text = who + (request.read ? " read " : " write ") + reg + " = " + valueText;
    if (!decoded.empty()) text += ": " + decoded;
    if (request.waits) text += " (after " + std::to_string(request.waits) + " WAIT)";
    if (assumed && !issued.registerKnown) text += "; SELECT assumed (AP 0, bank 0x1): set before the capture";
    if (!note.empty()) text += "; " + note;
    if (flagged) text += "; sticky error flags set";
    Emit(request, text, std::string(request.read ? "R " : "W ") + reg + "=" + valueText, flagged,
         {{"tap", std::to_string(request.tap)},
          {"port", request.ap ? "APACC" : "DPACC"},
          {"access", request.read ? "read" : "write"},
          {"ap", request.ap && request.apKnown ? std::to_string(request.apSel) : ""},
          {"register", reg},
          {"value", known ? Hex(shownValue, 8) : ""},
          {"waits", std::to_string(request.waits)}});
    if (!request.ap) {
        if (request.read && valueKnown && request.address == DpSelect) {
            port.select = value;
            port.selectKnown = true;
        }
        if (request.read && valueKnown && request.address == DpCtrlStat && request.dpBank == 0) {
            port.orunDetect = (value & 1) != 0;
            port.overrun = (value & 2) != 0;
        }
        return;
    }
    if (request.registerKnown && request.address == ApIdr && request.read && valueKnown && !IdrIsMemAp(value))
        memory_.SetNotMemAp(request.apSel);
    if (assumed)
        memory_.CompleteAssumed(request.memory, true, value, request.firstSample, request.lastSample, request.tap);
    else if (request.registerKnown)
        memory_.Complete(request.apSel, request.address, request.read, shownValue, valueKnown, request.memory,
                         request.firstSample, request.lastSample, request.tap);
}

// Taken by value, because Resolve writes into it; a request answered WAIT was never issued and so
// has no register yet.
void ArmDpLayer::Dropped(const Port& port, Request request) {
    Resolve(port, request);
    Emit(request,
         std::string(request.ap ? "AP" : "DP") + (request.read ? " read " : " write ") + RegisterText(request) +
             " request answered WAIT" + (request.waits > 1 ? " " + std::to_string(request.waits) + " times" : "") +
             ": not performed",
         "WAIT", true,
         {{"tap", std::to_string(request.tap)},
          {"port", request.ap ? "APACC" : "DPACC"},
          {"access", request.read ? "read" : "write"},
          {"waits", std::to_string(request.waits)}});
}

bool ArmDpLayer::Same(const Request& a, const Request& b) {
    // The data of a read is left out of the comparison, as it writes nothing. The TAP needs no
    // test because both requests belong to one Port.
    return a.ap == b.ap && a.read == b.read && a.a == b.a && (a.read || a.data == b.data);
}

std::string ArmDpLayer::RegisterText(const Request& request) const {
    if (!request.ap) return DpRegisterName(request.address, request.dpBank);
    // The string is indexed by A[3:2]: a = 0x8 gives "register 0x?8", the ? standing for the
    // unknown bank.
    if (!request.registerKnown) return std::string("register 0x?") + "048C"[request.a >> 2] + " (SELECT not seen)";
    const char* name = memory_.IsMemAp(request.apSel) ? MemApRegisterName(request.address) : nullptr;
    return name ? name : "register " + Hex(request.address, 2);
}

void ArmDpLayer::Finish() {
    for (auto& [tap, port] : ports_) {
        if (port.waiting) Dropped(port, port.retried);
        port.waiting = false;
        if (port.pending) {
            port.pending = false;
            Complete(port, port.last, false, 0, "the capture ends before the scan that completes it");
        }
    }
    dpRepeats_.Finish();
    memoryRepeats_.Finish();
}

void ArmDpLayer::Emit(const Request& request, std::string text, std::string shortText, bool flagged,
                      std::vector<std::pair<std::string, std::string>> fields) {
    if (!records_) return;
    dpRepeats_.Add(Linked(WithBriefText(LayerRecord{Name, "DP", request.firstSample, request.lastSample,
                                                    std::move(text), std::move(shortText), flagged, std::move(fields)},
                                        {"value"})));
}

}  // namespace layers
