// The "ejtag" layer: MIPS EJTAG over JTAG. A 5-bit-IR TAP is taken for an EJTAG TAP once
// it answers IMPCODE. Its instructions by name; IMPCODE's fields; CONTROL as the ECR bits
// read and written; ADDRESS, DATA, ALL and FASTDATA as their words. A processor access
// the probe services (ECR shows PrAcc) is one record from the CONTROL scan that shows it
// to the one that writes PrAcc 0: fetch, load or store, its address and size (from
// ADDRESS and Psz) and the data (shifted in through DATA for a fetch or load, out for a
// store). A read is a fetch at the debug exception vector 0xFF200200 or at the word after
// the last fetch, else a load.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "layers/jtag_scans_layer.h"
#include "layers/layer_record.h"
#include "layers/meaning_layer.h"
#include "layers/memory_traffic.h"

namespace layers {

class EjtagLayer : public MeaningLayer {
public:
    static constexpr const char* Name = "ejtag";
    static const std::vector<FieldName>& FieldNames();
    static const LayerEntry Entry;

    explicit EjtagLayer(RecordSink records) : records_(std::move(records)) {}

    void OnTapScan(const TapScan& scan) override;
    void Finish() override;
    uint64_t Horizon() const override;
    // The processor accesses go there as well (the memory image), or null.
    void SetTraffic(MemoryTraffic* traffic) override { traffic_ = traffic; }

private:
    struct Access {
        bool pending = false;
        bool store = false;
        uint32_t size = 0;
        bool addressKnown = false;
        uint32_t address = 0;
        bool dataKnown = false;
        uint32_t data = 0;
        uint64_t firstSample = 0;
    };
    struct Tap {
        bool ejtag = false;
        bool instructionKnown = false;
        uint32_t instruction = 0;
        Access access;
        bool fetched = false;
        uint32_t lastFetch = 0;
    };

    void Data(uint32_t tap, Tap& state, const TapScan& scan);
    void Control(uint32_t tap, Tap& state, const TapScan& scan, uint32_t in, uint32_t out);
    void Complete(uint32_t tap, Tap& state, uint64_t lastSample, const std::string& note);
    void Emit(const char* row, uint32_t tap, uint64_t first, uint64_t last, std::string text, std::string shortText,
              bool flagged, std::vector<std::pair<std::string, std::string>> fields);

    RecordSink records_;
    MemoryTraffic* traffic_ = nullptr;
    std::map<uint32_t, Tap> taps_;
};

}  // namespace layers
