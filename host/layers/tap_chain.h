// Finding the JTAG chain (how many TAPs, their IR lengths from TDO) from the traffic when
// the user did not give it: the IDCODEs a DR scan reads after Test-Logic-Reset, the IR
// capture pattern ...01 that IEEE 1149.1 asks of every TAP, and the 35-bit DPACC/APACC
// scans of an ARM debug port with one bypass bit per other TAP.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "layers/shift_bits.h"

namespace layers {

// One completed scan, or a visit of Test-Logic-Reset.
struct ChainEvidence {
    bool reset = false;
    bool ir = false;
    bool aborted = false;  // left through Test-Logic-Reset before Update
    uint64_t firstSample = 0;
    uint64_t lastSample = 0;
    Bits tdi, tdo;
};

struct ChainTap {
    uint32_t irLength = 0;
    bool armDebugPort = false;
    bool idcodeKnown = false;
    uint32_t idcode = 0;
};

struct ChainGuess {
    bool decided = false;  // false: more traffic is needed
    bool known = false;    // the IR lengths are known; else scans are shown whole
    std::vector<ChainTap> taps;
    std::string how;            // how it was found and how sure that is
    bool weak = false;          // by the capture pattern alone
    bool contradicted = false;  // --chain given, and the capture shows otherwise
};

// The scans are those seen so far, in order. given holds the user's IR lengths (empty
// when none were given). Without final the answer may be "not yet"; with it, it is the
// best that the evidence allows.
ChainGuess FindChain(const std::deque<ChainEvidence>& evidence, const std::vector<uint32_t>& given, bool final);

// The TAPs a DR scan right after Test-Logic-Reset shows, each holding IDCODE (32 bits,
// bit 0 set) or BYPASS (one 0 bit), up to where TDO starts to give back what TDI shifted
// in or an all-ones word ends the chain. Empty when the scan ends inside an IDCODE.
std::vector<ChainTap> TapsAfterReset(const Bits& tdi, const Bits& tdo);

// "4,5"
std::string ChainText(const std::vector<uint32_t>& irLengths);

}  // namespace layers
