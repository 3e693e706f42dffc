// The "embeddedice" layer: the debug logic of ARM7 and ARM9 cores over JTAG. A 4-bit-IR
// TAP is taken for such a core by its IDCODE or by a SCAN_N scan of the 4- or 5-bit scan
// path select register. Its instructions by name; the scan chain SCAN_N selects, each
// INTEST or EXTEST scan judged against that chain's length; scan chain 1 as the words on
// the core's buses with BREAKPT; scan chain 2 as EmbeddedICE register reads (a read asks
// in one scan and its value comes out in the next) and writes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "layers/embedded_ice_registers.h"
#include "layers/jtag_scans_layer.h"
#include "layers/layer_record.h"
#include "layers/meaning_layer.h"

namespace layers {

class EmbeddedIceLayer : public MeaningLayer {
public:
    static constexpr const char* Name = "embeddedice";
    static const std::vector<FieldName>& FieldNames();
    static const LayerEntry Entry;

    explicit EmbeddedIceLayer(RecordSink records) : records_(std::move(records)) {}

    void OnTapScan(const TapScan& scan) override;
    void Finish() override;
    uint64_t Horizon() const override;

private:
    struct Core {
        bool arm = false;
        ArmCore core = ArmCore::Unknown;
        bool instructionKnown = false;
        uint32_t instruction = 0;
        bool chainKnown = false;
        uint32_t chain = 0;
        bool readPending = false;  // a register read asked for, its value due in the next scan
        uint32_t readAddress = 0;
        uint64_t readFirst = 0, readLast = 0;
    };

    void Instruction(uint32_t tap, Core& core, const TapScan& scan);
    void Data(uint32_t tap, Core& core, const TapScan& scan);
    void IceScan(uint32_t tap, Core& core, const TapScan& scan);
    void BusScan(uint32_t tap, Core& core, const TapScan& scan);
    void Emit(uint32_t tap, uint64_t first, uint64_t last, std::string text, std::string shortText, bool flagged,
              std::vector<std::pair<std::string, std::string>> fields);

    RecordSink records_;
    std::map<uint32_t, Core> cores_;
};

}  // namespace layers
