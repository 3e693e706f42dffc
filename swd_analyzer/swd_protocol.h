// Serial Wire Debug as the decoder, the texts and the simulator share it: the frame kinds
// and how a packet frame holds its fields, the ACK codes, the switch sequences as a table,
// and the debug port's register names.
#pragma once

#include <cstdint>
#include <iterator>

// Frame kinds, written out: the host's facts name them by these numbers.
enum SwdFrameKind : uint8_t {
    SwdPacket = 0,          // request, ACK and data phase; the fields below
    SwdLineReset = 1,       // value1: the clocks with SWDIO high
    SwdJtagToSwd = 2,       // the switch sequences (value1: the sequence, value2: its bits)
    SwdSwdToJtag = 3,       //
    SwdSwdToDormant = 4,    //
    SwdJtagToDormant = 5,   //
    SwdSelectionAlert = 6,  // the dormant state's 128-bit alert
    SwdActivation = 7,      // value1: the activation code, value2: its bits
    SwdIdle = 8,            // value1: the idle clocks
    SwdUnrecognised = 9,    // value1: the clocks skipped, value2: why (SwdSkipReason)
};
constexpr uint32_t SwdFrameKindCount = 10;

// A packet frame's value1: the request byte as it came (bit 0 the start bit, bit 7 park),
// the three ACK bits as they came (bit 8 first), whether a data phase followed, its parity
// bit, the packet's fault, and the DP bank SELECT had chosen when it was made. value2
// holds the 32 data bits, bit 0 first on the wire.
constexpr uint32_t SwdAckShift = 8;
constexpr uint64_t SwdDataPhaseBit = uint64_t{1} << 11;
constexpr uint64_t SwdParityBit = uint64_t{1} << 12;
constexpr uint32_t SwdFaultShift = 16;
constexpr uint32_t SwdDpBankShift = 24;

enum SwdPacketFault : uint32_t {
    SwdNoFault = 0,
    SwdDataParityError = 1,
    SwdNoReply = 2,     // ACK 0b111: nobody drove SWDIO
    SwdUnknownAck = 3,  // any other code than OK, WAIT, FAULT
    SwdCutByLineReset = 4,
    SwdCutByCaptureEnd = 5,
};

// Why a stretch of clocks is no SWD item.
enum SwdSkipReason : uint32_t {
    SwdSkipRequestParity = 1,
    SwdSkipStopBit = 2,
    SwdSkipParkBit = 3,
    SwdSkipShortHighRun = 4,  // SWDIO high for too few clocks to be a line reset
};

// ACK values, bit 0 the first one on the wire.
constexpr uint32_t SwdAckOk = 1;
constexpr uint32_t SwdAckWait = 2;
constexpr uint32_t SwdAckFault = 4;
constexpr uint32_t SwdAckNone = 7;

// Request bits.
constexpr uint32_t SwdRequestStart = 0x01;
constexpr uint32_t SwdRequestAp = 0x02;
constexpr uint32_t SwdRequestRead = 0x04;
constexpr uint32_t SwdRequestA2 = 0x08;
constexpr uint32_t SwdRequestA3 = 0x10;
constexpr uint32_t SwdRequestParity = 0x20;
constexpr uint32_t SwdRequestStop = 0x40;
constexpr uint32_t SwdRequestPark = 0x80;

// Packet layout in clocks from the start bit (clock 0).
constexpr uint32_t SwdRequestClocks = 8;
constexpr uint32_t SwdAckClock = 9;  // ACK at 9..11, after the turnaround at 8
constexpr uint32_t SwdReadDataClock = 12;
constexpr uint32_t SwdWriteDataClock = 13;  // after the second turnaround at 12
constexpr uint32_t SwdDataPacketClocks = 46;
constexpr uint32_t SwdShortPacketClocks = 13;  // WAIT or FAULT without a data phase
constexpr uint32_t SwdFailedPacketClocks = 12;
constexpr uint32_t SwdLineResetClocks = 50;

