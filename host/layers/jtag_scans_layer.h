// The "scans" layer: JTAG frames read as IR and DR scans from Capture to Update (the
// Shift segments a Pause splits joined), the chain of TAPs, each TAP's instruction and
// its share of every DR scan, and the IDCODEs read. Fed frame by frame in index order;
// records leave as soon as they are complete. Until the chain is known (from --chain or
// from the traffic) the scans wait in a short queue.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "contract/results_object.h"
#include "layers/embedded_ice_registers.h"
#include "layers/idcode.h"
#include "layers/layer_record.h"
#include "layers/meaning_layer.h"
#include "layers/shift_bits.h"
#include "layers/tap_chain.h"
#include "layers/tap_scan.h"

namespace layers {

struct ScanOptions {
    std::vector<uint32_t> chain;  // IR lengths from TDO; empty: found from the traffic
    bool scanRecords = true;      // a record per scan and per TAP; else only the chain and IDCODEs
};

class JtagScansLayer : public MeaningLayer {
public:
    static constexpr const char* Name = "scans";
    static const std::vector<FieldName>& FieldNames();
    static const LayerEntry Entry;

    JtagScansLayer(ScanOptions options, RecordSink records, TapScanSink taps = {});

    void Feed(const contract::FrameView& frame, const Bits& tdi, const Bits& tdo);
    // As registered: the TDI and TDO bits read from the markers of the channels the
    // analyzer labels so (none where a line is not assigned).
    uint64_t Feed(const contract::FrameView& frame) override;
    // The chain is settled with what was seen; a scan still open is not shown.
    void Finish() override;
    // The first sample of the earliest record it may still give.
    uint64_t Horizon() const override;

private:
    static std::unique_ptr<MeaningLayer> Make(const LayerSetup& setup);

    struct Tap {
        ChainTap chain;
        const KnownTap* known = nullptr;
        ArmCore armCore = ArmCore::Unknown;  // an ARM7 or ARM9 by its IDCODE or its SCAN_N scans
        bool instructionKnown = false;
        Bits instruction;                    // the IR bits in force, the first shifted first
        bool allOnes = false;                // BYPASS, whatever the IR length
        bool fitsWord = false;               // no bit past the 32nd is set: word is its value
        uint32_t word = 0;                   // the first 32 bits
        bool afterReset = false;             // holds IDCODE or BYPASS since Test-Logic-Reset
        std::map<Bits, uint32_t> drLengths;  // learned, by instruction; 0 where not yet
        uint32_t* learned = nullptr;         // drLengths' entry for the instruction in force
    };

    void Observe(ChainEvidence&& item);
    void Settle(bool final);
    void Interpret(const ChainEvidence& item);
    void InterpretIr(const ChainEvidence& scan);
    void InterpretDr(const ChainEvidence& scan);
    bool SplitDr(size_t bits, const Bits& tdo, std::vector<uint32_t>& lengths) const;
    // The length of the register the TAP's instruction selects: fixed by its table (or
    // BYPASS), else, with learnedToo, as a scan showed it before; 0 when not known.
    uint32_t DrLengthOf(const Tap& tap, bool learnedToo) const;
    InstructionTable InstructionsOf(const Tap& tap) const;
    std::string InstructionText(const Tap& tap) const;
    void LearnIdcode(Tap& tap, uint32_t idcode);
    void EmitScan(const char* kind, const ChainEvidence& scan, const std::string& remarks, bool flagged);
    void Emit(const std::string& row, const ChainEvidence& scan, std::string text, std::string shortText, bool flagged,
              std::vector<std::pair<std::string, std::string>> fields, bool always = false);

    ScanOptions options_;
    RecordSink records_;
    TapScanSink tapSink_;
    std::unique_ptr<ShiftBitsReader> bits_;
    Bits tdi_, tdo_;
    std::deque<ChainEvidence> queue_;
    bool settled_ = false;
    bool chainKnown_ = false;
    std::vector<Tap> taps_;
    bool haveScan_ = false;
    ChainEvidence open_;
    bool inReset_ = false;
};

}  // namespace layers
