#include "unio_analyzer.h"

#include <new>

// Factors that turn the header's eight bit periods into the slot measures.
constexpr double BitFactor = 0.125;
constexpr double HalfBitFactor = 0.0625;
constexpr double QuarterBitFactor = 0.03125;
constexpr double ThreeQuarterBitFactor = 0.09375;
constexpr uint32_t HeaderDataEdges = 9;              // eight mid-bit edges of 0x55, then the MAK's slot start
constexpr uint32_t StandbyStopPollInterval = 65536;  // pulses between stop checks while hunting for standby

UnioAnalyzer::UnioAnalyzer() {
    settings = new (std::nothrow) UnioAnalyzerSettings();
    simulator.emplace();
    if (settings != nullptr && Analyzer::IsUsable()) BindSettings(settings);
}

UnioAnalyzer::~UnioAnalyzer() {
    simulator.reset();
    if (results != nullptr) results->DeletingDestructor(1);
    if (settings != nullptr) settings->DeletingDestructor(1);
}

bool UnioAnalyzer::IsUsable() const { return Analyzer::IsUsable() && settings != nullptr && settings->IsUsable(); }

uint32_t UnioAnalyzer::GenerateSimulation(uint64_t newestSample, uint32_t sampleRate, SimChannel** channels) {
    return simulator->GenerateSimulation(newestSample, sampleRate, channels, *settings, SampleRateHz());
}

uint32_t UnioAnalyzer::MinimumSampleRate() { return UnioMinimumSampleRate; }

const char* UnioAnalyzer::GetAnalyzerName() { return UnioAnalyzerName; }

bool UnioAnalyzer::WantsRerun() { return false; }

void UnioAnalyzer::PrepareResults() {
    auto* fresh = new (std::nothrow) UnioAnalyzerResults(settings, this);
    if (fresh == nullptr) return;  // keep the results the host already knows
    if (!fresh->IsUsable()) {
        fresh->DeletingDestructor(1);
        return;
    }
    if (results != nullptr && results != fresh) results->DeletingDestructor(1);
    results = fresh;
    BindResults(results);
    results->ShowBubblesOn(settings->channel);
}

void UnioAnalyzer::RunAnalysis() {
    // The counts depend on double rounding (600.0 at 1 MHz, 7199.999999999999 at 12 MHz).
    // Each step goes through a volatile double so the x87 unit cannot keep extra precision.
    const uint32_t rate = SampleRateHz();
    volatile double period = 1.0 / static_cast<double>(rate);
    samplePeriod = period;
    volatile double standbyQuotient = standbyTime / samplePeriod;
    volatile double glitchQuotient = glitchTime / samplePeriod;
    standbySamples = static_cast<uint32_t>(standbyQuotient) + 1;
    glitchSamples = static_cast<uint32_t>(glitchQuotient) + 1;

    // A host that skipped PrepareResults still gets a results object to decode into.
    if (results == nullptr) PrepareResults();
    if (results == nullptr || settings->channel.channelIndex >= ChannelSlots) StopAndPark();
    ChannelCursor* cursor = CursorFor(settings->channel);
    if (cursor == nullptr) StopAndPark();
    // A second run starts again from the beginning of the capture.
    cursor->MoveTo(RewindSample);
    scio.Follow(*cursor);

    FindStandby();
    for (;;) {
        // Once no edge follows there is nothing left to decode: another attempt would only
        // hide the frames of a transaction cut off by the end of the capture.
        if (scio.HasEdge()) DecodeTransaction();
        results->CommitFrames();
        PostProgress(scio.Position());
        ParkIfStopped();
        // Nothing follows to decode. The repeated report of one position would park us,
        // but repeats are not counted from sample 2^32 on: park here instead.
        if (!scio.HasEdge()) StopAndPark();
    }
}

// --- edges -------------------------------------------------------------------------------

bool UnioAnalyzer::NextCleanEdge() {
    if (!scio.Skip()) return false;
    while (scio.EdgeWithin(glitchSamples)) {
        results->PlaceMarker(scio.Position(), MarkerGlitch, settings->channel);
        scio.Skip();
        if (!scio.Skip()) return false;
    }
    return true;
}

template <class Line>
[[gnu::always_inline]] inline uint32_t UnioAnalyzer::CountCleanEdgesUpTo(Line& line,
                                                                         typename Line::Sample limit) const {
    uint32_t count = 0;
    while (line.EdgeBy(limit)) {
        line.Skip();
        if (line.EdgeWithin(glitchSamples)) {
            // A glitch pair: neither edge counts, and it gets no marker.
            line.Skip();
            if (line.Position() >= limit) break;
        } else {
            ++count;
        }
    }
    return count;
}