// 0 when the byte is a request, else the first rule it breaks.
constexpr uint32_t SwdRequestFault(uint32_t request) {
    if ((request & SwdRequestStart) == 0) return SwdSkipRequestParity;
    const uint32_t ones = ((request >> 1) & 1) + ((request >> 2) & 1) + ((request >> 3) & 1) + ((request >> 4) & 1);
    if (((request >> 5) & 1) != (ones & 1)) return SwdSkipRequestParity;
    if (request & SwdRequestStop) return SwdSkipStopBit;
    if ((request & SwdRequestPark) == 0) return SwdSkipParkBit;
    return 0;
}
static_assert(SwdRequestFault(0xA5) == 0 && SwdRequestFault(0x81) == 0 &&
              SwdRequestFault(0x83) == SwdSkipRequestParity);

// Sequences sent after SWDIO was high for leadingOnes clocks, bit 0 first.
struct SwdSequence {
    SwdFrameKind kind;
    uint64_t bitsLow;  // bits 0..63
    uint64_t bitsHigh;
    uint32_t bitCount;
    uint32_t leadingOnes;
    const char* name;
    const char* shortName;
};

constexpr SwdSequence SwdSequences[] = {
    {SwdJtagToSwd, 0xE79E, 0, 16, SwdLineResetClocks, "JTAG-to-SWD select sequence", "JTAG-to-SWD"},
    {SwdSwdToJtag, 0xE73C, 0, 16, SwdLineResetClocks, "SWD-to-JTAG select sequence", "SWD-to-JTAG"},
    {SwdSwdToDormant, 0xE3BC, 0, 16, SwdLineResetClocks, "SWD-to-dormant sequence", "SWD-to-dormant"},
    {SwdJtagToDormant, 0x33BBBBBA, 0, 31, 5, "JTAG-to-dormant sequence", "JTAG-to-dormant"},
    {SwdSelectionAlert, 0x86852D956209F392ull, 0x19BC0EA2E3DDAFE9ull, 128, 8, "Dormant selection alert", "Alert"},
};
constexpr uint32_t SwdLongestSequence = 128;

// After the alert: four clocks low, then the code of the port to wake.
constexpr uint32_t SwdActivationLead = 4;
struct SwdActivationCode {
    uint32_t code;
    uint32_t bitCount;
    const char* name;
};
constexpr SwdActivationCode SwdActivationCodes[] = {
    {0x1A, 8, "SWD activation code"},
    {0x000, 12, "JTAG activation code"},
};
constexpr uint32_t SwdLongestActivation = 12;

constexpr bool SwdSequenceBit(const SwdSequence& sequence, uint32_t index) {
    return ((index < 64 ? sequence.bitsLow >> index : sequence.bitsHigh >> (index - 64)) & 1) != 0;
}

// Debug port registers by A[3:2], read and write, and A = 0x4 by DP bank.
struct SwdDpRegister {
    const char* read;
    const char* write;
};
constexpr SwdDpRegister SwdDpRegisters[] = {
    {"IDCODE", "ABORT"},
    {"CTRL/STAT", "CTRL/STAT"},
    {"RESEND", "SELECT"},
    {"RDBUFF", "TARGETSEL"},
};
constexpr const char* SwdDpBankRegisters[] = {"CTRL/STAT", "DLCR", "TARGETID", "DLPIDR", "EVENTSTAT"};
static_assert(std::size(SwdDpRegisters) == 4);

constexpr const char* SwdDpRegisterName(uint32_t a, bool read, uint32_t dpBank) {
    if (a == 0x4) return dpBank < std::size(SwdDpBankRegisters) ? SwdDpBankRegisters[dpBank] : "CTRL/STAT bank ?";
    return read ? SwdDpRegisters[(a >> 2) & 3].read : SwdDpRegisters[(a >> 2) & 3].write;
}

// The overrun-detection bit of CTRL/STAT.
constexpr uint32_t SwdOrunDetect = 0x1;
