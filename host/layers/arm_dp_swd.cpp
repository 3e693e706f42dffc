// The debug-port layer's SWD transport: each packet frame of the SWD analyzer is one DP or
// AP access with its own ACK. DP accesses complete at once; an AP read returns the data of
// the AP read before it (posted), and the last one's data comes through RDBUFF. A DP write
// at A = 0x0 is ABORT.
#include "layers/arm_debug_registers.h"
#include "layers/arm_dp_layer.h"

namespace layers {
namespace {

// A packet frame as the SWD analyzer stores it: kind 0; value1 holds the request byte as
// it came (bit 1 APnDP, bit 2 RnW, bits 3-4 A[3:2]), the ACK bits at 8-10 as they came,
// bit 11 set when a data phase followed and the packet's fault at bits 16-23; value2 the
// data word.
constexpr uint8_t SwdPacketKind = 0;
constexpr uint32_t SwdAckOk = 1, SwdAckWait = 2, SwdAckFault = 4;
constexpr uint64_t SwdDataPhase = uint64_t{1} << 11;
constexpr uint32_t SwdFaultDataParity = 1;
// The DP registers that differ from JTAG-DP's at one address.
constexpr uint32_t DpAbortOrIdcode = 0x0;

// A debugger repeats the access a WAIT refused. Its data is compared only where both
// packets carried one, which a WAIT does only under overrun detection: the register is what
// makes it the same access.
bool SameAccess(bool ap, bool read, uint32_t a, bool apB, bool readB, uint32_t aB) {
    return ap == apB && read == readB && a == aB;
}

std::string AckBits(uint32_t ack) {
    std::string bits = "0b";
    for (int i = 2; i >= 0; --i) bits += (ack >> i) & 1 ? '1' : '0';
    return bits;
}

}  // namespace

void ArmDpLayer::OnSwdFrame(const contract::FrameView& frame) {
    if (frame.kind != SwdPacketKind) return;
    Port& port = ports_[0];
    Request request;
    request.ap = (frame.value1 & 0x2) != 0;
    request.read = (frame.value1 & 0x4) != 0;
    request.a = static_cast<uint32_t>((frame.value1 >> 1) & 0xC);
    request.firstSample = static_cast<uint64_t>(frame.firstSample);
    request.lastSample = static_cast<uint64_t>(frame.lastSample);
    const uint32_t ack = static_cast<uint32_t>((frame.value1 >> 8) & 7);
    const uint32_t fault = static_cast<uint32_t>((frame.value1 >> 16) & 0xFF);
    const bool dataPhase = (frame.value1 & SwdDataPhase) != 0;
    const uint32_t data = static_cast<uint32_t>(frame.value2);
    if (!request.read) request.data = data;
    const char* portName = request.ap ? "APACC" : "DPACC";
    const char* access = request.read ? "read" : "write";

    if (ack == SwdAckWait || ack == SwdAckFault) {
        // Not performed. A WAIT is repeated by the debugger; a FAULT reports a sticky error,
        // which an ABORT clears before anything else is done.
        if (port.orunDetect) port.overrun = true;
        const bool same = port.waiting && SameAccess(port.retried.ap, port.retried.read, port.retried.a, request.ap,
                                                     request.read, request.a);
        if (ack == SwdAckWait && same) {
            ++port.retried.waits;
            port.retried.lastSample = request.lastSample;
            return;
        }
        if (port.waiting) Dropped(port, port.retried);
        port.waiting = false;
        if (ack == SwdAckWait) {
            port.retried = request;
            port.retried.waits = 1;
            port.waiting = true;
            return;
        }
        Resolve(port, request);
        Emit(request,
             std::string(request.ap ? "AP " : "DP ") + access + " " + RegisterText(request) +
                 " answered FAULT: not performed, a sticky error flag is set",
             "FAULT", true, {{"tap", "0"}, {"port", portName}, {"access", access}});
        return;
    }
    if (ack != SwdAckOk || (!dataPhase && fault != 0)) {
        port.waiting = false;
        Emit(request,
             std::string(request.ap ? "AP" : "DP") + " " + access + " request with no valid ACK (" + AckBits(ack) +
                 "): the debug port did not take it",
             "ACK " + AckBits(ack), true, {{"tap", "0"}, {"port", portName}, {"access", access}});
        return;
    }

    if (port.waiting) {
        if (SameAccess(port.retried.ap, port.retried.read, port.retried.a, request.ap, request.read, request.a)) {
            request.firstSample = port.retried.firstSample;
            request.waits = port.retried.waits;
        } else {
            Dropped(port, port.retried);
        }
        port.waiting = false;
    }
    const bool valueKnown = fault != SwdFaultDataParity;
    const std::string note = valueKnown ? "" : "data parity error";
    if (!request.ap && !request.read && request.a == DpAbortOrIdcode) {
        Abort(port, request);
        return;
    }
    const bool rdbuff = !request.ap && request.read && request.a == DpRdbuff;
    if ((request.ap && request.read) || rdbuff) {
        // Posted: this data is the previous AP read's result.
        if (port.pending) {
            port.pending = false;
            Complete(port, port.last, valueKnown, data, note);
        }
    }
    Issue(port, request);
    if (request.ap && request.read) {
        port.last = request;
        port.pending = true;
        return;
    }
    Complete(port, request, !request.read || valueKnown, data, note);
}

}  // namespace layers
