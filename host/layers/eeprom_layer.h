// The "eeprom" layer: UNI/O frames read as the transactions of an 11XX serial EEPROM.
// One record per transaction (device address, command, word address, data with who drove
// it, outcome), with findings flagged: writes with no WREN since the last write, WRITEs
// that wrap within their 16-byte page, transactions cut short, and status polls while a
// write is in progress (one record per run of polls, with their count).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "contract/results_object.h"
#include "layers/layer_record.h"
#include "layers/meaning_layer.h"
#include "layers/memory_traffic.h"

namespace layers {

enum class EepromData { None, FromMaster, FromSlave };

struct EepromCommand {
    uint8_t opcode;
    const char* name;
    uint8_t addressBytes;  // word address, most significant byte first
    EepromData data;
    bool needsWren;  // ignored unless WEL is set; clears WEL
};

// The 11XX command set; null for an opcode it does not have.
const EepromCommand* FindEepromCommand(uint8_t opcode);

// "WIP WEL BP0 BP1" for the bits set.
std::string StatusText(uint8_t status);

class EepromLayer : public MeaningLayer {
public:
    static constexpr const char* Name = "eeprom";
    static const std::vector<FieldName>& FieldNames();
    static const LayerEntry Entry;

    explicit EepromLayer(RecordSink records);

    // Frames in index order, those of discarded packets included: a failed attempt is a
    // transaction cut short.
    uint64_t Feed(const contract::FrameView& frame) override;
    void Finish() override;
    // The bytes read and written go there as well (the memory image), or null.
    void SetTraffic(MemoryTraffic* traffic) override { traffic_ = traffic; }
    // The first sample of the earliest record it may still give.
    uint64_t Horizon() const override;

private:
    struct Transaction {
        uint64_t firstSample = 0;
        uint64_t lastSample = 0;
        bool haveDevice = false;
        bool address12 = false;
        uint32_t device = 0;
        bool deviceAcknowledged = false;
        std::vector<uint8_t> bytes;  // the command first
        bool complete = false;       // the last byte had NoMAK
        std::string error;           // the error frame that ended it
    };
    struct Device {
        bool welKnown = false;
        bool wel = false;
        bool addressKnown = false;  // the word address a current-address read starts at
        uint32_t address = 0;
    };
    struct PollRun {
        bool open = false;
        uint32_t device = 0;
        uint64_t firstSample = 0;
        uint64_t lastSample = 0;
        uint32_t count = 0;
    };

    void Close();
    void Interpret(const Transaction& transaction);
    void FlushPolls();
    void Traffic(const Transaction& t, Device& device, uint8_t opcode, bool haveAddress, uint32_t wordAddress,
                 size_t dataFrom, bool ignored);
    void Emit(uint64_t firstSample, uint64_t lastSample, std::string text, std::string shortText, bool flagged,
              std::vector<std::pair<std::string, std::string>> fields);

    RecordSink records_;
    MemoryTraffic* traffic_ = nullptr;
    bool open_ = false;
    Transaction transaction_;
    std::map<uint32_t, Device> devices_;
    PollRun polls_;
};

}  // namespace layers
