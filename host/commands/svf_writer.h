// --svf: JTAG traffic as a Serial Vector Format file that replays it. The TAP's state
// visits, their clocks and shifted bits come in capture order; every walk from one stable
// state (Test-Logic-Reset, Run-Test/Idle, Pause-DR, Pause-IR) to the next becomes SIR or
// SDR statements (TDI, the captured TDO expected under a full MASK, ENDIR and ENDDR where a
// scan ends in a pause) or a STATE with its path, clocks in a stable state RUNTEST, and
// TRST pulses TRST. Walks SVF cannot express (Update straight into the next scan, Pause
// inside a scan, a capture that ends in the middle of a walk) are written as the nearest
// legal path with a comment, and counted. Layer records become comment lines above their
// scans; with a TAP chosen, the other TAPs' bits become HIR, TIR, HDR and TDR.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "layers/jtag_scans_layer.h"
#include "layers/layer_record.h"
#include "layers/shift_bits.h"

namespace commands {

struct TapVisit {
    uint8_t state = 0;        // TAP state number, 0 Test-Logic-Reset .. 15 Update-IR
    uint64_t clocks = 0;      // rising TCK edges from its first to its last sample
    bool leftByClock = true;  // its last sample is the rising edge that leaves it
    bool byTrst = false;      // entered by a TRST pulse, not by a clock
    layers::Bits tdi, tdo;    // shift states: one bit per clock
    uint64_t firstSample = 0, lastSample = 0;
};

class SvfWriter {
public:
    // tap: the TAP the scans address (0 nearest TDO), or -1 for the whole chain.
    SvfWriter(std::ostream& out, int32_t tap);

    void Visit(TapVisit&& visit);
    void Record(const layers::LayerRecord& record);
    void TapScan(const layers::TapScan& scan);
    void Finish();

    uint64_t Statements() const { return statements_; }
    uint64_t Scans() const { return scans_; }
    uint64_t InexactClocks() const { return inexact_; }
    uint64_t UnsplitScans() const { return unsplit_; }

private:
    struct Scan {
        bool ir = false;
        layers::Bits tdi, tdo;
        bool joined = false;  // Pause inside it
        uint64_t firstSample = 0, lastSample = 0;
    };
    struct Pending {
        uint64_t firstSample = 0, lastSample = 0;
        std::vector<std::string> lines;
        bool scan = false;
        Scan bits;
    };

    void Walk(uint8_t end, uint64_t endSample);
    void ReleaseHeld();
    void EmitScan(Scan&& scan, uint8_t end);
    void EmitPath(const std::vector<uint8_t>& states, uint64_t first, uint64_t last);
    void Dwell(uint8_t state, uint64_t clocks, uint64_t first, uint64_t last);
    void Push(Pending&& pending);
    void Line(const std::string& line, uint64_t first, uint64_t last);
    void Inexact(uint64_t clocks, const std::string& why, uint64_t first, uint64_t last);
    void Flush(size_t keep);
    void Write(Pending& pending);
    std::string ScanText(const char* kind, const layers::Bits& tdi, const layers::Bits& tdo) const;

    std::ostream& out_;
    int32_t tap_;
    bool started_ = false;
    uint8_t at_ = 0;               // the stable state the replay is in
    bool afterUpdate_ = false;     // the capture left the last scan's Update into a scan, not Idle
    std::vector<TapVisit> route_;  // visits since the last stable one
    bool holding_ = false;         // a scan that reached a Pause, open until it is known whether it goes on
    Scan held_;
    uint8_t heldPause_ = 0;
    uint64_t heldDwell_ = 0, heldDwellFirst_ = 0, heldDwellLast_ = 0;
    std::string endIr_ = "IDLE", endDr_ = "IDLE";
    std::map<std::string, std::string> headers_;  // HIR, TIR, HDR, TDR as last written
    bool lost_ = false;                           // the route began where no walk from a stable state is known
    uint32_t tapCount_ = 0;                       // TAPs in the chain, as the last IR scan split them
    std::deque<Pending> pending_;
    std::multimap<uint64_t, std::string> comments_;  // layer records, by first sample
    std::multimap<uint64_t, layers::TapScan> taps_;  // TAPs' shares of scans, by first sample
    uint64_t statements_ = 0, scans_ = 0, inexact_ = 0, unsplit_ = 0;
};

}  // namespace commands