bool UnioAnalyzer::FindStandby() {
    if (!scio.High() && !scio.Skip()) return false;
    for (uint32_t pulses = 1;; ++pulses) {
        const uint64_t highStart = scio.Position();
        if (!NextCleanEdge()) return false;
        if (scio.Position() - highStart >= standbySamples) return true;
        if (!NextCleanEdge()) return false;
        // Hunting through a long capture without standby: still answer a stop request.
        if (pulses % StandbyStopPollInterval == 0) ParkIfStopped();
    }
}

// --- bits, bytes, header, address -----------------------------------------------------

void UnioAnalyzer::SetBitPeriod(uint32_t headerSamples) {
    // Exact in double for any 32-bit d: the factors are sums of powers of two.
    const double d = static_cast<double>(headerSamples);
    bitSamples = static_cast<uint32_t>(d * BitFactor);
    halfBitSamples = static_cast<uint32_t>(d * HalfBitFactor);
    quarterBitSamples = static_cast<uint32_t>(d * QuarterBitFactor);
    threeQuarterBitSamples = static_cast<uint32_t>(d * ThreeQuarterBitFactor);
}

void UnioAnalyzer::AppendFrame(uint64_t first, uint64_t last, UnioFrameKind kind, uint8_t flags, uint64_t value) {
    // A header shorter than eight samples gives slots of no length, whose frames would end
    // before they start: such a frame is not stored.
    if (last < first) return;
    ResultFrame frame{};
    frame.firstSample = static_cast<int64_t>(first);
    frame.lastSample = static_cast<int64_t>(last);
    frame.value1 = value;
    frame.kind = static_cast<uint8_t>(kind);
    frame.flags = flags;
    results->AppendFrame(frame);
    results->CommitFrames();
}

template <class Line>
[[gnu::always_inline]] inline UnioAnalyzer::SlotRead<typename Line::Sample> UnioAnalyzer::ReadSlot(
    Line& line, typename Line::Sample start, bool acceptLateEdge) const {
    // Step over an edge at the slot boundary, then count the edges of the middle window.
    // (The slot measures are below 2^29: the sums stay within the line's samples.)
    CountCleanEdgesUpTo(line, start + quarterBitSamples);
    const uint32_t edges = CountCleanEdgesUpTo(line, start + threeQuarterBitSamples);
    if (edges == 0) {
        // A late MAK edge counts however late it comes, but only if there is one.
        if (!acceptLateEdge || !line.HasEdge()) return {BitRead::NoBit, false, false, 0, start + bitSamples};
        line.Skip();
        return {BitRead::One, false, false, 0, line.Position() + halfBitSamples};
    }
    if (edges == 1) {
        const auto edge = line.Position();
        return {line.High() ? BitRead::One : BitRead::Zero, true, false, edge, edge + halfBitSamples};
    }
    return {BitRead::NoBit, false, true, 0, start};
}

UnioAnalyzer::BitRead UnioAnalyzer::ReadBit(bool acceptLateEdge) {
    BitRead bit = BitRead::NoBit;
    RunLineSteps(
        scio,
        [this, acceptLateEdge](auto& line) {
            const auto slot = ReadSlot(line, line.Local(bitStart), acceptLateEdge);
            return SlotRead<uint64_t>{slot.bit, slot.marked, slot.invalid, line.Absolute(slot.edge),
                                      line.Absolute(slot.next)};
        },
        [this, &bit](const SlotRead<uint64_t>& slot) {
            if (slot.invalid) AppendError(bitStart, bitStart + bitSamples - 1, UnioFrameKind::InvalidBit);
            if (slot.marked) {
                results->PlaceMarker(slot.edge, slot.bit == BitRead::One ? MarkerOne : MarkerZero, settings->channel);
            }
            bitStart = slot.next;
            bit = slot.bit;
            return false;
        });
    return bit;
}

template <class Line>
[[gnu::always_inline]] inline UnioAnalyzer::ByteSlots<typename Line::Sample> UnioAnalyzer::ReadByteSlots(
    Line& line) const {
    constexpr uint32_t MakSlot = 8;
    constexpr uint32_t SakSlot = 9;
    ByteSlots<typename Line::Sample> read{};
    read.origin = line.Absolute(0);
    auto start = line.Local(bitStart);
    for (uint32_t slot = 0; slot < SlotsPerByte; ++slot) {
        const auto r = ReadSlot(line, start, slot == MakSlot);
        read.slots = slot + 1;
        read.invalid = r.invalid;
        read.lastStart = start;
        if (r.marked) {
            read.marked |= 1u << slot;
            read.edges[slot] = r.edge;
        }
        if (r.bit == BitRead::One) read.ones |= 1u << slot;
        start = r.next;
        // A falling edge or no edge in the SAK slot both mean NoSAK.
        if (r.bit == BitRead::NoBit && slot != SakSlot) {
            read.broken = true;
            break;
        }
        read.bits = read.bits << 1 | (r.bit == BitRead::One ? 1u : 0u);
    }
    read.next = start;
    return read;
}

