#include "layers/mem_ap_memory.h"

#include "layers/arm_debug_registers.h"
#include "layers/bits_text.h"
#include "layers/stm32_registers.h"

namespace layers {
namespace {

// ADIv5 promises TAR counts within 1 KiB; the AHB-APs of Cortex-M cores count within 4 KiB,
// and debuggers rely on it; past 4 KiB no AP is known to count.
constexpr uint32_t AutoIncrementBlock = 0x400;
constexpr uint32_t AutoIncrementPage = 0x1000;

// Data sits on the byte lane its address selects, not at bit 0: a byte at 0x20000003 is bits 24 to
// 31 of the word, a halfword at 0x20000002 bits 16 to 31.
uint32_t Lane(uint32_t word, uint32_t address, uint32_t size) {
    if (size == 1) return (word >> (8 * (address & 3))) & 0xFF;
    if (size == 2) return (word >> (8 * (address & 2))) & 0xFFFF;
    return word;
}

std::string SizeText(const MemoryAccess& access) {
    if (access.packed) return std::to_string(8 * access.size) + "-bit, packed";
    return access.size ? std::to_string(8 * access.size) + "-bit" : "32-bit";
}

}  // namespace

// Looks up without creating an entry; an AP not touched yet counts as a MEM-AP until SetNotMemAp
// says otherwise.
bool MemApMemory::IsMemAp(uint32_t ap) const {
    auto found = aps_.find(ap);
    return found == aps_.end() || !found->second.notMemAp;
}

MemoryAccess MemApMemory::Issue(uint32_t ap, uint32_t address, bool read, uint32_t writeValue) {
    MemoryAccess access;
    ApState& state = aps_[ap];
    if (state.notMemAp) return access;
    if (address == ApCsw && !read) {
        state.csw = writeValue;
        state.cswKnown = true;
    } else if (address == ApTar && !read) {
        state.tar = writeValue;
        state.tarKnown = true;
        state.acrossBoundary = state.acrossNoted = state.acrossPage = false;
    } else if (address == ApDrw || (address >= ApBd0 && address <= ApBd3)) {
        access.memory = true;
        access.addressKnown = state.tarKnown;
        access.acrossBoundary = state.acrossBoundary;
        access.acrossPage = state.acrossPage;
        access.firstAcross = state.acrossBoundary && !state.acrossNoted;
        if (address == ApDrw && state.acrossBoundary) state.acrossNoted = true;
        access.size = state.cswKnown ? CswSizeBytes(state.csw) : 0;
        uint32_t increment = state.cswKnown ? state.csw & CswAddrIncMask : 0;
        // Packed, one DRW word carries the accesses from TAR's byte lane to the word's end.
        if (increment == CswAddrIncPacked && access.size && access.size < 4)
            access.packed = (4 - (state.tar & 3)) / access.size;
        if (address == ApDrw) {
            access.address = state.tar;
            if (!state.cswKnown) {
                state.tarKnown = false;  // whether TAR moved on is not known
            } else if (increment == CswAddrIncSingle || increment == CswAddrIncPacked) {
                uint32_t step = access.packed ? access.packed * access.size : (access.size ? access.size : 4);
                uint32_t next = state.tar + step;
                if ((next & ~(AutoIncrementBlock - 1)) != (state.tar & ~(AutoIncrementBlock - 1)))
                    state.acrossBoundary = true;
                if ((next & ~(AutoIncrementPage - 1)) != (state.tar & ~(AutoIncrementPage - 1)))
                    state.acrossPage = true;
                state.tar = next;
            }
        } else {
            access.address = (state.tar & ~0xFu) | (address & 0xC);
        }
    }
    return access;
}

void MemApMemory::Complete(uint32_t ap, uint32_t address, bool read, uint32_t value, bool valueKnown,
                           const MemoryAccess& access, uint64_t firstSample, uint64_t lastSample, uint32_t tap) {
    ApState& state = aps_[ap];
    if (read && valueKnown && !state.notMemAp) {
        if (address == ApCsw) {
            state.csw = value;
            state.cswKnown = true;
        } else if (address == ApTar) {
            state.tar = value;
            state.tarKnown = true;
            state.acrossBoundary = state.acrossNoted = state.acrossPage = false;
        }
    }
    if (access.memory) MemoryRecord(access, read, value, valueKnown, firstSample, lastSample, tap);
}

void MemApMemory::CompleteAssumed(const MemoryAccess& access, bool read, uint32_t value, uint64_t firstSample,
                                  uint64_t lastSample, uint32_t tap) {
    MemoryRecord(access, read, value, true, firstSample, lastSample, tap);
}

void MemApMemory::MemoryRecord(const MemoryAccess& word, bool read, uint32_t value, bool valueKnown,
                               uint64_t firstSample, uint64_t lastSample, uint32_t tap) {
    // Every part gets the whole DRW word, and Lane picks its own piece by address: four packed
    // bytes from 0x20000000 give four records, at 0x20000000 to 0x20000003.
    for (uint32_t part = 0; part < (word.packed ? word.packed : 1); ++part) {
        MemoryAccess access = word;
        access.address += part * access.size;
        Access(access, read, value, valueKnown, firstSample, lastSample, tap);
    }
}

void MemApMemory::Access(const MemoryAccess& access, bool read, uint32_t value, bool valueKnown, uint64_t firstSample,
                         uint64_t lastSample, uint32_t tap) {
    uint32_t size = access.size ? access.size : 4;
    uint32_t data = Lane(value, access.address, size);
    std::string address = access.addressKnown ? Hex(access.address, 8) : "an unknown address (TAR not seen)";
    // valueKnown says the access completed; a write's value is known either way.
    bool shownKnown = valueKnown || !read;
    std::string shown = shownKnown ? Hex(data, static_cast<int>(2 * size)) : "?";
    std::string text = std::string(read ? "read " : "write ") + address + " = " + shown + " (" + SizeText(access) + ")";
    const char* name = access.addressKnown ? SystemRegisterName(access.address) : nullptr;
    if (!name && access.addressKnown) name = Stm32RegisterName(access.address);
    if (name) {
        text += std::string(" ") + name;
        std::string bits;
        if (access.address == Dhcsr && shownKnown) bits = DhcsrText(data, read);
        else if (shownKnown) bits = Stm32RegisterText(access.address, data, read);
        if (!bits.empty()) text += ": " + bits;
    }
    bool flagged = false;
    if (!valueKnown) text += read ? ", no result seen" : ", completion not seen";
    if (access.assumed) text += "; TAR assumed, set before the capture (a debugger's DHCSR poll)";
    if (!access.size && !access.assumed) text += "; CSW not seen, a word taken";
    if (access.acrossPage) {
        text += "; TAR counted on over a 4 KiB boundary, which no AP is known to do: the address is in doubt";
        flagged = true;
    } else if (access.firstAcross) {
        text +=
            "; TAR counted on over a 1 KiB boundary (ADIv5 promises only 1 KiB; Cortex-M AHB-APs count within 4 KiB)";
    }
    Emit("MEM", firstSample, lastSample, text,
         std::string(read ? "R " : "W ") + (access.addressKnown ? Hex(access.address, 8) : "?") + "=" + shown, flagged,
         {{"tap", std::to_string(tap)},
          {"access", read ? "read" : "write"},
          {"address", access.addressKnown ? Hex(access.address, 8) : ""},
          {"size", std::to_string(8 * size)},
          {"value", shownKnown ? Hex(data, static_cast<int>(2 * size)) : ""},
          {"register", name ? name : ""}});
    if (traffic_ && access.addressKnown && shownKnown) Traffic(access, read, data, size, firstSample, lastSample, tap);
    if (access.addressKnown && shownKnown && size == 4)
        CoreRegisters(access.address, read, data, firstSample, lastSample);
}

void MemApMemory::Traffic(const MemoryAccess& access, bool read, uint32_t data, uint32_t size, uint64_t firstSample,
                          uint64_t lastSample, uint32_t tap) {
    coreTap_ = tap;
    if (access.address == Dhcsr && size == 4) {
        // A write that keeps C_DEBUGEN and clears C_HALT lets the core run; a read with
        // S_HALT set sees it halted.
        if (!read && (data & DhcsrKeyMask) == DhcsrKey && (data & DhcsrDebugEnable) && !(data & DhcsrHalt))
            Core(CoreEvent::Kind::Resume, 0, data, firstSample, lastSample);
        if (read && (data & DhcsrStatusHalt)) Core(CoreEvent::Kind::Halted, 0, data, firstSample, lastSample);
    }
    // The debug registers are the debugger's channel to the core, not memory.
    if (SystemRegisterName(access.address)) return;
    MemoryTransfer transfer;
    transfer.space = "TAP " + std::to_string(tap);
    transfer.address = access.address;
    for (uint32_t i = 0; i < size; ++i) transfer.bytes.push_back(static_cast<uint8_t>(data >> (8 * i)));
    transfer.use = read ? MemoryUse::Read : MemoryUse::Written;
    transfer.firstSample = firstSample;
    transfer.lastSample = lastSample;
    traffic_->OnMemory(transfer);
}

void MemApMemory::Core(CoreEvent::Kind kind, uint32_t number, uint32_t value, uint64_t firstSample,
                       uint64_t lastSample) {
    if (!traffic_) return;
    CoreEvent event;
    event.kind = kind;
    event.space = "TAP " + std::to_string(coreTap_);
    event.number = number;
    event.value = value;
    event.firstSample = firstSample;
    event.lastSample = lastSample;
    traffic_->OnCore(event);
}

void MemApMemory::CoreRegisters(uint32_t address, bool read, uint32_t value, uint64_t firstSample,
                                uint64_t lastSample) {
    if (address == Dcrdr) {
        if (!read) {
            dcrdr_ = value;
            dcrdrKnown_ = true;
        } else if (coreReadPending_) {
            coreReadPending_ = false;
            std::string name = CoreRegisterName(coreRegister_);
            Emit("CORE", firstSample, lastSample, name + " = " + CoreRegisterValueText(coreRegister_, value),
                 name + "=" + Hex(value, 8), false,
                 {{"access", "read"}, {"core_register", name}, {"value", Hex(value, 8)}});
            Core(CoreEvent::Kind::RegisterRead, coreRegister_, value, firstSample, lastSample);
        }
    } else if (address == Dcrsr && !read) {
        uint32_t regsel = value & DcrsrRegSelMask;
        std::string name = CoreRegisterName(regsel);
        if (value & DcrsrRegWnR) {
            coreReadPending_ = false;
            std::string shown = dcrdrKnown_ ? CoreRegisterValueText(regsel, dcrdr_) : "? (DCRDR not seen)";
            Emit("CORE", firstSample, lastSample, "write " + name + " = " + shown,
                 name + ":=" + (dcrdrKnown_ ? Hex(dcrdr_, 8) : "?"), false,
                 {{"access", "write"}, {"core_register", name}, {"value", dcrdrKnown_ ? Hex(dcrdr_, 8) : ""}});
            if (dcrdrKnown_) Core(CoreEvent::Kind::RegisterWrite, regsel, dcrdr_, firstSample, lastSample);
        } else {
            coreReadPending_ = true;
            coreRegister_ = regsel;
        }
    }
}

void MemApMemory::Emit(const char* row, uint64_t firstSample, uint64_t lastSample, std::string text,
                       std::string shortText, bool flagged, std::vector<std::pair<std::string, std::string>> fields) {
    // An empty sink is allowed; calling it would throw std::bad_function_call.
    if (!records_) return;
    records_(LayerRecord{"arm-dp", row, firstSample, lastSample, std::move(text), std::move(shortText), flagged,
                         std::move(fields)});
}

}  // namespace layers
