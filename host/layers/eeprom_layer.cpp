#include "layers/eeprom_layer.h"

#include <algorithm>

#include "layers/bits_text.h"

namespace layers {
namespace {

constexpr EepromCommand Commands[] = {
    {0x03, "READ", 2, EepromData::FromSlave, false},  {0x06, "CRRD", 0, EepromData::FromSlave, false},
    {0x6C, "WRITE", 2, EepromData::FromMaster, true}, {0x96, "WREN", 0, EepromData::None, false},
    {0x91, "WRDI", 0, EepromData::None, false},       {0x05, "RDSR", 0, EepromData::FromSlave, false},
    {0x6E, "WRSR", 0, EepromData::FromMaster, true},  {0x6D, "ERAL", 0, EepromData::None, true},
    {0x67, "SETAL", 0, EepromData::None, true},
};
constexpr uint8_t WrenOpcode = 0x96;
constexpr uint8_t WrdiOpcode = 0x91;
constexpr uint8_t RdsrOpcode = 0x05;
constexpr uint8_t WriteOpcode = 0x6C;
constexpr uint8_t WrsrOpcode = 0x6E;
constexpr uint8_t ReadOpcode = 0x03;
constexpr uint8_t CrrdOpcode = 0x06;

struct StatusBit {
    uint8_t mask;
    const char* name;
};
// The order here is the order of the names in StatusText, so 0x0A gives "WEL BP1". Bits outside
// these four masks are left out of the text.
constexpr StatusBit StatusBits[] = {{0x01, "WIP"}, {0x02, "WEL"}, {0x04, "BP0"}, {0x08, "BP1"}};
constexpr uint8_t Wip = 0x01;
constexpr uint8_t Wel = 0x02;

// Must stay a power of two, because Interpret finds the page's first and last address by masking
// with PageBytes - 1.
constexpr uint32_t PageBytes = 16;

// UNI/O frame kinds and flags as the plug-in stores them.
enum UnioFrameKind : uint8_t {
    Header = 0,
    Address8 = 1,
    Address12 = 2,
    Data = 3,
    // The three error kinds must stay consecutive and in the order of ErrorNames, which Feed
    // indexes with kind - 4: kind 5 gives entry 1, "MAK is required".
    InvalidBit = 4,
    MakRequired = 5,
    NoSakRequired = 6
};
// The SAK flag is looked at only on device address frames, the MAK flag only on data frames.
constexpr uint8_t FlagSak = 0x01;
constexpr uint8_t FlagMak = 0x02;
constexpr const char* ErrorNames[] = {"Invalid UNIO bit", "MAK is required", "NoSAK is required"};

// Hex puts "0x" in front, which substr(2) drops, so the bytes 03 00 10 AB from index 3 give "AB".
// A start at or past the end gives an empty text.
std::string Dump(const std::vector<uint8_t>& bytes, size_t from) {
    std::string text;
    for (size_t i = from; i < bytes.size(); ++i) text += (i > from ? " " : "") + Hex(bytes[i], 2).substr(2);
    return text;
}

std::string Count(size_t n, const char* one) { return std::to_string(n) + " " + one + (n == 1 ? "" : "s"); }

}  // namespace

// The pointer leads into the constant table, so it stays valid for the whole run and is not the
// caller's to free.
const EepromCommand* FindEepromCommand(uint8_t opcode) {
    for (const EepromCommand& command : Commands)
        if (command.opcode == opcode) return &command;
    return nullptr;
}

std::string StatusText(uint8_t status) {
    std::string text;
    for (const StatusBit& bit : StatusBits)
        if (status & bit.mask) text += (text.empty() ? "" : " ") + std::string(bit.name);
    return text;
}

const std::vector<FieldName>& EepromLayer::FieldNames() {
    static const std::vector<FieldName> names = {
        {"device", FieldKind::Number},       {"command", FieldKind::Text}, {"opcode", FieldKind::Number},
        {"word_address", FieldKind::Number}, {"bytes", FieldKind::Number}, {"data", FieldKind::Text},
        {"driver", FieldKind::Text},         {"status", FieldKind::Text},  {"outcome", FieldKind::Text},
        {"finding", FieldKind::Text},        {"polls", FieldKind::Number}};
    return names;
}

uint64_t EepromLayer::Horizon() const {
    uint64_t horizon = UINT64_MAX;
    if (open_) horizon = transaction_.firstSample;
    if (polls_.open) horizon = std::min(horizon, polls_.firstSample);
    return horizon;
}

EepromLayer::EepromLayer(RecordSink records) : records_(std::move(records)) {}

const LayerEntry EepromLayer::Entry = {
    .name = Name,
    .analyzer = "UNI/O",
    .feed = LayerFeed::Frames,
    .memoryTraffic = true,
    .summary = "UNI/O 11XX EEPROM transactions",
    .fields = FieldNames,
    .make = MakeWithRecords<EepromLayer>,
};

uint64_t EepromLayer::Feed(const contract::FrameView& frame) {
    uint64_t first = frame.firstSample < 0 ? 0 : static_cast<uint64_t>(frame.firstSample);
    uint64_t last = frame.lastSample < 0 ? 0 : static_cast<uint64_t>(frame.lastSample);
    switch (frame.kind) {
        case Header:
            if (open_) Close();
            transaction_ = Transaction{};
            transaction_.firstSample = first;
            transaction_.lastSample = last;
            open_ = true;
            break;
        case Address8:
        case Address12:
            if (!open_) {
                transaction_ = Transaction{};
                transaction_.firstSample = first;
                open_ = true;
            }
            transaction_.haveDevice = true;
            transaction_.address12 = frame.kind == Address12;
            transaction_.device = static_cast<uint32_t>(frame.value1);
            transaction_.deviceAcknowledged = (frame.flags & FlagSak) != 0;
            transaction_.lastSample = last;
            if (!transaction_.deviceAcknowledged) Close();
            break;
        case Data:
            if (!open_) break;
            transaction_.bytes.push_back(static_cast<uint8_t>(frame.value1));
            transaction_.lastSample = last;
            if (!(frame.flags & FlagMak)) {
                transaction_.complete = true;
                Close();
            }
            break;
        case InvalidBit:
        case MakRequired:
        case NoSakRequired:
            if (!open_) {
                FlushPolls();
                Emit(first, last,
                     std::string("a transaction failed in its start header: ") + ErrorNames[frame.kind - 4], "!", true,
                     {{"outcome", "failed"}, {"finding", ErrorNames[frame.kind - 4]}});
                break;
            }
            transaction_.error = ErrorNames[frame.kind - 4];
            transaction_.lastSample = std::max(transaction_.lastSample, last);
            Close();
            break;
        default: break;
    }
    return 0;
}

void EepromLayer::Finish() {
    // Closing has to come before the flush, because the last transaction may itself be a poll that
    // starts or extends the run.
    if (open_) Close();
    FlushPolls();
}

void EepromLayer::Close() {
    open_ = false;
    Interpret(transaction_);
}

void EepromLayer::Interpret(const Transaction& t) {
    std::string device = t.haveDevice ? Hex(t.device, t.address12 ? 3 : 2) : "";
    std::string cause = !t.error.empty() ? " by an error frame (" + t.error + ")" : ": the next byte got no SAK";
    if (!t.haveDevice || !t.deviceAcknowledged || t.bytes.empty()) {
        FlushPolls();
        std::string text = !t.haveDevice           ? "cut short after the start header" + cause
                           : !t.deviceAcknowledged ? device + ": no SAK to the device address, no device answered"
                                                   : device + ": cut short after the device address" + cause;
        Emit(t.firstSample, t.lastSample, text, "!", true,
             {{"device", device}, {"outcome", "cut short"}, {"finding", text}});
        return;
    }
    uint8_t opcode = t.bytes[0];
    const EepromCommand* command = FindEepromCommand(opcode);
    Device& state = devices_[t.device];
    size_t addressBytes = command ? command->addressBytes : 0;
    bool haveAddress = addressBytes && t.bytes.size() >= 1 + addressBytes;
    uint32_t wordAddress = haveAddress ? (uint32_t{t.bytes[1]} << 8) | t.bytes[2] : 0;
    size_t dataFrom = std::min(t.bytes.size(), 1 + addressBytes);
    size_t dataCount = t.bytes.size() - dataFrom;
    std::vector<std::string> findings;
    bool ignored = false;

    if (command && opcode == RdsrOpcode && t.complete && dataCount > 0) {
        size_t busy = 0;
        while (dataFrom + busy < t.bytes.size() && (t.bytes[dataFrom + busy] & Wip)) ++busy;
        uint8_t status = t.bytes.back();
        state.welKnown = true;
        state.wel = (status & Wel) != 0;
        if (busy == dataCount) {
            // A poll: the write cycle still runs. Runs of them become one record.
            if (!polls_.open || polls_.device != t.device) {
                FlushPolls();
                polls_ = PollRun{true, t.device, t.firstSample, t.lastSample, 0};
            }
            polls_.lastSample = t.lastSample;
            polls_.count += static_cast<uint32_t>(busy);
            return;
        }
        FlushPolls();
        std::string bits = StatusText(status);
        std::string text = device + " RDSR: " + Hex(status, 2) + (bits.empty() ? "" : " " + bits) + " from the slave";
        if (busy) text += ", after " + Count(busy, "read") + " with WIP set";
        // Reads with WIP set before it are the normal wait for a write cycle: nothing to flag.
        Emit(t.firstSample, t.lastSample, text, "RDSR " + Hex(status, 2), false,
             {{"device", device},
              {"command", "RDSR"},
              {"opcode", Hex(opcode, 2)},
              {"bytes", std::to_string(dataCount)},
              {"data", Dump(t.bytes, dataFrom)},
              {"driver", "slave"},
              {"status", bits},
              {"outcome", "complete"},
              {"polls", std::to_string(busy)}});
        return;
    }
    FlushPolls();

    if (!command) findings.push_back("not an 11XX command");
    if (command && t.complete) {
        if (addressBytes && !haveAddress) findings.push_back("no word address");
        if (command->data == EepromData::FromMaster && dataCount == 0) findings.push_back("no data byte");
        if (command->data == EepromData::None && dataCount > 0)
            findings.push_back(Count(dataCount, "byte") + " after a command that takes none");
        if (command->needsWren) {
            ignored = state.welKnown && !state.wel;
            if (ignored) findings.push_back("no WREN since the last write: the device ignores it");
            state.welKnown = true;
            state.wel = false;
        }
        if (opcode == WrenOpcode) state.welKnown = state.wel = true;
        if (opcode == WrdiOpcode) state.welKnown = true, state.wel = false;
        if (opcode == WriteOpcode && haveAddress && dataCount > 0 && (wordAddress % PageBytes) + dataCount > PageBytes)
            findings.push_back("crosses its 16-byte page at " + Hex(wordAddress | (PageBytes - 1), 4) +
                               ": the bytes after it wrap to " + Hex(wordAddress & ~(PageBytes - 1), 4));
    }
    Traffic(t, state, opcode, haveAddress, wordAddress, dataFrom, ignored);
    std::string name = command ? command->name : "command " + Hex(opcode, 2);
    const char* driver = command && command->data == EepromData::FromSlave ? "slave" : "master";
    std::string text = device + " " + name;
    if (haveAddress) text += " " + Hex(wordAddress, 4);
    if (dataCount) {
        text += ": " + Count(dataCount, "byte") + " from the " + driver + ": " + Dump(t.bytes, dataFrom);
        if (opcode == WrsrOpcode) {
            std::string bits = StatusText(t.bytes[dataFrom]);
            if (!bits.empty()) text += " (" + bits + ")";
        }
    }
    std::string outcome = "complete";
    if (!t.complete) {
        outcome = "cut short after " + Count(t.bytes.size(), "byte") + " past the device address" + cause;
        findings.push_back(outcome);
    }
    for (const std::string& finding : findings) text += "; " + finding;
    std::string joined;
    for (const std::string& finding : findings) joined += (joined.empty() ? "" : "; ") + finding;
    Emit(t.firstSample, t.lastSample, text, name, !findings.empty(),
         {{"device", device},
          {"command", name},
          {"opcode", Hex(opcode, 2)},
          {"word_address", haveAddress ? Hex(wordAddress, 4) : ""},
          {"bytes", std::to_string(dataCount)},
          {"data", Dump(t.bytes, dataFrom)},
          {"driver", dataCount ? driver : ""},
          {"outcome", t.complete ? "complete" : "cut short"},
          {"finding", joined}});
}

// Bytes of READ, CRRD and WRITE to the image: a read's bytes as they came (a cut-short
// read's too), a complete and accepted WRITE's as the device stores them, wrapping within
// the 16-byte page. The word address counts on past each byte, as the device's does.
void EepromLayer::Traffic(const Transaction& t, Device& device, uint8_t opcode, bool haveAddress, uint32_t wordAddress,
                          size_t dataFrom, bool ignored) {
    const bool read = opcode == ReadOpcode || opcode == CrrdOpcode;
    if (opcode == ReadOpcode || opcode == WriteOpcode) {
        device.addressKnown = haveAddress;
        device.address = wordAddress;
    }
    if (!read && opcode != WriteOpcode) return;
    if (opcode == CrrdOpcode && !device.addressKnown) return;
    const size_t count = t.bytes.size() - dataFrom;
    const uint32_t start = device.address;
    device.address = opcode == WriteOpcode ? (start & ~(PageBytes - 1)) | ((start + count) % PageBytes)
                                           : static_cast<uint32_t>((start + count) & 0xFFFF);
    if (!traffic_ || count == 0 || !device.addressKnown) return;
    if (opcode == WriteOpcode && (!t.complete || ignored)) return;
    MemoryTransfer transfer;
    transfer.space = "EEPROM " + Hex(t.device, t.address12 ? 3 : 2);
    transfer.use = read ? MemoryUse::Read : MemoryUse::Written;
    transfer.firstSample = t.firstSample;
    transfer.lastSample = t.lastSample;
    // Each byte on its own address: a page write wraps, a read runs on.
    for (size_t i = 0; i < count; ++i) {
        uint32_t address = read ? static_cast<uint32_t>((start + i) & 0xFFFF)
                                : (start & ~(PageBytes - 1)) | static_cast<uint32_t>((start + i) % PageBytes);
        if (!transfer.bytes.empty() && transfer.address + transfer.bytes.size() != address) {
            traffic_->OnMemory(transfer);
            transfer.bytes.clear();
        }
        if (transfer.bytes.empty()) transfer.address = address;
        transfer.bytes.push_back(t.bytes[dataFrom + i]);
    }
    traffic_->OnMemory(transfer);
}

void EepromLayer::FlushPolls() {
    if (!polls_.open) return;
    polls_.open = false;
    std::string device = Hex(polls_.device, polls_.device > 0xFF ? 3 : 2);
    Emit(polls_.firstSample, polls_.lastSample,
         device + " RDSR polls while a write is in progress: " + Count(polls_.count, "read") + " with WIP set",
         "RDSR poll x" + std::to_string(polls_.count), false,
         {{"device", device},
          {"command", "RDSR"},
          {"opcode", Hex(RdsrOpcode, 2)},
          {"driver", "slave"},
          {"status", "WIP"},
          {"outcome", "complete"},
          {"polls", std::to_string(polls_.count)}});
}

void EepromLayer::Emit(uint64_t firstSample, uint64_t lastSample, std::string text, std::string shortText, bool flagged,
                       std::vector<std::pair<std::string, std::string>> fields) {
    if (!records_) return;
    records_(WithBriefText(LayerRecord{Name, "EEPROM", firstSample, lastSample, std::move(text), std::move(shortText),
                                       flagged, std::move(fields)},
                           {"command"}));
}

}  // namespace layers