UnioAnalyzer::ByteRead UnioAnalyzer::ReadByte() {
    // Both lines' samples as absolute ones (the reference's origin is 0).
    ByteSlots<uint64_t> slots{};
    auto take = [&slots](const auto& read) {
        slots.slots = read.slots;
        slots.bits = read.bits;
        slots.ones = read.ones;
        slots.marked = read.marked;
        slots.invalid = read.invalid;
        slots.broken = read.broken;
        slots.lastStart = read.origin + read.lastStart;
        slots.next = read.origin + read.next;
        for (uint32_t slot = 0; slot < read.slots; ++slot) slots.edges[slot] = read.origin + read.edges[slot];
        return false;
    };
    RunLineSteps(
        scio, [this](auto& line) { return ReadByteSlots(line); }, take);
    for (uint32_t slot = 0; slot < slots.slots; ++slot) {
        if ((slots.marked >> slot & 1u) == 0) continue;
        results->PlaceMarker(slots.edges[slot], (slots.ones >> slot & 1u) != 0 ? MarkerOne : MarkerZero,
                             settings->channel);
    }
    if (slots.invalid) AppendError(slots.lastStart, slots.lastStart + bitSamples - 1, UnioFrameKind::InvalidBit);
    bitStart = slots.next;
    ByteRead read{false, 0, false, false};
    if (slots.broken) {
        AppendError(bitStart - bitSamples, bitStart - 1, UnioFrameKind::InvalidBit);
        return read;
    }
    read.value = static_cast<uint8_t>(slots.bits >> 2);
    read.noMak = (slots.bits & 2u) == 0;
    read.noSak = (slots.bits & 1u) == 0;
    read.ok = true;
    return read;
}

bool UnioAnalyzer::ReadHeader() {
    uint64_t headerStart = scio.Position();
    if (!scio.Skip()) return false;
    // A short low pulse followed by a standby-long high level opens a standby pulse, not a
    // header: read the header again from the falling edge that ends it.
    while (scio.HasEdge() && scio.HeldFor(standbySamples)) {
        scio.Skip();
        headerStart = scio.Position();
        if (!scio.Skip()) return false;
    }
    if (!scio.HasEdge()) return false;
    const uint64_t t0 = scio.Position();
    for (uint32_t i = 0; i < HeaderDataEdges; ++i) {
        if (!scio.Skip()) return false;
    }
    bitStart = scio.Position();
    const uint32_t d = static_cast<uint32_t>(bitStart - t0);
    SetBitPeriod(d);

    const BitRead mak = ReadBit(true);
    if (mak == BitRead::NoBit) return false;
    if (mak == BitRead::Zero) {
        // bitStart is the end of the MAK slot here, so the frame spans the next slot too.
        AppendError(headerStart, bitStart + bitSamples - 1, UnioFrameKind::MakRequired);
        return false;
    }
    if (ReadBit(false) == BitRead::One) {
        AppendError(headerStart, bitStart - 1, UnioFrameKind::NoSakRequired);
        return false;
    }
    AppendFrame(headerStart, bitStart - 1, UnioFrameKind::Header, 0, d);
    return true;
}

bool UnioAnalyzer::ReadAddress() {
    const uint64_t start = bitStart;
    ByteRead read = ReadByte();
    if (!read.ok) return false;
    if (read.noMak) {
        AppendError(start, bitStart - 1, UnioFrameKind::MakRequired);
        return false;
    }
    uint64_t address = read.value;
    UnioFrameKind kind = UnioFrameKind::Address8;
    if ((read.value & 0xF0) == 0xF0) {
        // The first byte of a 12-bit address must not be acknowledged.
        if (!read.noSak) {
            AppendError(start, bitStart - 1, UnioFrameKind::NoSakRequired);
            return false;
        }
        const uint8_t high = read.value & 0x0F;
        read = ReadByte();
        if (!read.ok) return false;
        address = (uint64_t{high} << 8) | read.value;
        kind = UnioFrameKind::Address12;
        if (read.noMak) {
            AppendError(start, bitStart - 1, UnioFrameKind::MakRequired);
            return false;
        }
    }
    AppendFrame(start, bitStart - 1, kind, read.noSak ? FlagMak : FlagMak | FlagSak, address);
    return !read.noSak;
}

void UnioAnalyzer::DecodeTransaction() {
    results->DiscardPacket();
    if (!ReadHeader() || !ReadAddress()) {
        FindStandby();
        return;
    }
    for (;;) {
        const uint64_t start = bitStart;
        const ByteRead read = ReadByte();
        if (!read.ok || read.noSak) {
            FindStandby();
            return;
        }
        AppendFrame(start, bitStart - 1, UnioFrameKind::Data, read.noMak ? FlagSak : FlagSak | FlagMak, read.value);
        if (read.noMak) break;
    }
    // Complete: move on to the edge that normally begins the next start header.
    NextCleanEdge();
    results->ClosePacket();
}
