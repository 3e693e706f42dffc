// The "arm-dp" layer: ADIv5 JTAG-DP traffic of every 4-bit-IR TAP that makes 35-bit
// DPACC and APACC scans. Each request (RnW, A[3:2], data from TDI) is paired with the
// result that the next accepted scan brings back (ACK in TDO bits 0-2, read data above);
// a WAIT drops the request, which the debugger repeats. SELECT's APSEL and APBANKSEL name
// the AP registers, and MEM-AP accesses become memory and core-register records. Over SWD
// the same layer reads the packets of the SWD analyzer (arm_dp_swd.cpp).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "contract/results_object.h"
#include "layers/jtag_scans_layer.h"
#include "layers/layer_record.h"
#include "layers/mem_ap_memory.h"
#include "layers/meaning_layer.h"
#include "layers/record_repeats.h"

namespace layers {

class ArmDpLayer : public MeaningLayer {
public:
    static constexpr const char* Name = "arm-dp";
    static const std::vector<FieldName>& FieldNames();
    static const LayerEntry Entry;     // over JTAG: the scans layer's TAP scans
    static const LayerEntry SwdEntry;  // over SWD: the SWD analyzer's packets

    explicit ArmDpLayer(RecordSink records);

    void OnTapScan(const TapScan& scan) override;
    // A frame of the SWD analyzer: its packets are the DP and AP accesses.
    void OnSwdFrame(const contract::FrameView& frame);
    // Over SWD the layer reads the frames themselves.
    uint64_t Feed(const contract::FrameView& frame) override {
        OnSwdFrame(frame);
        return 0;
    }
    // Memory bytes and core events go there as well (the memory image, loader runs).
    void SetTraffic(MemoryTraffic* traffic) override { memory_.SetTraffic(traffic); }
    // Requests still waiting for their result are shown without it.
    void Finish() override;
    // The first sample of the earliest record it may still give.
    uint64_t Horizon() const override;

private:
    struct Request {
        uint32_t tap = 0;
        bool ap = false;
        bool read = false;
        uint32_t a = 0;     // A[3:2] as a register offset: 0x0, 0x4, 0x8, 0xC
        uint32_t data = 0;  // written value
        uint64_t firstSample = 0;
        uint64_t lastSample = 0;
        uint32_t waits = 0;
        // Resolved when the request was issued.
        bool apKnown = false;
        uint32_t apSel = 0;
        bool registerKnown = false;
        uint32_t address = 0;  // AP register address, or the DP register's A
        uint32_t dpBank = 0;
        MemoryAccess memory;
    };

    struct Port {
        bool irKnown = false;
        uint32_t ir = 0;
        bool pending = false;
        Request last;  // issued, its result due in the next accepted scan
        bool waiting = false;
        Request retried;  // answered WAIT
        bool selectKnown = false;
        uint32_t select = 0;
        // Overrun detection (CTRL/STAT.ORUNDETECT): a WAIT sets STICKYORUN, and until it is
        // cleared the port performs no AP access.
        bool orunDetect = false;
        bool overrun = false;
    };

    static bool Same(const Request& a, const Request& b);
    void Access(Port& port, const TapScan& scan);
    void Abort(Port& port, const TapScan& scan);
    void Abort(Port& port, const Request& request);
    void Issue(Port& port, Request& request);
    void Complete(Port& port, const Request& request, bool valueKnown, uint32_t value, const std::string& note);
    void Dropped(const Port& port, Request request);
    void Resolve(const Port& port, Request& request);
    std::string RegisterText(const Request& request) const;
    void Emit(const Request& request, std::string text, std::string shortText, bool flagged,
              std::vector<std::pair<std::string, std::string>> fields);
    // The record with the scan that carried its value among its sources, while one does.
    LayerRecord Linked(LayerRecord record) const;

    RecordSink records_;
    RecordRepeats dpRepeats_, memoryRepeats_;        // the debugger's polls, collapsed
    std::pair<uint64_t, uint64_t> valueScan_{1, 0};  // empty: first above last
    MemApMemory memory_;
    std::map<uint32_t, Port> ports_;
};

}  // namespace layers
